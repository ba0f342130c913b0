/*
 * Runs one chosen tool over a list of PDFs, strictly one file after another, and shows a mark and
 * a failure reason for each. Files come from the dialog or from a drop, and both routes end in
 * addFiles. run() copies the list, collects passwords and required settings once, then starts one
 * runner job per file and polls it until it ends. The rows are rebuilt from m_files, m_done and
 * m_reasons, so a change belongs in those three and not in the widgets. run() and loadTools() are
 * coroutines that can outlive the dialog, so after a suspension they reach it only through a
 * QPointer.
 */
#include "tools/BatchSheet.h"

#include "document/DocumentError.h"
#include "document/PDFFile.h"
#include "engine/Runner.h"
#include "platform/AppPaths.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/Symbols.h"
#include "tools/Compressor.h"
#include "tools/OptionsForm.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace parvel {

namespace {

// These strings are both what a row shows and what m_done stores. refreshList compares with kDone
// to pick green; other marks are drawn muted.
const QString kRunning = QStringLiteral("…");
const QString kDone = QStringLiteral("✓");
const QString kFailed = QStringLiteral("✗");

bool isPDF(const QString& path)
{
    // Goes by the name alone: the part after the last dot, in either case, so "a.b.PDF" passes.
    // The contents are not looked at.
    return QFileInfo(path).suffix().toLower() == u"pdf";
}

// Whether the file is a PDF that opens only with a password.
bool needsPassword(const QString& path)
{
    try {
        (void)PDFFile::readFile(path);
        return false;
    } catch (const DocumentError& error) {
        return error.code() == DocumentError::Code::ReadPasswordNeeded;
    } catch (const std::exception&) {
        // Other read failures count as "no password needed", so a damaged file still goes to the
        // runner and fails there as a job.
        return false;
    }
}

// Waits without blocking: the event loop keeps running, so the dialog stays usable. The timer
// lives in the coroutine's frame until the wait is over.
QCoro::Task<> pause(int milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
}

// The answer points into the given vector and holds only while that vector is unchanged. Null when
// no tool has the slug.
const Tool* findTool(const std::vector<Tool>& tools, const QString& slug)
{
    for (const Tool& tool : tools)
        if (tool.slug == slug)
            return &tool;
    return nullptr;
}

} // namespace

void BatchFileList::dragEnterEvent(QDragEnterEvent* event)
{
    // Without accepting here, Qt would never deliver the drop. Any URLs will do at this stage;
    // addURLs and addFiles sort out what is a local PDF.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void BatchFileList::dragMoveEvent(QDragMoveEvent* event)
{
    // The base view would judge the move by its model's own data types, so it is answered here as
    // well.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void BatchFileList::dropEvent(QDropEvent* event)
{
    // The base class is not called, so the view inserts no items of its own; rows come only from
    // refreshList.
    emit urlsDropped(event->mimeData()->urls());
    event->acceptProposedAction();
}

const QStringList& BatchSheet::candidates()
{
    static const QStringList slugs = {
        "compress-pdf", "ocr-pdf",       "pdf-to-word",   "pdf-to-jpg",
        "pdf-to-excel", "protect-pdf",   "watermark-pdf", "add-page-numbers",
        "pdf-to-pdfa",  "grayscale-pdf", "flatten-pdf",   "remove-pdf-metadata",
    };
    return slugs;
}

BatchSheet::BatchSheet(Settings& settings, QWidget* parent, Prompts prompts)
    : QDialog(parent), m_settings(settings), m_prompts(std::move(prompts))
{
    // Only callbacks left empty get a real dialog, so a caller can replace one and keep the
    // others. The start folder is read when the dialog opens, so setStartFolder works after
    // construction too.
    if (!m_prompts.choosePDFs)
        m_prompts.choosePDFs = [this](QWidget* parent) {
            return QFileDialog::getOpenFileNames(
                parent, QString(),
                m_startFolder.isEmpty() ? AppPaths::documentsFolder() : m_startFolder,
                                                 tr("PDF documents (*.pdf *.PDF)"));
        };
    if (!m_prompts.askPassword)
        m_prompts.askPassword = [](QWidget* parent,
                                   const QString& label) -> std::optional<QString> {
            bool ok = false;
            const QString text = QInputDialog::getText(parent, tr("Password"), label,
                                                       QLineEdit::Password, QString(), &ok);
            // `ok` tells cancelling from an empty answer: cancelling gives nullopt, OK on an empty
            // field gives an empty string.
            if (!ok)
                return std::nullopt;
            return text;
        };
    if (!m_prompts.askText)
        m_prompts.askText = [](QWidget* parent, const QString& label) -> std::optional<QString> {
            bool ok = false;
            const QString text = QInputDialog::getText(parent, tr("Batch: one tool, many PDFs"),
                                                       label, QLineEdit::Normal, QString(), &ok);
            if (!ok)
                return std::nullopt;
            return text;
        };

    setFixedSize(520, 460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(12);

    auto* title = new QLabel(tr("Batch: one tool, many PDFs"), this);
    QFont font = title->font();
    font.setPixelSize(19);
    font.setWeight(QFont::Black);
    title->setFont(font);
    layout->addWidget(title);

    auto* toolRow = new QHBoxLayout;
    toolRow->addWidget(new QLabel(tr("Tool"), this));
    m_picker = new QComboBox(this);
    m_picker->setAccessibleName(tr("Tool"));
    toolRow->addWidget(m_picker, 1);
    auto* add = new QPushButton(tr("Add PDFs…"), this);
    // Buttons in a QDialog are auto-default unless told otherwise; switching that off here and on
    // Close leaves Enter to the run button.
    add->setAutoDefault(false);
    toolRow->addWidget(add);
    layout->addLayout(toolRow);

    m_list = new BatchFileList(this);
    m_list->setMinimumHeight(180);
    m_list->setAcceptDrops(true);
    m_list->setDragDropMode(QAbstractItemView::DropOnly);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(m_list, 1);

    auto* hint = new QLabel(
        tr("Drop PDFs here. Default settings are used; results are saved next to each file."),
        this);
    hint->setWordWrap(true);
    QFont small = hint->font();
    small.setPixelSize(11);
    hint->setFont(small);
    QPalette muted = hint->palette();
    muted.setColor(QPalette::WindowText, Palette::muted.resolve(palette()));
    hint->setPalette(muted);
    layout->addWidget(hint);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    close->setAutoDefault(false);
    buttons->addWidget(close);
    m_run = new QPushButton(this);
    m_run->setDefault(true);
    buttons->addWidget(m_run);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, [this] { addFiles(m_prompts.choosePDFs(this)); });
    connect(m_list, &BatchFileList::urlsDropped, this, &BatchSheet::addURLs);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_run, &QPushButton::clicked, this, [this] { run(); });
    // `activated` fires only when the person picks an entry, so clearing and refilling the combo
    // box in fillPicker can't overwrite m_slug.
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { m_slug = m_picker->itemData(index).toString(); });
    refreshRunButton();
    // Shows whatever tools are loaded already; loadTools fills the picker again once loading has
    // finished.
    fillPicker();
    loadTools();
}

QCoro::Task<void> BatchSheet::loadTools()
{
    QPointer<BatchSheet> self(this);
    auto loading = SharedTools::shared().load();
    co_await std::move(loading);
    if (self)
        self->fillPicker();
}

void BatchSheet::fillPicker()
{
    const std::vector<Tool>& tools = SharedTools::shared().tools();
    m_picker->clear();
    for (const QString& slug : candidates())
        if (const Tool* tool = findTool(tools, slug))
            m_picker->addItem(tool->localizedName(), slug);
    // findData gives -1 for a slug that isn't listed, which leaves the picker without a selection
    // while m_slug keeps its value. So "compress-pdf" set before the tools are loaded is selected
    // by the refill.
    const int index = m_picker->findData(m_slug);
    m_picker->setCurrentIndex(index);
}

void BatchSheet::setSlug(const QString& slug)
{
    // Stored even when the picker has no such entry. run() looks the slug up among all the tools,
    // not only the candidates.
    m_slug = slug;
    m_picker->setCurrentIndex(m_picker->findData(slug));
}

void BatchSheet::addFiles(const QStringList& files, bool onlyPDFs)
{
    bool added = false;
    for (const QString& file : files) {
        // Duplicates are found by exact path, also within the same call: a.pdf, a.pdf, b.txt with
        // onlyPDFs adds a.pdf once and nothing else.
        if (file.isEmpty() || m_files.contains(file) || (onlyPDFs && !isPDF(file)))
            continue;
        m_files.append(file);
        added = true;
    }
    if (added) {
        refreshList();
        refreshRunButton();
    }
}

void BatchSheet::addURLs(const QList<QUrl>& urls)
{
    QStringList files;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files << url.toLocalFile();
    addFiles(files, true);
}

void BatchSheet::refreshList()
{
    // Every change of a mark rebuilds all rows from the stored state, so nothing kept only in a
    // row survives.
    m_list->clear();
    for (const QString& file : std::as_const(m_files)) {
        auto* item = new QListWidgetItem(m_list);
        auto* row = new QWidget(m_list);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 2, 6, 2);
        auto* icon = new QLabel(row);
        icon->setPixmap(Symbols::icon(QStringLiteral("doc.richtext"), Palette::red).pixmap(16, 16));
        layout->addWidget(icon);
        auto* name = new QLabel(QFileInfo(file).fileName(), row);
        // File names and reasons are shown literally; the label's automatic detection could
        // otherwise take a name with tags in it for rich text.
        name->setTextFormat(Qt::PlainText);
        const QString why = m_reasons.value(file);
        if (why.isEmpty()) {
            layout->addWidget(name);
        } else {
            // A failed file says why under its name.
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            texts->addWidget(name);
            auto* reason = new QLabel(why, row);
            reason->setObjectName(QStringLiteral("reason"));
            reason->setTextFormat(Qt::PlainText);
            reason->setWordWrap(true);
            QFont smaller = reason->font();
            smaller.setPixelSize(11);
            reason->setFont(smaller);
            QPalette red = reason->palette();
            red.setColor(QPalette::WindowText, Palette::red.resolve(palette()));
            reason->setPalette(red);
            texts->addWidget(reason);
            layout->addLayout(texts, 1);
        }
        layout->addStretch(1);
        // Empty for a file that hasn't been run yet, which gives an empty label.
        const QString mark = m_done.value(file);
        auto* status = new QLabel(mark, row);
        status->setObjectName(QStringLiteral("mark"));
        QFont small = status->font();
        small.setPixelSize(11);
        status->setFont(small);
        QPalette colours = status->palette();
        colours.setColor(QPalette::WindowText,
                         (mark == kDone ? Palette::green : Palette::muted).resolve(palette()));
        status->setPalette(colours);
        layout->addWidget(status);
        // An item doesn't take its height from its widget, so the hint is copied, and only after
        // the row's layout is filled.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

void BatchSheet::refreshRunButton()
{
    // The count covers every listed file, those already done included, because run() takes the
    // whole list again.
    m_run->setText(m_running ? tr("Working…") : tr("Run on %n PDFs", nullptr, m_files.size()));
    m_run->setEnabled(!m_files.isEmpty() && !m_running);
}

void BatchSheet::setMark(const QString& file, const QString& mark, const QString& reason)
{
    m_done.insert(file, mark);
    // No reason clears the earlier one, so a file marked as running again loses the text of its
    // last failure.
    if (reason.isEmpty())
        m_reasons.remove(file);
    else
        m_reasons.insert(file, reason);
    refreshList();
}

OptionValues BatchSheet::defaultValues(const Tool& tool)
{
    OptionValues values;
    for (const ToolOption& option : tool.options)
        if (option.defaultValue)
            values.insert(option.key, jsonValueText(*option.defaultValue));
    if (tool.presets)
        values.insert(tool.presets->key, tool.presets->defaultID);
    return values;
}

// Fills `values` in place. On false some answers may already be in it, so the caller has to drop
// the whole set, as run() does.
bool BatchSheet::askForSettings(const Tool& tool, OptionValues& values)
{
    // A protecting tool must never lock files with an empty or built-in password, and a tool
    // whose required setting is empty fails every file: the person gives them before any file
    // is touched, or nothing runs.
    for (const ToolOption& option : tool.options) {
        if (option.type != u"password")
            continue;
        const QString label = option.label.value_or(tr("Password"));
        const std::optional<QString> password = m_prompts.askPassword(this, label);
        if (!password || password->isEmpty())
            return false;
        values.insert(option.key, *password);
    }
    // Runs after the passwords are stored, so the check for missing settings sees them.
    for (const ToolOption& option : missingRequiredOptions(tool, values)) {
        const std::optional<QString> text =
            m_prompts.askText(this, option.label.value_or(humanizeChoice(option.key)));
        // Trimming serves only this test; the text is stored with its spaces as typed.
        if (!text || text->trimmed().isEmpty())
            return false;
        values.insert(option.key, *text);
    }
    return true;
}

QCoro::Task<void> BatchSheet::run()
{
    const Tool* found = findTool(SharedTools::shared().tools(), m_slug);
    Runner* runner = SharedTools::shared().runner();
    // An unknown slug, no runner yet or a run already going ends here silently.
    if (!found || !runner || m_running)
        co_return;
    // A copy, because the catalogue may change while the coroutine is suspended, and `found`
    // points into it.
    const Tool tool = *found;
    OptionValues values = defaultValues(tool);
    if (!askForSettings(tool, values))
        co_return;
    values = defaultOptionValues(tool, values);

    // Set only after the prompts, so giving up there leaves the button and the marks as they were.
    m_running = true;
    refreshRunButton();
    // From here on the dialog and the runner may vanish during any wait, so both are guarded and
    // the rest is copied. The settings are held by a plain pointer and must outlive the run.
    QPointer<BatchSheet> self(this);
    QPointer<Runner> jobs(runner);
    Settings* settings = &m_settings;
    const int poll = m_poll;
    const QStringList files = m_files; // files added during the run wait for the next one
    // Does nothing once the sheet is gone; the remaining files are still processed.
    auto mark = [self](const QString& file, const QString& text, const QString& reason = {}) {
        if (self)
            self->setMark(file, text, reason);
    };
    for (const QString& file : files) {
        // A file that opens only with its password can't be run on: the tools read it as is.
        if (needsPassword(file)) {
            mark(file, kFailed,
                 tr("This PDF needs its password to open, and batch runs can't ask for it. Open "
                    "it in Parvel, save a copy without the password (File › Password…), then "
                    "add that copy here."));
            continue;
        }
        mark(file, kRunning);
        auto tokenTask = SharedTools::shared().token();
        // Fetched anew for each file rather than once per batch. It may be empty and is passed on
        // as it is.
        const std::optional<QString> token = co_await std::move(tokenTask);
        if (!jobs) {
            mark(file, kFailed);
            continue;
        }
        // A new job is recognised by the list growing: with 2 jobs before, 3 afterwards means it
        // started, still 2 means it didn't. The new job is read from the front, so start() must
        // add it there before it returns.
        const size_t before = jobs->jobs().size();
        jobs->start(tool, {file}, values, token);
        if (jobs->jobs().size() == before || jobs->jobs().empty()) {
            mark(file, kFailed);
            continue;
        }
        const QUuid id = jobs->jobs().front().id;
        for (;;) {
            // Looked up by id in every round, since a job pointer must not be kept across a wait.
            // A job or runner that has gone ends the loop and counts as failed, without a reason.
            const Runner::Job* job = jobs ? jobs->job(id) : nullptr;
            if (!job || job->state.finished())
                break;
            co_await pause(poll);
        }
        const Runner::Job* job = jobs ? jobs->job(id) : nullptr;
        if (job && job->state.kind == Runner::State::Kind::done)
            mark(file, kDone);
        else
            mark(file, kFailed, job ? job->state.message : QString());
    }
    noteRecentTool(*settings, self ? self->m_slug : tool.slug);
    if (self) {
        // Cleared before the button is refreshed, which reads it, and before the signal, so a
        // listener can start the next run at once.
        self->m_running = false;
        self->refreshRunButton();
        emit self->runFinished();
    }
}

} // namespace parvel
