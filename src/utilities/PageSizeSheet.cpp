/*
 * Redraws a document's pages onto a chosen paper, with a margin and an optional cut, and provides
 * the dialog that collects those choices. The dialog keeps target, margin and split in its own
 * fields; a click or a setter updates them and then rechecks the warning through contentShare().
 * The document stays as it is until apply() hands the fields to applyPageSize(), which prepares
 * the new pages first and sets them in one step.
 */
#include "utilities/PageSizeSheet.h"

#include "document/DocState.h"
#include "pdf/Error.h"
#include "pdf/FlattenedCopy.h"
#include "utilities/SheetLayout.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace parvel {
namespace {

// The order matches the radio buttons: a button's id is its target's index here.
const QStringList kTargets{QStringLiteral("a4"), QStringLiteral("letter"), QStringLiteral("keep")};

// Sizes are upright and in points, 72 to the inch: 612 × 792 is 8.5 × 11 inches. No value means
// that the page's own size is kept.
std::optional<QSizeF> paperFor(const QString& target)
{
    if (target == QLatin1String("a4"))
        return QSizeF(595.28, 841.89);
    if (target == QLatin1String("letter"))
        return QSizeF(612, 792);
    return std::nullopt;
}

} // namespace

bool applyPageSize(DocState& state, const QString& target, double margin, bool split)
{
    const pdf::PageFit fit{paperFor(target), margin, split};
    QList<pdf::Page> pages;
    try {
        // The redrawn pages belong to a separate PDF, so they are copied over before they can be
        // set as this document's pages.
        const pdf::Document redrawn = pdf::Document::openData(pdf::refittedCopy(state.pdf(), fit));
        pdf::Document document = state.pdf();
        pages = document.copyPages(redrawn.pages());
    } catch (const pdf::Error&) {
        // Leaving here skips setPages(), so the page list and the undo history don't get a
        // half-made change.
        return false;
    }
    if (pages.isEmpty())
        return false;
    state.setPages(pages, PageSizeSheet::tr("Page Size"), {});
    return true;
}

double contentShare(const DocState& state, const QString& target, double margin, bool split)
{
    const std::optional<QSizeF> paper = paperFor(target);
    // Stays 1 when no page can be measured.
    double least = 1;
    const pdf::Document& document = state.pdf();
    for (int i = 0; i < document.pageCount(); ++i) {
        QSizeF size;
        if (paper) {
            size = *paper;
        } else {
            // Without a fixed paper, the new size follows from the page as it is seen. A quarter
            // turn swaps the sides first, and only then is the width halved: a 600 × 800 page
            // turned by 90 degrees and cut gives 400 × 600.
            const pdf::Page page = document.page(i);
            if (page.isNull())
                continue;
            size = page.cropBox().normalized().size();
            if (page.rotation() % 180 != 0)
                size.transpose();
            if (split)
                size.setWidth(size.width() / 2);
        }
        if (size.isEmpty())
            continue;
        // The margin is taken off both ends of each side. A4 with 72 points keeps 451.28 × 697.89
        // of 595.28 × 841.89, about 0.63. Each side stops at 0 by itself; otherwise two negative
        // sides would multiply to a positive share.
        const double kept = std::max(0.0, size.width() - 2 * margin) *
                            std::max(0.0, size.height() - 2 * margin);
        least = std::min(least, kept / (size.width() * size.height()));
        if (paper)
            break; // every new page has the same size
    }
    return least;
}

PageSizeSheet::PageSizeSheet(DocState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setWindowTitle(tr("Page size"));
    QVBoxLayout* column = SheetLayout::column(this, 460, 14);
    column->addWidget(SheetLayout::title(tr("Page size"), this));

    auto* paper = new QGroupBox(tr("Paper"), this);
    auto* paperColumn = new QVBoxLayout(paper);
    m_paper = new QButtonGroup(this);
    const QStringList labels{tr("A4"), tr("US Letter"), tr("Keep each page's size")};
    for (int i = 0; i < labels.size(); ++i) {
        auto* option = new QRadioButton(labels[i], paper);
        m_paper->addButton(option, i);
        paperColumn->addWidget(option);
    }
    // Matches the starting value of `m_target`; checking the button in code doesn't run the
    // handler connected below.
    m_paper->button(0)->setChecked(true);
    connect(m_paper, &QButtonGroup::idClicked, this, [this](int id) {
        m_target = kTargets.value(id, QStringLiteral("keep"));
        updateRoomNote();
    });
    column->addWidget(paper);

    auto* marginRow = new QHBoxLayout;
    marginRow->addWidget(new QLabel(tr("Margin"), this));
    m_marginSlider = new QSlider(Qt::Horizontal, this);
    // The same limits as the clamp in setMargin(), so the slider can show each margin's whole
    // points.
    m_marginSlider->setRange(0, 72);
    m_marginSlider->setAccessibleName(tr("Margin"));
    marginRow->addWidget(m_marginSlider, 1);
    m_marginText = SheetLayout::note(tr("%1 pt").arg(0), 13, Palette::ink, this);
    m_marginText->setWordWrap(false);
    m_marginText->setFixedWidth(44);
    m_marginText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    marginRow->addWidget(m_marginText);
    connect(m_marginSlider, &QSlider::valueChanged, this, [this](int value) { setMargin(value); });
    column->addLayout(marginRow);

    m_splitBox = new QCheckBox(tr("Cut each page in two (a double page or a scanned book)"), this);
    // `toggled` also fires when code changes the box, which is why setSplit() blocks its signals.
    connect(m_splitBox, &QCheckBox::toggled, this, [this](bool on) {
        m_split = on;
        updateRoomNote();
    });
    column->addWidget(m_splitBox);

    m_roomNote = SheetLayout::note(tr("This margin leaves less than a quarter of the page for "
                                      "its content, which will be drawn very small."),
                                   11.5, Palette::red, this);
    // Hidden without a check: the margin starts at 0, which leaves the content the whole page.
    m_roomNote->hide();
    column->addWidget(m_roomNote);

    column->addWidget(SheetLayout::note(tr("Text stays sharp and selectable; notes and drawings "
                                           "become part of the page. Undo brings the pages back."),
                                        11.5, Palette::muted, this));

    QPushButton* cancel = SheetLayout::button(tr("Cancel"), this);
    QPushButton* applyButton = SheetLayout::button(tr("Apply to All Pages"), this);
    applyButton->setDefault(true); // Return applies; Esc cancels, as every dialog does
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton, &QPushButton::clicked, this, &PageSizeSheet::apply);
    column->addLayout(SheetLayout::buttonRow({cancel, applyButton}));
}

void PageSizeSheet::install()
{
    DocumentSheets::install(QStringLiteral("showPageSize"),
                            [](DocState& state, const QString&, QWidget* parent) {
                                return new PageSizeSheet(state, parent);
                            });
}

// An unknown target is stored as given and shown as the third choice, in line with paperFor(),
// which has no paper for it.
void PageSizeSheet::setTarget(const QString& target)
{
    m_target = target;
    updateRoomNote();
    const int id = int(kTargets.indexOf(target));
    if (QAbstractButton* b = m_paper->button(id < 0 ? 2 : id))
        b->setChecked(true);
}

void PageSizeSheet::setMargin(double margin)
{
    m_margin = std::clamp(margin, 0.0, 72.0);
    {
        // Unblocked, the slider would call back with its whole number: a margin of 10.5 moves it
        // to 10, and that call would overwrite 10.5 with 10. Slider and label show whole points,
        // while `m_margin` keeps the fraction.
        const QSignalBlocker quiet(m_marginSlider);
        m_marginSlider->setValue(int(m_margin));
    }
    m_marginText->setText(tr("%1 pt").arg(int(m_margin)));
    updateRoomNote();
}

void PageSizeSheet::updateRoomNote()
{
    // The limit is reached on small pages: a 200 × 200 page with a 60-point margin keeps 80 × 80,
    // a share of 0.16, and the note appears.
    if (m_roomNote)
        m_roomNote->setVisible(contentShare(m_state, m_target, m_margin, m_split) < 0.25);
}

void PageSizeSheet::setSplit(bool split)
{
    m_split = split;
    const QSignalBlocker quiet(m_splitBox);
    m_splitBox->setChecked(split);
    updateRoomNote();
}

void PageSizeSheet::apply()
{
    // Nothing made: the sheet stays, and the document is as it was.
    if (applyPageSize(m_state, m_target, m_margin, m_split))
        accept();
}

} // namespace parvel
