/*
 * Builds the dialog for header and footer lines and keeps its controls, Bates summary and preview
 * in step with one set of values, m_fields. An accepted edit goes into m_fields and is followed by
 * refresh(), which writes the values back into the controls with their signals blocked and works
 * out the summary, the preview and the button's state again. The constructor has to run build()
 * before refresh(), which uses the widgets without checking that they exist. apply() hands the
 * values to addHeaderFooter(), waits with m_working set, and then closes the sheet if it still
 * exists.
 */
#include "utilities/HeaderFooterSheet.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "utilities/SheetLayout.h"
#include "utilities/SheetText.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace parvel {
namespace {

// The largest first Bates number taken: numbers stay exact whatever the page count.
constexpr qint64 kMaxBatesStart = 999'999'999'999'999;

QLabel* mutedLabel(const QString& text, double size, QWidget* parent)
{
    return sheetLabel(text, size, Palette::muted, parent);
}

// Whole numbers as the person's locale writes them, without digit grouping.
QLocale plainNumbers()
{
    // Used both to write the first Bates number and to read it back, so the two agree on digits:
    // 12000 shows as 12000, not as 12,000.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

HeaderFooterSheet::HeaderFooterSheet(DocState& state, QWidget* parent)
    : QDialog(parent), m_state(&state)
{
    setWindowTitle(tr("Header & footer"));
    build();
    refresh();
    // "{pages}", the Bates summary and the preview follow the document while the sheet is open.
    connect(&state, &DocState::pageCountChanged, this, &HeaderFooterSheet::refresh);
    connect(&state, &DocState::fileURLChanged, this, &HeaderFooterSheet::refresh);
}

void HeaderFooterSheet::install()
{
    DocumentSheets::install(QStringLiteral("showHeaderFooter"),
                            [](DocState& state, const QString&, QWidget* parent) {
                                return new HeaderFooterSheet(state, parent);
                            });
}

void HeaderFooterSheet::build()
{
    QVBoxLayout* column = SheetLayout::column(this, 600, 14);
    column->addWidget(SheetLayout::title(tr("Header & footer"), this));
    column->addWidget(
        mutedLabel(tr("Use {page}, {pages}, {date} and {title}. Added as real text on every page."),
                   12, this));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < int(m_slotFields.size()); ++i) {
        grid->addWidget(mutedLabel(tr(kHeaderFooterNames[size_t(i)]), 12, this), i, 0);
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("slot%1").arg(i));
        // The position is captured by value because the loop variable is gone when the signal
        // fires. textEdited reports only what the person types, so a setText() from refresh()
        // doesn't come back here.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& typed) {
            m_fields.texts[size_t(i)] = typed;
            refresh();
        });
        grid->addWidget(field, i, 1);
        m_slotFields[size_t(i)] = field;
    }
    column->addLayout(grid);

    auto* sizeRow = new QHBoxLayout;
    m_size = new QSpinBox(this);
    m_size->setObjectName(QStringLiteral("size"));
    // The range is set before the handler is connected: it lifts the spin box from 0 to 6, and
    // that change would otherwise overwrite the default size of 9 and call refresh() while later
    // widgets are still null.
    m_size->setRange(6, 20);
    m_size->setPrefix(tr("Size: "));
    m_size->setSuffix(tr(" pt"));
    connect(m_size, &QSpinBox::valueChanged, this, [this](int value) {
        m_fields.size = value;
        refresh();
    });
    m_skipFirst = new QCheckBox(tr("Not on the first page"), this);
    m_skipFirst->setObjectName(QStringLiteral("skipFirst"));
    connect(m_skipFirst, &QCheckBox::toggled, this, [this](bool on) {
        m_fields.skipFirst = on;
        refresh();
    });
    sizeRow->addWidget(m_size);
    sizeRow->addStretch(1);
    sizeRow->addWidget(m_skipFirst);
    column->addLayout(sizeRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    m_bates = new QCheckBox(tr("Bates numbering"), this);
    m_bates->setObjectName(QStringLiteral("bates"));
    m_bates->setFont(systemFont(13, QFont::DemiBold));
    connect(m_bates, &QCheckBox::toggled, this, [this](bool on) {
        m_fields.bates = on;
        refresh();
    });
    column->addWidget(m_bates);
    column->addWidget(buildBatesRow());

    m_preview = mutedLabel(QString(), 11.5, this);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setWordWrap(true);
    // Room for two lines of text and 2 pixels more, so a long preview can't keep stretching the
    // sheet.
    m_preview->setMaximumHeight(m_preview->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(m_preview);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_apply = new QPushButton(tr("Add to All Pages"), this);
    m_apply->setObjectName(QStringLiteral("apply"));
    m_apply->setDefault(true);
    // Measured while the title is still there: refresh() empties it during a run, and the button
    // would shrink without this minimum.
    m_apply->setMinimumWidth(m_apply->sizeHint().width());
    // While the run works the button shows a small spinning bar in place of its title.
    auto* busy = new QProgressBar(m_apply);
    // refresh() finds the bar under the button by this name and uses the result unchecked, so the
    // two strings must stay the same.
    busy->setObjectName(QStringLiteral("working"));
    // An empty range makes Qt show a moving busy bar instead of a share of work done.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 8);
    busy->hide();
    connect(m_apply, &QPushButton::clicked, this, [this] {
        apply(); // not awaited: the run finishes by itself and closes the sheet
    });
    buttons->addWidget(cancel);
    buttons->addWidget(m_apply);
    column->addLayout(buttons);
}

// Puts the Bates controls and their summary into one container, so that refresh() can show or hide
// them together by the container alone.
QWidget* HeaderFooterSheet::buildBatesRow()
{
    m_batesRows = new QWidget(this);
    auto* rows = new QVBoxLayout(m_batesRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_prefix = new QLineEdit(m_batesRows);
    m_prefix->setObjectName(QStringLiteral("batesPrefix"));
    m_prefix->setPlaceholderText(tr("Prefix"));
    m_prefix->setFixedWidth(110);
    connect(m_prefix, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_fields.batesPrefix = typed;
        refresh();
    });
    m_start = new QLineEdit(m_batesRows);
    m_start->setObjectName(QStringLiteral("batesStart"));
    m_start->setPlaceholderText(tr("Start at"));
    m_start->setFixedWidth(80);
    connect(m_start, &QLineEdit::textEdited, this, &HeaderFooterSheet::readStart);
    // What can't be read as a first number gives way to the number in use when the field is left.
    connect(m_start, &QLineEdit::editingFinished, this,
            [this] { m_start->setText(plainNumbers().toString(m_fields.batesStart)); });
    m_digits = new QSpinBox(m_batesRows);
    m_digits->setObjectName(QStringLiteral("batesDigits"));
    // As with the size, the range comes before the connection: it moves the value from 0 to 1,
    // which would replace the default of 6 digits.
    m_digits->setRange(1, 12);
    m_digits->setPrefix(tr("Digits: "));
    connect(m_digits, &QSpinBox::valueChanged, this, [this](int value) {
        m_fields.batesDigits = value;
        refresh();
    });
    m_batesSlot = new QComboBox(m_batesRows);
    m_batesSlot->setObjectName(QStringLiteral("batesSlot"));
    for (int i = 0; i < int(kHeaderFooterNames.size()); ++i)
        m_batesSlot->addItem(tr(kHeaderFooterNames[size_t(i)]), i);
    m_batesSlot->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Connected after the items are in, because adding the first one moves the index from -1 to 0
    // and would set the Bates position to top left. An index of -1 means nothing is chosen and
    // leaves the position as it was.
    connect(m_batesSlot, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_fields.batesSlot = m_batesSlot->itemData(index).toInt();
        refresh();
    });
    row->addWidget(m_prefix);
    row->addWidget(m_start);
    row->addWidget(m_digits);
    row->addWidget(m_batesSlot);
    row->addStretch(1);
    rows->addLayout(row);
    m_batesSummary = mutedLabel(QString(), 11.5, m_batesRows);
    m_batesSummary->setObjectName(QStringLiteral("batesSummary"));
    rows->addWidget(m_batesSummary);
    return m_batesRows;
}

void HeaderFooterSheet::readStart(const QString& typed)
{
    // Bates numbers must stay unique, so the first one is 1 or more.
    bool ok = false;
    // Surrounding blanks are dropped before reading. Text that fails, such as "12a", "0" or an
    // empty field, leaves batesStart at the last good number, and the summary goes on showing that
    // one.
    const qint64 value = plainNumbers().toLongLong(typed.trimmed(), &ok);
    if (!ok || value < 1 || value > kMaxBatesStart)
        return;
    m_fields.batesStart = value;
    refresh();
}

// Takes the values as given, without checking them against the ranges of the controls.
void HeaderFooterSheet::setFields(const HeaderFooterFields& fields)
{
    m_fields = fields;
    refresh();
}

HeaderFooterText HeaderFooterSheet::text() const
{
    // The document can go away while the sheet is open; the placeholders then get a page count of
    // 0 and an empty title and date.
    if (!m_state)
        return HeaderFooterText(m_fields, 0, {}, {});
    return HeaderFooterText::of(m_fields, *m_state);
}

void HeaderFooterSheet::refresh()
{
    // The fields show the values; a field the person is typing in keeps what they typed.
    for (int i = 0; i < int(m_slotFields.size()); ++i) {
        QLineEdit* field = m_slotFields[size_t(i)];
        // Only a real difference is written: setText() moves the cursor to the end, which would
        // disturb someone typing in the middle of a line.
        if (field->text() != m_fields.texts[size_t(i)]) {
            const QSignalBlocker block(field);
            field->setText(m_fields.texts[size_t(i)]);
        }
    }
    {
        // Without the blockers each setter would call its handler, which writes to m_fields and
        // enters refresh() again. They also keep values a control can't show: a size of 9.5
        // appears as 9 but stays 9.5 in m_fields.
        const QSignalBlocker blockSize(m_size), blockSkip(m_skipFirst), blockBates(m_bates),
            blockDigits(m_digits), blockSlot(m_batesSlot), blockPrefix(m_prefix);
        m_size->setValue(int(m_fields.size));
        m_skipFirst->setChecked(m_fields.skipFirst);
        m_bates->setChecked(m_fields.bates);
        m_digits->setValue(m_fields.batesDigits);
        m_batesSlot->setCurrentIndex(m_batesSlot->findData(m_fields.batesSlot));
        if (m_prefix->text() != m_fields.batesPrefix)
            m_prefix->setText(m_fields.batesPrefix);
    }
    // Half-typed text that readStart() turned down isn't in batesStart, so writing the number now
    // would wipe it out under the person's hands. Leaving the field puts the number back.
    if (!m_start->hasFocus()) {
        const QSignalBlocker block(m_start);
        m_start->setText(plainNumbers().toString(m_fields.batesStart));
    }

    const HeaderFooterText texts = text();
    const int pageCount = m_state ? m_state->pageCount() : 0;
    m_batesRows->setVisible(m_fields.bates);
    // With the defaults and 10 pages this gives ABC000001 and ABC000010: page index 9 plus the
    // start of 1 is 10, padded with four zeros to six digits.
    m_batesSummary->setText(
        tr("First page: %1 · last: %2").arg(texts.batesText(0), texts.batesText(pageCount - 1)));
    m_preview->setVisible(pageCount > 0);
    m_preview->setText(tr("Page 1 will read: %1").arg(texts.preview()));

    m_apply->setEnabled(!m_working && texts.canApply());
    auto* busy = m_apply->findChild<QProgressBar*>(QStringLiteral("working"));
    m_apply->setText(m_working ? QString() : tr("Add to All Pages"));
    // The bar is in no layout, so it is centred by hand on each refresh. In a button 140 wide, the
    // 48 wide bar starts at (140 - 48) / 2 = 46.
    busy->move((m_apply->width() - busy->width()) / 2, (m_apply->height() - busy->height()) / 2);
    busy->setVisible(m_working);
}

QCoro::Task<> HeaderFooterSheet::apply()
{
    // Repeats the button's conditions for callers that don't come through the button, and refuses
    // a second run while one is under way.
    if (m_working || !m_state || !text().canApply())
        co_return;
    // Set before the first wait, so that a click arriving during the run already finds it.
    m_working = true;
    refresh();
    // The sheet may be destroyed during the wait, after which no member may be touched. This local
    // pointer lives in the coroutine and turns null in that case.
    QPointer<HeaderFooterSheet> self(this);
    // The document pointer and the fields are passed by value, so the run needs nothing from the
    // sheet, and edits made meanwhile don't change its lines.
    QCoro::Task<> run = addHeaderFooter(m_state, m_fields);
    co_await run;
    if (!self)
        co_return; // closed meanwhile: the lines are in all the same
    m_working = false;
    refresh();
    accept();
}

} // namespace parvel
