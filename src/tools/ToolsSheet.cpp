/*
 * Drives the tools dialog of one document: a searchable list, then a page for the chosen tool,
 * where a run exports a copy of the document, hands it to the shared Runner and offers the
 * results. The sheet keeps only the job's id and looks the job up again whenever the runner
 * signals a change, rebuilding the job area from its state. The document's DocState holds the same
 * id, so a job can outlive the sheet and be taken up by a later one. RunFolder ties the temporary
 * files to those two holders and clears them once the job has ended and neither refers to it. Both
 * the catalogue load and the run are coroutines that can resume after the sheet has been deleted,
 * so they go through a QPointer from then on.
 */
#include "tools/ToolsSheet.h"

#include "cloud/CloudEnvironment.h"
#include "document/DocState.h"
#include "document/SearchText.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/Runner.h"
#include "engine/VideoPlan.h"
#include "platform/AppPaths.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "tools/BatchSheet.h"
#include "tools/Compressor.h"
#include "tools/OptionsForm.h"
#include "tools/PDFTools.h"
#include "tools/ToolFamilies.h"
#include "tools/ToolResults.h"
#include "tools/ToolsPage.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace parvel {

namespace {

QPushButton* closeButton(QWidget* parent, QDialog* dialog)
{
    auto* button = new QPushButton(parent);
    button->setIcon(Symbols::icon(QStringLiteral("xmark"), Palette::muted));
    button->setFlat(true);
    button->setFixedSize(24, 24);
    button->setToolTip(QObject::tr("Close"));
    // Push buttons in a QDialog are auto-default, so without this the Enter key could close the
    // sheet instead of starting the run.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
    return button;
}

// The sheets now alive, which RunFolder asks whether one of them still shows its job. The pointers
// aren't owned: a sheet adds itself at the end of its constructor and takes itself out first thing
// in its destructor.
QList<const ToolsSheet*>& openSheets()
{
    static QList<const ToolsSheet*> sheets;
    return sheets;
}

// The folder of a run a sheet started: the copy of the document, then the results placed beside
// it. The copy may hold the document's decrypted content and goes once the job has ended; the
// results stay while anything can still act on them (a sheet showing the job, or the window's
// job pill) and go with the folder once nothing can.
class RunFolder : public QObject {
public:
    // The runner is the parent, so a folder lives on after the sheet that made it and is deleted
    // with the runner at the latest. The state may be null, in which case only open sheets can
    // hold the results.
    RunFolder(Runner& runner, QUuid id, QString exported, DocState* state)
        : QObject(&runner), m_runner(&runner), m_id(id), m_exported(std::move(exported)),
          m_state(state)
    {
        connect(&runner, &Runner::jobsChanged, this, &RunFolder::check);
        if (state) {
            connect(state, &DocState::toolJobChanged, this, &RunFolder::check);
            // With the document's state gone it can no longer hold the job, and no toolJobChanged
            // will come from it, so the check is made here.
            connect(state, &QObject::destroyed, this, [this] {
                m_state = nullptr;
                check();
            });
        }
        all().append(this);
        // The job may already have ended, with no further signal to wait for. Whoever is to hold
        // the job must therefore have its id before this object is made, or the results could go
        // at once.
        check();
    }
    ~RunFolder() override { all().removeOne(this); }

    static void checkAll()
    {
        // Walks a copy of the list, so that a folder leaving it through its destructor can't
        // disturb the loop.
        for (RunFolder* folder : QList<RunFolder*>(all()))
            folder->check();
    }

private:
    static QList<RunFolder*>& all()
    {
        static QList<RunFolder*> folders;
        return folders;
    }

    // Runs on every signal that could release the files, and goes in two stages: the exported copy
    // is removed as soon as the job has ended, the rest only when neither the document's state nor
    // an open sheet names the job. Each early return just waits for the next signal or checkAll().
    void check()
    {
        // deleteLater() leaves the object alive until the event loop gets to it, and signals can
        // still arrive in between; this keeps the folder from being discarded twice.
        if (m_gone)
            return;
        // A runner that is gone, or that no longer knows the id, counts as an ended job; only a
        // job known to be unfinished keeps the copy.
        const Runner::Job* job = m_runner ? m_runner->job(m_id) : nullptr;
        if (job && !job->state.finished())
            return;
        // QFile::remove also returns false for a file that isn't there, so existence is tested as
        // well. If the file is still on disk the flag stays false and the next check tries again.
        if (!m_exportGone)
            m_exportGone = QFile::remove(m_exported) || !QFileInfo::exists(m_exported);
        if (m_state && m_state->toolJob() == m_id)
            return;
        for (const ToolsSheet* sheet : openSheets())
            if (sheet->jobID() == m_id)
                return;
        m_gone = true;
        discardExport(m_exported);
        deleteLater();
    }

    QPointer<Runner> m_runner;
    QUuid m_id;
    QString m_exported;
    QPointer<DocState> m_state;
    bool m_exportGone = false;
    bool m_gone = false;
};

} // namespace

// One set of hooks shared by all sheets and returned by reference, so replacing a function here
// changes it for sheets already open too. The initialisers are matched to the fields of Hooks by
// position: a field added or moved there must be added or moved here. The pickers turn a cancelled
// dialog into nullopt, so callers never see an empty path.
ToolsSheet::Hooks& ToolsSheet::hooks()
{
    static Hooks shared{
        []() -> std::optional<QString> {
            const QString file = QFileDialog::getOpenFileName(
                nullptr, tr("Pick the other PDF"), AppPaths::documentsFolder(), tr("PDF documents (*.pdf)"));
            return file.isEmpty() ? std::nullopt : std::optional<QString>(file);
        },
        [](const QString& suggested) -> std::optional<QString> {
            const QString file = QFileDialog::getSaveFileName(nullptr, QString(), suggested);
            return file.isEmpty() ? std::nullopt : std::optional<QString>(file);
        },
        []() -> std::optional<QString> {
            // Built as an object rather than through the static getExistingDirectory(), which has
            // no way to set the text of the accept button.
            QFileDialog dialog;
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            dialog.setLabelText(QFileDialog::Accept, tr("Save Here"));
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return std::nullopt;
            return dialog.selectedFiles().first();
        },
        [](const QString& file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); },
        [](const QStringList& files) {
            // Opens the folder of the first file only. That is enough for saveOutputs(), which
            // passes either one file or several from a single folder.
            if (!files.isEmpty())
                QDesktopServices::openUrl(
                    QUrl::fromLocalFile(QFileInfo(files.first()).absolutePath()));
        },
        [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); },
        []() -> std::optional<QString> {
            bool ok = false;
            const QString password = QInputDialog::getText(
                nullptr, tr("Replace this document"),
                tr("The result is protected. Enter its password to put it in place of this "
                   "document."),
                QLineEdit::Password, QString(), &ok);
            // Confirming with an empty field is treated like cancelling, so a returned password
            // always has at least one character.
            return ok && !password.isEmpty() ? std::optional<QString>(password) : std::nullopt;
        },
    };
    return shared;
}

// Matches the query as one piece of text, ignoring case, against the translated name and
// description: "merge pdf" finds "Merge PDF" but not "PDF merge". A query with nothing left after
// trimming returns the whole list, and the order of the input is kept.
std::vector<Tool> ToolsSheet::filtered(const std::vector<Tool>& tools, const QString& query)
{
    const QString q = trimSpacesAndTabs(query).toLower();
    if (q.isEmpty())
        return tools;
    std::vector<Tool> kept;
    for (const Tool& tool : tools)
        if (tool.localizedName().toLower().contains(q) ||
            tool.localizedDesc().toLower().contains(q))
            kept.push_back(tool);
    return kept;
}

// Empty until the first tool page is built, because the label is made there. Later it can differ
// from what modeLabel() gave at first, since refreshJob() rewords it for a job that went to the
// server.
QString ToolsSheet::modeText() const
{
    return m_modeText ? m_modeText->text() : QString();
}

// Shares its defaults with the batch sheet, so a tool starts with the same values in both places.
OptionValues ToolsSheet::startValues(const Tool& tool)
{
    return BatchSheet::defaultValues(tool);
}

// The AI test comes first, so such a tool is labelled with the cloud host even when engineCanRun
// is true. For the others toolMode() decides, and whatever isn't local is shown as running on the
// host.
std::pair<QString, QString> ToolsSheet::modeLabel(const Tool& tool, bool engineCanRun)
{
    // The service the tool would go to, which need not be the built-in one.
    const QString host = cloudHostName(cloudEnvironment().baseURL());
    if (tool.mode == u"ai")
        return {tr("Uses AI on %1").arg(host), QStringLiteral("sparkles")};
    if (toolMode(tool, engineCanRun) == ToolMode::local)
        return {tr("Runs on your computer"), QStringLiteral("lock.laptopcomputer")};
    return {tr("Runs on %1").arg(host), QStringLiteral("icloud")};
}

ToolsSheet::ToolsSheet(DocState& state, QString name, Settings& settings, QWidget* parent)
    : QDialog(parent), m_state(&state), m_name(std::move(name)), m_settings(settings)
{
    // Comes before the rest because the constructor goes on to use the shared runner and
    // catalogue.
    SharedTools::shared().setUp(settings);
    setFixedWidth(500);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // The list page.
    auto* listPage = new QWidget(m_pages);
    // A stacked widget is sized for its largest page, so this height also sets the least height of
    // the tool page.
    listPage->setFixedHeight(540);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(18, 16, 18, 0);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* wand = new QLabel(listPage);
    wand->setPixmap(Symbols::icon(QStringLiteral("wand.and.stars"), Palette::brand).pixmap(18, 18));
    header->addWidget(wand);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(sheetLabel(tr("PDF tools"), 17, QFont::Black, listPage));
    titles->addWidget(
        sheetLabel(tr("They run on this document."), 11, QFont::Normal, listPage, &Palette::muted));
    header->addLayout(titles);
    header->addStretch(1);
    header->addWidget(closeButton(listPage, this));
    listLayout->addLayout(header);
    m_search = new QLineEdit(listPage);
    m_search->setPlaceholderText(tr("Search PDF tools"));
    m_search->addAction(Symbols::icon(QStringLiteral("magnifyingglass"), Palette::muted),
                        QLineEdit::LeadingPosition);
    listLayout->addWidget(m_search);
    m_list = new QListWidget(listPage);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listLayout->addWidget(m_list, 1);
    m_listNotice = sheetLabel(QString(), 13, QFont::Normal, listPage, &Palette::muted);
    m_listNotice->setObjectName(QStringLiteral("listNotice"));
    m_listNotice->setAlignment(Qt::AlignCenter);
    m_listNotice->setWordWrap(true);
    // Has the same stretch as the list. refreshList() shows exactly one of the two, and that one
    // fills the space.
    listLayout->addWidget(m_listNotice, 1);
    m_pages->addWidget(listPage);

    // The tool page, filled when a tool is chosen.
    m_toolPage = new QWidget(m_pages);
    m_toolLayout = new QVBoxLayout(m_toolPage);
    m_toolLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_toolPage);

    connect(m_search, &QLineEdit::textChanged, this, &ToolsSheet::setQuery);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The row carries only the slug, and the tool is looked up at the click, so a row never
        // depends on a pointer into the catalogue. pick() takes an optional, which gives it a copy
        // of the tool.
        const QString slug = item->data(Qt::UserRole).toString();
        for (const Tool& tool : SharedTools::shared().tools())
            if (tool.slug == slug)
                return pick(tool);
    });
    if (Runner* runner = SharedTools::shared().runner())
        connect(runner, &Runner::jobsChanged, this, &ToolsSheet::refreshJob);
    // The catalogue may not have loaded yet; this first pass then shows the loading text, and
    // appear() fills the list later.
    refreshList();
    m_search->setFocus();
    openSheets().append(this);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without its Task object. It also means the sheet may be deleted while the load is pending.
    appear();
}

ToolsSheet::~ToolsSheet()
{
    // Must come before the checks below, or this sheet would still count as showing its job and
    // the results would stay.
    openSheets().removeOne(this);
    // A run still going is handed to the job pill; otherwise the window forgets the job, and
    // results nothing shows any more go.
    if (m_state && !jobRunning())
        m_state->setToolJob(std::nullopt);
    // Called outright because a RunFolder listens to the runner and the document's state but gets
    // no signal when a sheet closes.
    RunFolder::checkAll();
}

// Waits for the catalogue, then decides which page to open. A tool the document asks for comes
// first, then a job the document still holds; with neither, the list stays.
QCoro::Task<void> ToolsSheet::appear()
{
    QPointer<ToolsSheet> self(this);
    auto loading = SharedTools::shared().load();
    co_await std::move(loading);
    // Either the sheet or its document can be gone after the wait, so both are tested before
    // anything is touched.
    if (!self || !self->m_state)
        co_return;
    self->refreshList();
    DocState& state = *self->m_state;
    const std::vector<Tool>& tools = SharedTools::shared().tools();
    if (const std::optional<QString> slug = state.toolToOpen()) {
        for (const Tool& tool : tools) {
            if (tool.slug == *slug) {
                self->pick(tool);
                // Cleared once used, so that the next sheet doesn't open on the same tool. The
                // slug above is a copy and isn't affected. A slug the catalogue lacks leaves the
                // request as it is and goes on to the job below.
                state.setToolToOpen(std::nullopt);
                co_return;
            }
        }
    }
    if (const Runner::Job* job = SharedTools::shared().job(state.toolJob())) {
        // Set directly and not through pick(), which would clear the job id. The id has to be in
        // place before showToolPage(), since that ends by drawing the job.
        self->m_chosen = job->tool;
        self->m_jobID = job->id;
        // Back from the pill: the page shows the options the tool starts with, not an empty
        // form.
        self->m_values = startValues(job->tool);
        self->showToolPage();
    }
}

// Serves both typing and calls from code. When the field differs, setText() comes back here
// through textChanged; by then the two texts are equal, which ends the recursion.
void ToolsSheet::setQuery(const QString& query)
{
    m_query = query;
    if (m_search->text() != query)
        m_search->setText(query);
    refreshList();
}

void ToolsSheet::refreshList()
{
    const SharedTools& shared = SharedTools::shared();
    m_list->clear();
    // An error counts only while there are no tools: if a catalogue is at hand, it is shown
    // whatever loadError() says.
    const bool failed = shared.tools().empty() && shared.loadError();
    const std::vector<Tool> found = filtered(shared.tools(), m_query);
    // A search that finds nothing says so rather than leave an empty sheet.
    const bool noMatch = !shared.tools().empty() && found.empty();
    // These two conditions are exact opposites, so the list and the notice are never both visible
    // or both hidden.
    m_listNotice->setVisible(shared.tools().empty() || noMatch);
    m_list->setVisible(!shared.tools().empty() && !noMatch);
    m_listNotice->setText(noMatch  ? ToolsPage::noMatchText(m_query)
                          : failed ? tr("The tools couldn't load") + u'\n' + *shared.loadError()
                                   : tr("Loading…"));
    for (const Tool& tool : found) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, tool.slug);
        auto* row = new QWidget(m_list);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(10);
        layout->addWidget(new ToolIcon(tool, 28, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(sheetLabel(tool.localizedName(), 13, QFont::Medium, row));
        texts->addWidget(sheetLabel(tool.localizedDesc(), 11, QFont::Normal, row, &Palette::muted));
        layout->addLayout(texts, 1);
        layout->addWidget(new ModeMark(tool, row));
        auto* chevron = new QLabel(row);
        chevron->setPixmap(
            Symbols::icon(QStringLiteral("chevron.right"), Palette::faint).pixmap(10, 10));
        layout->addWidget(chevron);
        // A list item doesn't take its height from the widget placed on it, so without the hint
        // the row would be cut off.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

// Chooses a tool and starts its page afresh with default values and no job; nullopt goes back to
// the list. A call made while the sheet's job is still running is ignored, so the page can't lose
// sight of it.
void ToolsSheet::pick(const std::optional<Tool>& tool)
{
    if (m_jobID) {
        const Runner::Job* job = SharedTools::shared().job(m_jobID);
        if (!job || !job->state.finished())
            return;
    }
    m_chosen = tool;
    m_jobID.reset();
    if (tool)
        m_values = startValues(*tool);
    showToolPage();
}

// A null from job() counts as not running, so this is true only for a job the runner still knows
// and hasn't finished.
bool ToolsSheet::jobRunning() const
{
    const Runner::Job* job = SharedTools::shared().job(m_jobID);
    return job && !job->state.finished();
}

void ToolsSheet::showToolPage()
{
    if (!m_chosen) {
        m_pages->setCurrentIndex(0);
        return;
    }
    // Rebuilt whole: the page is small and a chosen tool changes everything on it.
    while (QLayoutItem* item = m_toolLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const Tool& tool = *m_chosen;
    auto* header = new QWidget(m_toolPage);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(12);
    headerLayout->addWidget(new ToolIcon(tool, 40, header), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(sheetLabel(tool.localizedName(), 19, QFont::Black, header));
    QLabel* desc = sheetLabel(tool.localizedDesc(), 12, QFont::Normal, header, &Palette::muted);
    desc->setWordWrap(true);
    texts->addWidget(desc);
    // The engine's own tool list says whether this tool can run here, and modeLabel() turns that
    // into wording and symbol.
    const auto [modeText, modeSymbol] =
        modeLabel(tool, Engine::shared().tools().contains(tool.slug));
    auto* mode = new QHBoxLayout;
    m_modeIcon = new QLabel(header);
    m_modeIcon->setPixmap(Symbols::icon(modeSymbol, Palette::muted).pixmap(12, 12));
    mode->addWidget(m_modeIcon);
    m_modeText = sheetLabel(modeText, 11, QFont::Medium, header, &Palette::muted);
    mode->addWidget(m_modeText);
    mode->addStretch(1);
    texts->addLayout(mode);
    headerLayout->addLayout(texts, 1);
    headerLayout->addWidget(closeButton(header, this), 0, Qt::AlignTop);
    m_toolLayout->addWidget(header);

    if (!tool.options.empty() || tool.presets) {
        auto* scroll = new QScrollArea(m_toolPage);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMaximumHeight(400);
        // A notice about a setting left empty goes once every required one has a value.
        auto* form = new OptionsForm(
            tool.options, m_values, tool.presets,
            [this, tool] {
                if (!notice().isEmpty() && missingRequiredOptions(tool, m_values).empty())
                    showNotice(QString());
            },
            scroll);
        form->setContentsMargins(20, 20, 20, 20);
        scroll->setWidget(form);
        m_toolLayout->addWidget(scroll);
    }
    m_jobArea = new QWidget(m_toolPage);
    m_jobArea->setObjectName(QStringLiteral("jobArea"));
    // Installs itself as the layout of the job area. refreshJob() fetches it through layout() and
    // casts it to QVBoxLayout, so the type must stay the same in both places.
    new QVBoxLayout(m_jobArea);
    m_toolLayout->addWidget(m_jobArea);
    // The page is as tall as the list; the room left goes above the action bar.
    m_toolLayout->addStretch(1);

    m_notice = sheetLabel(QString(), 12, QFont::Normal, m_toolPage, &Palette::red);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(20, 0, 20, 0);
    // notice() reads the hidden flag to tell whether something was refused, so the label has to
    // start out hidden.
    m_notice->hide();
    m_toolLayout->addWidget(m_notice);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(20, 14, 20, 14);
    m_allTools =
        new QPushButton(Symbols::icon(QStringLiteral("chevron.left")), tr("All tools"), m_toolPage);
    m_allTools->setFlat(true);
    m_allTools->setAutoDefault(false);
    bar->addWidget(m_allTools);
    bar->addStretch(1);
    m_run = new QPushButton(tr("Run on this PDF"), m_toolPage);
    // Makes Enter start the run; the sheet's other buttons switch auto-default off so they don't
    // take that over.
    m_run->setDefault(true);
    bar->addWidget(m_run);
    m_toolLayout->addLayout(bar);
    // refreshJob() disables this button during a run, so only a finished job is let go here. The
    // document's state keeps its id, so the results aren't removed by going back to the list.
    connect(m_allTools, &QPushButton::clicked, this, [this] {
        m_chosen.reset();
        m_jobID.reset();
        showToolPage();
    });
    connect(m_run, &QPushButton::clicked, this, [this] { run(); });
    m_pages->setCurrentIndex(1);
    // Comes last because it works on the job area and both buttons made above.
    refreshJob();
}

QString ToolsSheet::notice() const
{
    // Uses isHidden() and not isVisible(): the latter is also false when the sheet itself isn't on
    // screen, which would lose a notice that was set.
    return m_notice && !m_notice->isHidden() ? m_notice->text() : QString();
}

void ToolsSheet::showNotice(const QString& text)
{
    if (!m_notice)
        return;
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

QString ToolsSheet::jobText() const
{
    QStringList texts;
    // Widgets from an earlier refresh remain children until their deferred deletion runs.
    // refreshJob() hides them first, so the hidden test keeps their old text out.
    if (m_jobArea)
        for (const QLabel* l : m_jobArea->findChildren<QLabel*>())
            if (!l->text().isEmpty() && !l->isHidden())
                texts << l->text();
    return texts.join(u'\n');
}

QPushButton* ToolsSheet::resultButton(const QString& text) const
{
    if (!m_jobArea)
        return nullptr;
    // Skips hidden buttons for the same reason as jobText(): a button dropped by the last refresh
    // may still be a child with the same text.
    for (QPushButton* button : m_jobArea->findChildren<QPushButton*>())
        if (button->text() == text && !button->isHidden())
            return button;
    return nullptr;
}

// Empties the job area and builds it again from the job's current state. It runs on every
// jobsChanged, after a tool page is built and after a run starts, so it has to cope with no page,
// no job and a job of any kind.
void ToolsSheet::refreshJob()
{
    if (!m_jobArea || !m_chosen)
        return;
    QLayout* layout = m_jobArea->layout();
    // Hidden at once, deleted after the event that may have come from one of them.
    const auto drop = [](QWidget* w) {
        w->hide();
        w->deleteLater();
    };
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            drop(w);
        // A row of buttons is a layout, not a widget. Its widgets are taken out one by one,
        // because deleting the row alone would leave them behind as children of the job area.
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (inner->widget())
                    drop(inner->widget());
                delete inner;
            }
        }
        delete item;
    }
    const Runner::Job* job = SharedTools::shared().job(m_jobID);
    m_jobArea->setVisible(job != nullptr);
    // A run that went on to the server says so where the sheet said it would stay here.
    if (job && job->onServer && m_modeText) {
        // Works on a copy so that m_chosen keeps its real mode for the next run. Changing the mode
        // also steers an AI tool past the AI wording in modeLabel().
        Tool remote = *m_chosen;
        remote.mode = QStringLiteral("server");
        remote.editor = false;
        const auto [text, symbol] = modeLabel(remote, false);
        m_modeText->setText(text);
        if (m_modeIcon)
            m_modeIcon->setPixmap(Symbols::icon(symbol, Palette::muted).pixmap(12, 12));
    }
    const bool running = job && !job->state.finished();
    if (m_allTools)
        m_allTools->setEnabled(!running);
    if (m_run)
        m_run->setVisible(!running);
    // With no job the area is already empty and hidden and the buttons are back to normal;
    // everything below reads the job.
    if (!job)
        return;
    auto* column = static_cast<QVBoxLayout*>(layout);
    column->setContentsMargins(32, 12, 32, 12);
    column->setSpacing(8);
    switch (job->state.kind) {
    case Runner::State::Kind::uploading:
    case Runner::State::Kind::working: {
        column->addWidget(sheetLabel(job->state.kind == Runner::State::Kind::uploading ? tr("Sending…")
                                                                                  : tr("Working…"),
                                12, QFont::Normal, m_jobArea));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* bar = new QProgressBar(m_jobArea);
        bar->setRange(0, 1000);
        // The bar has 1000 steps, so a fraction of 0.5 sets 500 and progress moves in tenths of a
        // percent.
        bar->setValue(static_cast<int>(job->state.fraction * 1000));
        bar->setTextVisible(false);
        row->addWidget(bar, 1);
        auto* cancel = new QPushButton(tr("Cancel"), m_jobArea);
        cancel->setAutoDefault(false);
        // Captures the id and not the job pointer, which belongs to the runner, and asks for the
        // runner again at the click.
        connect(cancel, &QPushButton::clicked, this, [id = job->id] {
            if (Runner* runner = SharedTools::shared().runner())
                runner->cancel(id);
        });
        row->addWidget(cancel);
        column->addLayout(row);
        break;
    }
    case Runner::State::Kind::failed: {
        QLabel* failure = sheetLabel(job->state.message, 12, QFont::Normal, m_jobArea, &Palette::red);
        failure->setWordWrap(true);
        column->addWidget(failure);
        break;
    }
    case Runner::State::Kind::done: {
        // Copied out of the job, since the button handlers below keep the paths and may be called
        // after the job has changed.
        const QStringList outputs = job->state.outputs;
        // Nothing to save: a compressed file that came out no smaller was thrown away.
        if (outputs.isEmpty()) {
            QLabel* none = sheetLabel(job->kept > 0 ? failureText(QStringLiteral("alreadySmall"))
                                               : ToolResults::doneText(0),
                                 13, QFont::DemiBold, m_jobArea, &Palette::muted);
            none->setWordWrap(true);
            column->addWidget(none);
            break;
        }
        column->addWidget(sheetLabel(ToolResults::doneText(outputs.size()), 13, QFont::DemiBold,
                                m_jobArea, &Palette::green));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        const auto button = [&](const QString& text, auto action) {
            auto* b = new QPushButton(text, m_jobArea);
            b->setAutoDefault(false);
            connect(b, &QPushButton::clicked, this, action);
            row->addWidget(b);
        };
        switch (ToolResults::offerFor(outputs)) {
        case ToolResults::Offer::replace:
            button(tr("Replace this document"),
                   [this, o = outputs.first()] { replaceDocument(o); });
            button(tr("Open in a new window"), [this, o = outputs.first()] { openInNewWindow(o); });
            break;
        case ToolResults::Offer::saveAs:
            button(tr("Save As…"), [this, outputs] { saveOutputs(outputs); });
            break;
        case ToolResults::Offer::saveToFolder:
            button(tr("Save to a folder…"), [this, outputs] { saveOutputs(outputs); });
            break;
        }
        row->addStretch(1);
        column->addLayout(row);
        break;
    }
    }
}

// Goes from checks, to the exported copy, to the token, to the job. The refusals come before the
// export, so a tool that opens elsewhere or lacks a setting leaves no copy behind.
QCoro::Task<void> ToolsSheet::run()
{
    if (!m_chosen || !m_state)
        co_return;
    // A copy, because the code after the wait still needs the tool and m_chosen may have changed
    // or gone with the sheet.
    const Tool tool = *m_chosen;
    showNotice(QString());
    noteRecentTool(m_settings, tool.slug);
    // A tool whose options this page shows runs with them: its in-app feature (the page
    // organiser for Split or Rotate, say) would drop what the person chose here.
    const bool formShown = !tool.options.empty() || tool.presets;
    // A tool without a form, or an AI tool, is first offered to its in-app feature; if that takes
    // it, the sheet closes. A tool with options that isn't an AI tool skips this and runs with the
    // values on the page.
    if ((!formShown || tool.mode == u"ai") && PDFTools::openDirectly(tool, *m_state, m_name)) {
        reject();
        co_return;
    }
    // A required setting left empty would only make the run fail.
    const std::vector<ToolOption> missing = missingRequiredOptions(tool, m_values);
    if (!missing.empty()) {
        const ToolOption& first = missing.front();
        showNotice(tr("Fill in “%1” first.").arg(first.label.value_or(humanizeChoice(first.key))));
        co_return;
    }
    const std::optional<QString> input = exportDocument(*m_state, m_name);
    if (!input) {
        m_state->setEditMessage(tr("The document couldn't be copied for the tool."));
        co_return;
    }
    m_input = input;
    QStringList inputs{*input};
    if (tool.minFiles == 2) {
        const std::optional<QString> other = hooks().pickOtherPDF();
        if (!other) {
            // No RunFolder exists yet to clear the copy, so cancelling the second file has to
            // discard it here.
            discardExport(*input);
            co_return;
        }
        // The second file is the person's own and is passed by its path, after the copy. Only the
        // copy's path is given to RunFolder below, which deletes what it is given.
        inputs << *other;
    }
    QPointer<ToolsSheet> self(this);
    // Settled before the wait, so the job runs with the values that were on the page at the click.
    const OptionValues options = defaultOptionValues(tool, m_values);
    auto tokenTask = SharedTools::shared().token();
    const std::optional<QString> token = co_await std::move(tokenTask);
    Runner* runner = SharedTools::shared().runner();
    if (!self || !runner)
        co_return;
    runner->start(tool, inputs, options, token);
    if (runner->jobs().empty())
        co_return;
    // Takes the front entry as the job just started, so this relies on start() having put it there
    // before returning.
    const QUuid id = runner->jobs().front().id;
    // Keeps the first password option that has a value, so replaceDocument() can open a protected
    // result without asking for it.
    for (const ToolOption& option : tool.options)
        if (option.type == u"password" && !options.value(option.key).isEmpty()) {
            self->m_passwords.insert(id, options.value(option.key));
            break;
        }
    // The id goes to the sheet and the state before the RunFolder is made, because its constructor
    // checks for holders at once and would discard the files of a job already finished.
    self->m_jobID = id;
    if (self->m_state)
        self->m_state->setToolJob(id);
    new RunFolder(*runner, id, *input, self->m_state);
    // Signals sent by start() came before m_jobID was set and didn't show this job, so the area is
    // refreshed by hand.
    self->refreshJob();
}

// Puts the result in place of the open document and closes the sheet if that works. A protected
// result is opened with the password kept from the run, or else with one asked for; cancelling
// that question leaves everything as it was.
void ToolsSheet::replaceDocument(const QString& output)
{
    if (!m_state)
        return;
    const QString action = m_chosen ? m_chosen->localizedName() : tr("Tool");
    QString password;
    if (ToolResults::needsPassword(output)) {
        const std::optional<QString> known =
            m_jobID && m_passwords.contains(*m_jobID)
                ? std::optional<QString>(m_passwords.value(*m_jobID))
                : hooks().resultPassword();
        if (!known)
            return;
        password = *known;
    }
    if (ToolResults::replaceDocument(*m_state, output, action, password)) {
        accept();
        return;
    }
    // Said here too: the window's message line is behind this sheet.
    showNotice(m_state->editMessage().value_or(QString()));
}

// The document's path, if it has one, and the downloads folder are both offered to placeOutput()
// as places for the file. The copy it made is recorded and opened; without one, the run's own file
// is opened instead.
void ToolsSheet::openInNewWindow(const QString& output)
{
    std::optional<QString> document;
    if (m_state && m_state->fileURL())
        document = m_state->fileURL()->toLocalFile();
    const std::optional<QString> placed =
        ToolResults::placeOutput(output, document, hooks().downloadsFolder());
    if (placed)
        noteSaved(output, *placed);
    // From where the run left it, the result opens as a new untitled document: the window reads
    // the file it opened, which may go with this sheet, and saves elsewhere.
    hooks().openFile(placed.value_or(output));
}

// One result asks for a file name, several ask for a folder. Only files that were really written
// are recorded and shown.
void ToolsSheet::saveOutputs(const QStringList& outputs)
{
    if (outputs.size() == 1) {
        const std::optional<QString> destination =
            hooks().saveAsPath(QFileInfo(outputs.first()).fileName());
        if (!destination)
            return;
        // The returned optional holds the failure text, so an empty one means the file was saved.
        if (const std::optional<QString> failure =
                ToolResults::saveAs(outputs.first(), *destination)) {
            QMessageBox box(QMessageBox::Warning, QString(), tr("The file couldn't be saved."),
                            QMessageBox::Ok, this);
            box.setInformativeText(*failure);
            box.exec();
            return;
        }
        noteSaved(outputs.first(), *destination);
        hooks().reveal({*destination});
        return;
    }
    const std::optional<QString> folder = hooks().saveFolder();
    if (!folder)
        return;
    const QStringList copies = ToolResults::saveToFolder(outputs, *folder);
    for (const QString& output : outputs) {
        // Rebuilds the path a copy should have: "a.pdf" saved to "/out" gives "/out/a.pdf". The
        // record is moved only if saveToFolder() reported that very path.
        const QString copy = QDir(*folder).filePath(QFileInfo(output).fileName());
        if (copies.contains(copy))
            noteSaved(output, copy);
    }
    if (!copies.isEmpty())
        hooks().reveal(copies);
}

void ToolsSheet::noteSaved(const QString& output, const QString& kept)
{
    // The run's own files go with its temporary folder: its record in Recent runs follows the
    // file that was kept.
    if (Runner* runner = SharedTools::shared().runner())
        runner->outputSaved(output, kept);
}

} // namespace parvel
