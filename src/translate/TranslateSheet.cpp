/*
 * Offers a PDF for translation through a dialog that picks the target language and runs the job,
 * and a small button that shows the PDF's language and asks for that dialog. Calling install
 * registers the factories for both and the callback that opens the finished copy. The dialog keeps
 * source, target, progress, status and error as members; handlers change them and call refresh,
 * which copies them to the widgets, while rebuildGrid remakes the language cells. The job's
 * signals take the same path. The button has the language read on a worker thread and takes the
 * result back on the interface thread.
 */
#include "translate/TranslateSheet.h"

#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "translate/TranslationJob.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"
#include "window/WindowParts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace parvel {

namespace {

constexpr int kWidth = 560;
constexpr int kPadding = 22;
constexpr int kGridHeight = 230;
constexpr int kCellMinWidth = 150;
constexpr int kCellSpacing = 8;

// Holds the callback for a finished copy. It is returned by reference so that install can assign
// it and start can call it; it is empty until install has run, so test it before calling.
std::function<void(const QString&)>& openCopy()
{
    static std::function<void(const QString&)> open;
    return open;
}

QLabel* textLabel(const QString& text, qreal size, const DynamicColor& color, QWidget* parent,
                  QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(text, parent);
    // Names, statuses and error messages show as written, even when they hold characters that Qt
    // would otherwise take for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.resolve(palette));
    label->setPalette(palette);
    return label;
}

QLabel* symbolLabel(const QString& symbol, const DynamicColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::icon(symbol, color).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// A rounded panel filled with one of the palette's colours.
class Panel : public QWidget {
public:
    Panel(const DynamicColor& fill, qreal radius, QWidget* parent)
        : QWidget(parent), m_fill(fill), m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colour is resolved at each paint, so the panel follows a change of palette.
        painter.fillPath(roundedRect(QRectF(rect()), m_radius), m_fill.resolve(palette()));
    }

private:
    DynamicColor m_fill;
    qreal m_radius;
};

// One language of the grid: its flag, its own name over its name in the interface language,
// and a check mark when it is the target. The whole cell takes the click.
class LanguageCell : public QAbstractButton {
public:
    LanguageCell(Lang lang, QWidget* parent) : QAbstractButton(parent), m_lang(std::move(lang))
    {
        // A click flips the check mark by itself before clicked is sent. TranslateSheet::setTarget
        // then sets the mark of each cell from the target, which is why a click on the current
        // target leaves it checked.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_lang.native);
        setToolTip(capitalizedName(m_lang));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    const Lang& lang() const { return m_lang; }
    QSize sizeHint() const override { return {kCellMinWidth, 46}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        // Half a pixel of inset puts the middle of the 1-pixel border on pixel centres, so the
        // line stays sharp and isn't cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = roundedRect(box, 10);
        painter.fillPath(shape, (isChecked() ? Theme::accentTint : Theme::card).resolve(pal));
        painter.setPen(QPen((isChecked() ? Theme::accent : Theme::hairline).resolve(pal), 1));
        painter.drawPath(shape);

        const QRectF flag(8, (height() - 22) / 2.0, 22, 22);
        paintRoundFlag(painter, flag, m_lang.flag, pal);
        const qreal textX = flag.right() + 8;
        // The text ends 8 pixels before the edge, and a checked cell gives up 24 more for the mark
        // and its gap. In a cell 166 wide the text starts at 38, so it gets 120 pixels unchecked
        // and 96 checked; longer names are elided.
        const qreal right = width() - 8 - (isChecked() ? 16 + 8 : 0);
        const QFont nativeFont = systemFont(12.5, QFont::DemiBold);
        const QFont nameFont = systemFont(10.5);
        const QFontMetricsF top(nativeFont);
        const QFontMetricsF bottom(nameFont);
        const qreal textHeight = top.height() + bottom.height();
        // The two lines are centred as one block, with the second starting right where the first
        // one's height ends.
        const qreal y = (height() - textHeight) / 2.0;
        painter.setFont(nativeFont);
        painter.setPen(Theme::primaryText.resolve(pal));
        painter.drawText(QRectF(textX, y, right - textX, top.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         top.elidedText(m_lang.native, Qt::ElideRight, right - textX));
        painter.setFont(nameFont);
        painter.setPen(Theme::secondaryText.resolve(pal));
        const QString name = capitalizedName(m_lang);
        painter.drawText(QRectF(textX, y + top.height(), right - textX, bottom.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         bottom.elidedText(name, Qt::ElideRight, right - textX));
        if (isChecked()) {
            const QRectF mark(width() - 8 - 16, (height() - 16) / 2.0, 16, 16);
            Symbols::icon(QStringLiteral("checkmark.circle.fill"), Theme::accent)
                .paint(&painter, mark.toRect());
        }
    }

private:
    Lang m_lang;
};

// The pill's button: a capsule with the flag and the language's name.
class PillFace : public QAbstractButton {
public:
    explicit PillFace(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setToolTip(LanguagePill::tr("Language of this PDF. Click to translate it."));
        setFont(systemFont(11.5, QFont::Medium));
    }
    // The width hint depends on the text, so the layout has to be told with updateGeometry; update
    // alone would repaint a longer name in the old width.
    void setLang(const Lang& lang)
    {
        m_flag = lang.flag;
        setText(capitalizedName(lang));
        setAccessibleName(text());
        updateGeometry();
        update();
    }
    QSize sizeHint() const override
    {
        // Margin, flag, gap, text, margin: a name 60 pixels wide gives 7 + 14 + 5 + 60 + 7 = 93.
        // paintEvent places the flag and text with the same numbers, so change both together.
        const QFontMetrics metrics(font());
        return {7 + 14 + 5 + metrics.horizontalAdvance(text()) + 7, std::max(14, metrics.height()) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        painter.fillPath(roundedRect(box, box.height() / 2), Theme::chip.resolve(palette()));
        paintRoundFlag(painter, QRectF(7, (height() - 14) / 2.0, 14, 14), m_flag, palette());
        painter.setPen(Theme::secondaryText.resolve(palette()));
        painter.setFont(font());
        painter.drawText(QRectF(7 + 14 + 5, 0, width() - 7 - 14 - 5 - 7, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString m_flag;
};

} // namespace

// Builds the rows from top to bottom and wires them up. rebuildGrid and refresh use the search
// field, the grid and the labels without checking them, so both may run only after all the rows
// exist.
TranslateSheet::TranslateSheet(DocState& state, QString name, QWidget* parent)
    : QDialog(parent), m_state(&state), m_name(std::move(name))
{
    setWindowTitle(tr("Translate this PDF"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(14);
    // The dialog is kept at the size its content asks for, so it grows and shrinks as refresh
    // shows or hides the progress block and the error line.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* tile = new Panel(Theme::accentTint, 9, this);
    tile->setFixedSize(34, 34);
    auto* tileRow = new QHBoxLayout(tile);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->addWidget(symbolLabel(QStringLiteral("translate"), Theme::accent, 17, tile), 0, Qt::AlignCenter);
    header->addWidget(tile, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLabel(tr("Translate this PDF"), 19, Theme::primaryText, this, QFont::Black));
    QLabel* subtitle = textLabel(
        tr("A new PDF in the language you pick, with the same layout. Your file stays as it is."), 12,
        Theme::secondaryText, this);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // Language row.
    auto* languages = new Panel(Theme::well, 10, this);
    auto* languageRow = new QHBoxLayout(languages);
    languageRow->setContentsMargins(10, 10, 10, 10);
    languageRow->setSpacing(8);
    auto* sourceBox = new QHBoxLayout;
    sourceBox->setSpacing(5);
    m_sourceFlag = new RoundFlag(QString(), 18, languages);
    m_sourceName = textLabel(QString(), 13, Theme::primaryText, languages, QFont::Medium);
    m_unknown = textLabel(tr("Detected language: unknown"), 12, Theme::secondaryText, languages);
    sourceBox->addWidget(m_sourceFlag);
    sourceBox->addWidget(m_sourceName);
    sourceBox->addWidget(m_unknown);
    languageRow->addLayout(sourceBox);
    languageRow->addWidget(symbolLabel(QStringLiteral("arrow.right"), Theme::tertiaryText, 14, languages));
    auto* targetBox = new QHBoxLayout;
    targetBox->setSpacing(5);
    m_targetFlag = new RoundFlag(m_target.flag, 18, languages);
    m_targetName = textLabel(m_target.native, 13, Theme::primaryText, languages, QFont::DemiBold);
    targetBox->addWidget(m_targetFlag);
    targetBox->addWidget(m_targetName);
    languageRow->addLayout(targetBox);
    languageRow->addStretch(1);
    column->addWidget(languages);

    // Search field.
    auto* search = new Panel(Theme::chip, 8, this);
    auto* searchRow = new QHBoxLayout(search);
    searchRow->setContentsMargins(8, 8, 8, 8);
    searchRow->setSpacing(6);
    searchRow->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), Theme::secondaryText, 14, search));
    m_search = new QLineEdit(search);
    m_search->setFrame(false);
    m_search->setPlaceholderText(tr("Search a language"));
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette searchPalette = m_search->palette();
    // A transparent base lets the rounded panel behind the field show through.
    searchPalette.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(searchPalette);
    searchRow->addWidget(m_search, 1);
    column->addWidget(search);
    connect(m_search, &QLineEdit::textChanged, this, &TranslateSheet::rebuildGrid);

    // Language grid.
    auto* scroll = new QScrollArea(this);
    // 560 less twice 22 leaves 516 pixels, which with the column's margins gives the sheet its
    // full width. rebuildGrid works out its columns from the same constants.
    scroll->setFixedSize(kWidth - 2 * kPadding, kGridHeight);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid = new QWidget(scroll);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(kCellSpacing);
    // When a search leaves only a row or two, they stay at the top instead of spreading over the
    // height of the scroll area.
    m_gridLayout->setAlignment(Qt::AlignTop);
    scroll->setWidget(m_grid);
    column->addWidget(scroll);

    // Progress block.
    m_progressBlock = new QWidget(this);
    auto* progressColumn = new QVBoxLayout(m_progressBlock);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(4);
    m_progressBar = new QProgressBar(m_progressBlock);
    // Progress is kept as a fraction and shown in thousandths, so the bar moves in finer steps
    // than whole percents.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    m_statusLabel = textLabel(QString(), 11.5, Theme::secondaryText, m_progressBlock);
    progressColumn->addWidget(m_progressBar);
    progressColumn->addWidget(m_statusLabel);
    column->addWidget(m_progressBlock);

    // Error line.
    m_errorLine = new QWidget(this);
    auto* errorRow = new QHBoxLayout(m_errorLine);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    errorRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Palette::red, 13, m_errorLine));
    m_errorLabel = textLabel(QString(), 12, Palette::red, m_errorLine);
    m_errorLabel->setWordWrap(true);
    errorRow->addWidget(m_errorLabel, 1);
    column->addWidget(m_errorLine);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    // Buttons in a dialog are auto-default unless told otherwise, so with the focus on Cancel it
    // would take over the Return key from Translate.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_translate = new QPushButton(this);
    // Return in the search field presses this button too, since the dialog passes the key on to
    // its default button.
    m_translate->setDefault(true);
    // The prominent button: white on the accent, which is the same blue in both appearances;
    // faded while a job runs.
    const QString accent = Theme::accent.resolve(palette()).name();
    m_translate->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                       " padding: 5px 14px; font-weight: 600; }"
                       " QPushButton:disabled { background: %1; color: rgba(255, 255, 255, 150); }")
            .arg(accent));
    connect(m_translate, &QPushButton::clicked, this, &TranslateSheet::start);
    buttons->addWidget(m_translate);
    column->addLayout(buttons);

    // No source is known yet and the search is empty, so the grid first lists the whole table;
    // detect rebuilds it without the source language.
    rebuildGrid();
    refresh();
    // The language is read once the sheet is on screen, so it opens at once.
    QTimer::singleShot(0, this, &TranslateSheet::detect);
}

// Covers a sheet that is destroyed without passing through done, for instance along with its
// parent.
TranslateSheet::~TranslateSheet()
{
    if (m_job)
        m_job->cancel();
}

// Calling it again replaces the callback, also for sheets already open, because the callback is
// looked up when a job finishes and not when a sheet is made. Both factories give the new widget
// to the parent they are handed.
void TranslateSheet::install(std::function<void(const QString& path)> open)
{
    openCopy() = std::move(open);
    DocumentSheets::install(QStringLiteral("showTranslate"),
                            [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
                                return new TranslateSheet(state, nameFor(state), parent);
                            });
    WindowParts::install(WindowPart::languagePill,
                         [](DocState& state, const QString&, QWidget* parent) -> QWidget* {
                             return new LanguagePill(state, parent);
                         });
}

// Only the last suffix is dropped: "report.v2.pdf" gives "report.v2". A document without a URL, or
// with one that isn't a local file, gets the fixed name.
QString TranslateSheet::nameFor(const DocState& state)
{
    if (state.fileURL() && state.fileURL()->isLocalFile())
        return QFileInfo(state.fileURL()->toLocalFile()).completeBaseName();
    return QStringLiteral("Document");
}

// Keeps the table's order and matches the query anywhere in the English or the native name,
// ignoring case: " Fren " is cut to "fren" and finds a language named "French". A query of blanks
// alone becomes empty and matches everything. The source is left out even when the query names it,
// and a query without a match gives an empty list.
QList<Lang> TranslateSheet::filteredLanguages(const QString& query, const std::optional<Lang>& source)
{
    // Spaces and tabs only: a line break in the query is part of it.
    QString q = query.toLower();
    qsizetype from = 0;
    qsizetype to = q.size();
    while (from < to && (q[from] == u' ' || q[from] == u'\t'))
        ++from;
    while (to > from && (q[to - 1] == u' ' || q[to - 1] == u'\t'))
        --to;
    q = q.mid(from, to - from);
    QList<Lang> list;
    for (const Lang& lang : Lang::all()) {
        if (source && *source == lang)
            continue;
        if (q.isEmpty() || lang.name.toLower().contains(q) || lang.native.toLower().contains(q))
            list.append(lang);
    }
    return list;
}

// Updates the marks on the existing cells and must not call rebuildGrid: it runs from a cell's own
// clicked signal, and rebuilding would delete that cell while it is still sending. The casts hold
// because rebuildGrid puts nothing but LanguageCell objects in m_cells.
void TranslateSheet::setTarget(const Lang& target)
{
    m_target = target;
    for (QWidget* cell : std::as_const(m_cells))
        static_cast<LanguageCell*>(cell)->setChecked(static_cast<LanguageCell*>(cell)->lang() == m_target);
    refresh();
}

// Reads the pages on the interface thread, then replaces the target with the suggested one. With
// no language found, the suggestion rests on the person's preferences alone. The grid is rebuilt,
// not just re-marked, because the source now drops out of it.
void TranslateSheet::detect()
{
    if (!m_state)
        return;
    m_source = detectLanguage(m_state->pdf());
    m_detected = true;
    m_target = suggestedTargetLanguage(m_source ? std::optional(m_source->id) : std::nullopt);
    rebuildGrid();
    refresh();
}

void TranslateSheet::rebuildGrid()
{
    // The old cells are deleted at once, which also takes them out of the layout, so the new ones
    // can use the same rows and columns.
    for (QWidget* cell : std::as_const(m_cells))
        delete cell;
    m_cells.clear();
    // A row of n cells has only n - 1 gaps, so one spacing is added to the width before dividing:
    // (516 + 8) / (150 + 8) gives 3 columns. At least one column is kept, as the count is a
    // divisor below.
    const int columns = std::max(1, (kWidth - 2 * kPadding + kCellSpacing) / (kCellMinWidth + kCellSpacing));
    const QList<Lang> list = filteredLanguages(m_search->text(), m_source);
    for (int i = 0; i < list.size(); ++i) {
        auto* cell = new LanguageCell(list[i], m_grid);
        // The target stays chosen when the search hides its cell; the mark is back as soon as the
        // cell is listed again.
        cell->setChecked(list[i] == m_target);
        // The language is copied into the handler, as the list is gone by the time of a click.
        connect(cell, &QAbstractButton::clicked, this, [this, lang = list[i]] { setTarget(lang); });
        m_gridLayout->addWidget(cell, i / columns, i % columns);
        m_cells.append(cell);
    }
    emit stateChanged();
}

// Call it after changing the source, target, progress, status or error; the widgets don't follow
// these members by themselves. It can be repeated freely, since it sets each widget from the
// current state and not from what changed.
void TranslateSheet::refresh()
{
    const bool known = m_source.has_value();
    m_sourceFlag->setVisible(known);
    m_sourceName->setVisible(known);
    m_unknown->setVisible(!known);
    if (known) {
        m_sourceFlag->setFlag(m_source->flag);
        m_sourceName->setText(m_source->native);
    }
    m_targetFlag->setFlag(m_target.flag);
    m_targetName->setText(m_target.native);
    m_translate->setText(tr("Translate to %1").arg(m_target.native));
    // This asks whether a progress value is present, not how large it is: 0.0 at the start of a
    // job already disables the button and shows the bar.
    m_translate->setEnabled(!m_progress);
    m_progressBlock->setVisible(m_progress.has_value());
    // A progress of 0.25 becomes 250 on the bar's scale of 1000.
    if (m_progress)
        m_progressBar->setValue(int(std::lround(*m_progress * 1000)));
    m_statusLabel->setText(m_status);
    m_errorLine->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    emit stateChanged();
}

// Gathers what the job needs, marks the sheet as busy and starts the job. A present m_progress
// means this sheet already has a job, so a second call returns at once. Without a document or its
// bytes nothing happens.
void TranslateSheet::start()
{
    if (!m_state || m_progress)
        return;
    const std::optional<QByteArray> bytes = m_state->engineSource().pdfData();
    if (!bytes)
        return;
    // The question goes to the class, not to a job of this sheet, which m_progress has ruled out
    // above. The refusal leaves m_progress empty, so the button stays usable for another try.
    if (TranslationJob::isRunning()) {
        m_error = tr("Another translation is running. Wait until it has finished, then try again.");
        refresh();
        return;
    }
    // The inputs hold their own copy of the target, so picking another language while the job runs
    // changes the sheet but not the translation under way.
    TranslationJob::Inputs inputs;
    inputs.pdf = *bytes;
    inputs.pageCount = m_state->pageCount();
    inputs.docKey = translation::documentKey(*bytes);
    inputs.target = m_target;
    inputs.font = translation::fontBytes(m_target.id);
    inputs.name = m_name;
    inputs.folder = translation::outputFolder(*m_state);
    // Captures the document state and not the sheet, and checks it again at each call. Pages count
    // from 0; a page out of range, or one that throws while it is read, gives no width instead of
    // ending the job.
    inputs.pageWidth = [state = m_state](int page) -> std::optional<double> {
        if (!state || page < 0 || page >= state->pdf().pageCount())
            return std::nullopt;
        try {
            return state->pdf().page(page).cropBox().width();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    // Asked for at each call rather than once here, so the job gets the session's bearer of that
    // moment.
    inputs.bearer = [] { return PDFAccount::shared().session().currentBearer(); };

    // The message of an earlier try goes and the busy state is shown before the job exists, so
    // whatever the job reports first replaces these starting values.
    m_error.reset();
    m_progress = 0.0;
    m_status = tr("Reading the document…");
    refresh();
    auto* job = new TranslationJob(std::move(inputs), this);
    m_job = job;
    connect(job, &TranslationJob::statusChanged, this, [this](const QString& status) {
        m_status = status;
        refresh();
    });
    // An empty progress hides the bar and enables the button again, just as a failure does.
    connect(job, &TranslationJob::progressChanged, this, [this](std::optional<double> progress) {
        m_progress = progress;
        refresh();
    });
    // The sheet stays open with the message, and clearing the progress lets the person try again.
    // The job is still sending this signal, so it is deleted later and not on the spot.
    connect(job, &TranslationJob::failed, this, [this, job](const QString& message) {
        m_progress.reset();
        m_error = message;
        job->deleteLater();
        refresh();
    });
    // The copy is opened before the sheet closes. accept leads to done, which calls cancel while
    // the job still awaits its deletion, so cancel has to accept a job that has already finished.
    connect(job, &TranslationJob::finished, this, [this, job](const QString& path) {
        job->deleteLater();
        if (openCopy())
            openCopy()(path);
        accept();
    });
    // Started last, so that a signal sent from within start already finds its handler.
    job->start();
}

// accept, reject, the Escape key and closing the window all end up here, so this one place is
// enough to stop the job.
void TranslateSheet::done(int result)
{
    // However the sheet closes, a running job stops and writes nothing.
    if (m_job)
        m_job->cancel();
    QDialog::done(result);
}

// ---- the pill

LanguagePill::LanguagePill(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* clear = new QWidget(this);
    // Keeps the row from being empty while the button is hidden.
    clear->setFixedSize(1, 1);
    row->addWidget(clear);
    auto* face = new PillFace(this);
    face->hide();
    m_button = face;
    row->addWidget(face);
    connect(face, &QAbstractButton::clicked, this, [this] {
        // Only sets the request on the document state, and only when a factory for the sheet is
        // registered.
        if (m_state && DocumentSheets::has(QStringLiteral("showTranslate")))
            m_state->setShowTranslate(true);
    });
    connect(&state, &DocState::revisionChanged, this, [this] {
        // Reads the language again once per five revisions: going from 4 to 5 changes the step
        // from 0 to 1 and schedules a reading, while 6 to 9 change nothing.
        if (m_state && m_revisionStep != m_state->revision() / 5)
            scheduleDetection();
    });
    scheduleDetection();
}

// The worker holds a copy of m_stop, through which it learns to give up. An answer already on its
// way finds the pointer to the pill null and is dropped.
LanguagePill::~LanguagePill()
{
    m_stop.stop();
}

// Several calls before the timer fires lead to a single reading. The step is noted even when one
// is already scheduled, since that reading will see the newer revision too.
void LanguagePill::scheduleDetection()
{
    if (!m_state)
        return;
    m_revisionStep = m_state->revision() / 5;
    if (m_scheduled)
        return;
    m_scheduled = true;
    // Read after the window is drawn: the bar shows first, the pill a moment later.
    QTimer::singleShot(0, this, &LanguagePill::detect);
}

// Ends a hold and makes up for a reading that detect put off meanwhile. However many were put off,
// one follows, and none if there were none.
void LanguagePill::release()
{
    m_held = false;
    if (std::exchange(m_putOff, false))
        scheduleDetection();
}

void LanguagePill::detect()
{
    // Cleared before the early returns, or a put-off reading would block each later one from being
    // scheduled.
    m_scheduled = false;
    if (!m_state)
        return;
    if (m_held) {
        m_putOff = true;
        return;
    }
    // The pages are read on a worker: a page that takes long to decode (a hostile one runs until
    // its limits stop it) never holds the window up.
    const quint64 reading = ++m_reading;
    QPointer<LanguagePill> self(this);
    // The worker gets its own copy of the document and of the stop signal, so it touches neither
    // the pill nor m_state. It only carries the guarded pointer along.
    QThreadPool::globalInstance()->start([self, reading, pdf = m_state->pdf(), stop = m_stop] {
        const pdf::PageWorkScope scope(stop);
        // The task may have waited in the pool until after the pill was destroyed; then no page is
        // read.
        if (stop.stopped())
            return;
        const std::optional<Lang> lang = detectLanguage(pdf);
        // Posted to the application object, because the pill may be gone by now. The pointer is
        // tested and used on the interface thread, where the pill is also destroyed, so it can't
        // vanish between the two.
        QMetaObject::invokeMethod(
            qApp,
            [self, reading, lang] {
                if (self && self->m_reading == reading)
                    self->detected(lang);
            },
            Qt::QueuedConnection);
    });
}

// Runs for an answer of none as well: it is counted, and the button is hidden even if an earlier
// reading had found a language. The cast holds because the constructor puts a PillFace in
// m_button.
void LanguagePill::detected(const std::optional<Lang>& lang)
{
    ++m_detections;
    m_lang = lang;
    auto* face = static_cast<PillFace*>(m_button);
    if (m_lang)
        face->setLang(*m_lang);
    face->setVisible(m_lang.has_value());
}

} // namespace parvel
