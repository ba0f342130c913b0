/*
 * Builds the style controls from the paragraphs selected at construction, and turns each use of
 * one into a BlockStyle with a single field set. Those styles pass through send, which hands them
 * to the sink unless the document is busy. The first paragraph supplies the starting values and is
 * copied into the handlers that compare against it, so they work from a snapshot. Deleting and
 * editing words go to the document state and the canvas without passing through send.
 */
#include "inspector/TextStylePanel.h"

#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/DocStateView.h"
#include "inspector/PanelParts.h"
#include "inspector/Stepper2.h"
#include "inspector/Swatches.h"
#include "platform/Symbols.h"
#include "window/SoftButton.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace parvel {

namespace {

// A rounding of the paragraph's own size within this is no change worth a page rewrite.
constexpr double kSizeTolerance = 0.4;

// Fewer than three components, such as a single 0.5, give black; entries past the third are
// ignored.
QColor blockColour(const QList<double>& color)
{
    if (color.size() < 3)
        return Qt::black;
    return QColor::fromRgbF(float(color[0]), float(color[1]), float(color[2]));
}

} // namespace

// For display only: 10.5 shows as 11, and the stepper goes on from there in whole points.
double TextStylePanel::shownSize(double size)
{
    return std::round(size); // halves away from zero
}

TextStylePanel::TextStylePanel(DocState& state, QWidget* parent, StyleSink sink)
    : QWidget(parent), m_state(state), m_sink(std::move(sink))
{
    // A caller may pass its own sink to receive the styles; without one they format the selection
    // through the document state, which must outlive the panel.
    if (!m_sink)
        m_sink = [&state](const BlockStyle& style) { state.formatText(style); };

    const QList<TextBlock> blocks = state.selectedBlocks();
    // With nothing selected the controls fall back to 12 pt, black, sans serif, and neither bold
    // nor italic.
    const std::optional<TextBlock> first =
        blocks.isEmpty() ? std::nullopt : std::optional<TextBlock>(blocks.front());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_header = panelLabel(blocks.size() == 1 ? tr("1 paragraph selected")
                                             : tr("%1 paragraphs selected").arg(blocks.size()),
                          12, Palette::muted, this);
    column->addWidget(m_header);

    // Size: the stepper shows the first paragraph's size rounded; only the person's own steps
    // send, and only when they land away from that paragraph's exact size.
    auto* size = panelSection(column, tr("Size"), this);
    // A size outside 5 to 100 still shows as it is, since Stepper2 does not clamp its starting
    // value.
    m_size =
        new Stepper2(first ? shownSize(first->size) : 12, 5, 100, 1, QStringLiteral("pt"), this);
    const double exact = first ? first->size : 0;
    // The distance is measured from the exact size, not the shown one. A paragraph of 11.8 shows
    // as 12: a step to 13 is 1.2 away and is sent, while 12 is only 0.2 away and is not.
    connect(m_size, &Stepper2::valueChanged, this, [this, first, exact](double value) {
        if (!first || std::abs(value - exact) <= kSizeTolerance)
            return;
        BlockStyle style;
        style.size = value;
        send(style);
    });
    size->addWidget(m_size);

    auto* colour = panelSection(column, tr("Colour"), this);
    m_colours = new Swatches(
        first ? blockColour(first->color) : QColor(Qt::black), false,
        [this](const QColor& picked) {
            // Converts colours held in another model, such as HSV, before the components are read.
            QColor rgb = picked.toRgb();
            if (!rgb.isValid())
                rgb = picked;
            BlockStyle style;
            // The components run from 0 to 1, the scale blockColour reads, and alpha is left out:
            // pure red is sent as 1, 0, 0.
            style.color = QList<double>{rgb.redF(), rgb.greenF(), rgb.blueF()};
            send(style);
        },
        this);
    colour->addWidget(m_colours);

    // Bold and italic follow the first paragraph: every selected one gets its opposite.
    auto* styleSection = panelSection(column, tr("Style"), this);
    auto* styleRow = new QHBoxLayout;
    styleRow->setSpacing(6);
    m_bold = new SymbolToggle(QStringLiteral("bold"), tr("Bold"), first && first->bold, this);
    m_italic =
        new SymbolToggle(QStringLiteral("italic"), tr("Italic"), first && first->italic, this);
    connect(m_bold, &QAbstractButton::clicked, this, [this, first] {
        BlockStyle style;
        // In a mixed selection the first paragraph decides: if it is bold and the second is not,
        // both are sent false. Without a first paragraph the click turns bold on.
        style.bold = first ? !first->bold : true;
        send(style);
    });
    connect(m_italic, &QAbstractButton::clicked, this, [this, first] {
        BlockStyle style;
        style.italic = first ? !first->italic : true;
        send(style);
    });
    styleRow->addWidget(m_bold);
    styleRow->addWidget(m_italic);
    styleRow->addStretch(1);
    styleSection->addLayout(styleRow);

    // The families page text can be set in: the rewrite sets new text in the standard font of
    // the chosen kind.
    auto* font = panelSection(column, tr("Font"), this);
    m_family = new QComboBox(this);
    m_family->setAccessibleName(tr("Font"));
    m_family->addItem(tr("Sans serif"), QStringLiteral("sans"));
    m_family->addItem(tr("Serif"), QStringLiteral("serif"));
    m_family->addItem(tr("Monospace"), QStringLiteral("mono"));
    // Monospace is tested first, so a paragraph flagged both mono and serif shows as monospace;
    // one with neither flag shows as sans serif.
    const QString shown = first && first->mono    ? QStringLiteral("mono")
                          : first && first->serif ? QStringLiteral("serif")
                                                  : QStringLiteral("sans");
    // The strings must match the item data above: findData gives -1 for an unknown one, which
    // would leave the box without a choice.
    m_family->setCurrentIndex(m_family->findData(shown));
    // activated fires for the person's own choice and not for setCurrentIndex, so showing the
    // starting family sends nothing.
    connect(m_family, &QComboBox::activated, this, [this](int index) {
        BlockStyle style;
        style.family = m_family->itemData(index).toString();
        send(style);
    });
    font->addWidget(m_family, 0, Qt::AlignLeft);

    // A paragraph carries no alignment of its own, so none of these ever shows as on.
    auto* align = panelSection(column, tr("Alignment"), this);
    auto* alignRow = new QHBoxLayout;
    alignRow->setSpacing(6);
    const struct {
        const char* symbol;
        const char* value;
        QString tip;
    } ways[] = {{"text.alignleft", "left", tr("Left")},
                {"text.aligncenter", "center", tr("Centre")},
                {"text.alignright", "right", tr("Right")},
                {"text.justify", "justify", tr("Justify")}};
    for (const auto& way : ways) {
        auto* toggle = new SymbolToggle(QString::fromLatin1(way.symbol), way.tip, false, this);
        // The handler keeps its own copy, because `way` refers to an array that ends with the
        // constructor.
        const QString value = QString::fromLatin1(way.value);
        connect(toggle, &QAbstractButton::clicked, this, [this, value] {
            BlockStyle style;
            style.align = value;
            send(style);
        });
        m_align << toggle;
        alignRow->addWidget(toggle);
    }
    alignRow->addStretch(1);
    align->addLayout(alignRow);

    auto* spacing = panelSection(column, tr("Line spacing"), this);
    auto* spacingRow = new QHBoxLayout;
    spacingRow->setSpacing(6);
    for (double multiple : {1.0, 1.15, 1.5, 2.0}) {
        // %g drops trailing zeros, so the labels read 1, 1.15, 1.5 and 2.
        auto* button = new SoftButton(QString::asprintf("%g", multiple), Palette::hoverFill,
                                      Palette::ink, this);
        connect(button, &QAbstractButton::clicked, this, [this, multiple] {
            BlockStyle style;
            style.lineHeight = multiple;
            send(style);
        });
        m_spacing << button;
        spacingRow->addWidget(button);
    }
    spacingRow->addStretch(1);
    spacing->addLayout(spacingRow);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // The count is tested first because `first` holds a value only when something is selected. The
    // page must also still exist in the document.
    if (blocks.size() == 1 && first->page >= 0 && first->page < state.pdf().pageCount()) {
        auto* edit = new SoftButton(tr("Edit words"), Palette::accentSoft, Palette::accent, this);
        edit->setObjectName(QStringLiteral("editWords"));
        edit->setIcon(Symbols::icon(QStringLiteral("character.cursor.ibeam"), Palette::accent));
        // The handler edits this copy, the paragraph as it was when the panel was built, whatever
        // is selected later.
        const TextBlock block = *first;
        connect(edit, &QAbstractButton::clicked, this, [this, block] {
            DocStateView* view = m_state.view();
            // Either step can give null: there may be no view, or its object may not be a
            // CanvasView. The click then does nothing.
            if (auto* canvas = view ? qobject_cast<CanvasView*>(view->viewObject()) : nullptr)
                canvas->beginBlockEdit(block, block.page);
        });
        m_editWords = edit;
        actions->addWidget(edit);
    }
    m_delete = new SoftButton(tr("Delete"), Palette::hoverFill, Palette::red, this);
    m_delete->setObjectName(QStringLiteral("deleteText"));
    m_delete->setIcon(Symbols::icon(QStringLiteral("trash"), Palette::red));
    // Each page's paragraphs are emptied by that page's rewrite, all in one step.
    connect(m_delete, &QAbstractButton::clicked, this, [this] {
        // The selection is read at the click, not taken from the snapshot above. The empty test
        // must come before front(), which needs at least one element.
        const QList<TextBlock> selected = m_state.selectedBlocks();
        if (!selected.isEmpty())
            m_state.deleteBlocks(selected.front(), selected);
    });
    actions->addWidget(m_delete);
    actions->addStretch(1);
    column->addLayout(actions);

    column->addWidget(busyIndicator(state, this));
}

void TextStylePanel::send(const BlockStyle& style)
{
    // A change made while a rewrite runs is dropped, not queued: it would apply to paragraphs
    // that the running edit is about to replace.
    if (m_state.busy())
        return;
    // The sink can be called without a test, since the constructor replaced an empty one; calling
    // an empty std::function would throw.
    m_sink(style);
}

} // namespace parvel
