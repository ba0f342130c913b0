#include "app/ShellServices.h"

#include "tools/VideoToolsSheet.h"

#include "canvas/CanvasServices.h"
#include "settings/SettingsParts.h"
#include "settings/Tour.h"
#include "system/AppHooks.h"
#include "system/UpdateBanner.h"
#include "system/Updater.h"
#include "system/UpdatesSection.h"
#include "system/ClosedTabs.h"
#include "system/DefaultPDFApp.h"
#include "system/FinderActions.h"
#include "system/SelectionPDF.h"
#include "system/KeptOriginals.h"
#include "system/WatchFolder.h"
#include "system/WhatsNew.h"
#include "sharing/send/InstallSending.h"
#include "stamps/MarksExport.h"
#include "signatures/SigningRecord.h"
#include "utilities/SignAndDate.h"
#include "window/WindowParts.h"
#include "window/SideDocPicker.h"
#include "utilities/Presenter.h"
#include "utilities/Reader.h"
#include "utilities/Templates.h"

#include "cloud/PDFAccount.h"
#include "cloud/card/AccountCard.h"

#include "window/AppStyle.h"
#include "app/CombineIntoPDF.h"
#include "app/CommandMenus.h"
#include "app/Configuration.h"
#include "app/DocumentPrinter.h"
#include "app/FileExport.h"
#include "canvas/FirstPaint.h"
#include "utilities/PictureFiles.h"
#include "utilities/PicturesToPDF.h"
#include "utilities/ScreenshotPages.h"
#include "platform/ShowInFolder.h"
#include "app/RecentPDFs.h"
#include "settings/StartPage.h"
#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "system/MenuBarExtra.h"
#include "app/PDFAppDelegate.h"
#include "app/PaletteCommands.h"
#include "sidebar/CommandPalette.h"
#include "sidebar/DocSidebar.h"
#include "sidebar/PageDrag.h"
#include "document/PicturePages.h"
#include "settings/SettingsWindow.h"
#include "app/WelcomeWindow.h"
#include "app/ZoomEventMonitor.h"
#include "window/DropChoicePanel.h"
#include "canvas/PageView.h"
#include "document/DocState.h"
#include "document/PendingInput.h"
#include "document/DocumentController.h"
#include "document/UndoManager.h"
#include "document/UnsavedDocuments.h"
#include "mcp/MCPHost.h"
#include "mcp/MCPListener.h"
#include "handoff/HandoffReceiver.h"
#include "handoff/PhoneInbox.h"
#include "mcp/MCPServer.h"
#include "pdf/Document.h"
#include "pdf/Writer.h"
#include "platform/AppPaths.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/TemporaryFiles.h"
#include "platform/WindowFront.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPalette>
#include <QPushButton>
#include <QStandardPaths>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace parvel {
namespace {

// Room that title bars give their buttons (close, maximise, minimise, a menu) on common desktops.
constexpr int kTitleBarButtonsWidth = 200;

// The shell whose process-wide hooks are installed: the last one made.
ShellServices* hooksOwner = nullptr;

// Combining over the PDF layer; pictures become pages through a small PDF of their own.
class PDFCombineBuilder : public CombineBuilder {
public:
    PDFCombineBuilder() : m_result(pdf::Document::create()) {}
    void appendPDF(const QString& path) override { append(pdf::Document::open(path)); }
    bool appendPicture(const QString& path) override
    {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QByteArray bytes = makePDFFromImages({reader.read()});
        if (bytes.isEmpty())
            return false;
        append(pdf::Document::openData(bytes));
        return true;
    }
    int pageCount() const override { return m_result.pageCount(); }
    QByteArray bytes() override { return pdf::writeToBytes(m_result); }

private:
    void append(const pdf::Document& source)
    {
        for (const pdf::Page& copy : m_result.copyPages(source.pages()))
            m_result.insertPage(m_result.pageCount(), copy);
    }
    pdf::Document m_result;
};

} // namespace

namespace {

QKeySequence quitKeys()
{
    for (const MenuSpec& menu : PDFCommands::menus())
        for (const MenuEntry& entry : menu.entries)
            if (entry.command == Command::quit)
                return entry.shortcut;
    return {};
}

QString savingFailureTitle(const QString& documentName)
{
    return ShellServices::tr("The document “%1” couldn't be saved").arg(documentName);
}

// Where a save panel starts for a document: beside its file under the file's own name, or in
// the Documents folder under the untitled document's name.
QString suggestedSavePath(const OpenDocument& document)
{
    if (document.hasFile())
        return document.filePath();
    return AppPaths::documentsFolder() + QLatin1Char('/') + document.displayName() + QStringLiteral(".pdf");
}

bool confirmReplaceTemplate(QWidget* window, const QString& name)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvel"),
                    ShellServices::tr("A template named “%1” already exists. Do you want to replace it?")
                        .arg(name),
                    QMessageBox::NoButton, window);
    QPushButton* replace = box.addButton(ShellServices::tr("Replace"), QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    return box.clickedButton() == replace;
}

// The features of other subsystems that menu items need.
PDFCommands::Hooks commandHooks()
{
    PDFCommands::Hooks hooks;
    hooks.hasOriginal = [](const QUrl& file) { return KeptOriginals::hasOriginal(file); };
    hooks.flattenedPDFData = [](const DocState& state) { return flattenedPDFData(state.pdf()); };
    hooks.marksSummaryText = [](const DocState& state, const QString& title) {
        return marksSummaryText(state, title);
    };
    hooks.addSigningRecord = [](DocState& state) { SigningRecord::add(state); };
    hooks.signAndDate = [](DocState& state) { signAndDate(state); };
    hooks.initialEveryPage = [](DocState& state) { initialEveryPage(state); };
    hooks.share = [](DocState& state) { shareDocument(state); };
    hooks.readerSpeaking = [] { return Reader::shared().speaking(); };
    hooks.checkForUpdates = [] { Updater::shared().checkForUpdates(); };
    return hooks;
}

} // namespace

ShellServices::ShellServices(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings),
      m_commands(commandHooks()),
      m_controller(std::make_unique<DocumentController>(&settings)),
      m_windows(std::make_unique<DocumentWindows>(settings)),
      m_delegate(std::make_unique<PDFAppDelegate>(*this, settings))
{
    m_delegate->setCombineBuilderFactory([] { return std::make_unique<PDFCombineBuilder>(); });
    m_windows->setWindowSetup([this](DocumentWindow* w) { setUpWindow(w); });

    m_controller->setCloseDecider([](OpenDocument& document) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvel"),
                        tr("Do you want to save the changes made to the document “%1”?")
                            .arg(document.displayName()),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.setInformativeText(tr("Your changes will be lost if you don't save them."));
        box.button(QMessageBox::Discard)->setText(tr("Don't Save"));
        switch (box.exec()) {
        case QMessageBox::Save: return DocumentController::CloseDecision::Save;
        case QMessageBox::Discard: return DocumentController::CloseDecision::DontSave;
        default: return DocumentController::CloseDecision::Cancel;
        }
    });
    m_controller->setSignatureLossConfirm([](OpenDocument& document, const QString& path) {
        const QString name = QFileInfo(path).fileName();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvel"),
                        tr("Save “%1” without valid signatures?").arg(name),
                        QMessageBox::NoButton);
        box.setInformativeText(
            tr("“%1” is signed. To remove the redacted content for good, the whole file has to "
               "be written again, and then its signatures will no longer be valid.")
                .arg(document.displayName()));
        QPushButton* save = box.addButton(tr("Save"), QMessageBox::DestructiveRole);
        box.setDefaultButton(box.addButton(tr("Cancel"), QMessageBox::RejectRole));
        box.exec();
        return box.clickedButton() == save;
    });
    m_controller->setSaveLocationProvider([](OpenDocument& document) -> std::optional<QString> {
        const QString path = QFileDialog::getSaveFileName(nullptr, tr("Save"), suggestedSavePath(document),
                                                          tr("PDF documents (*.pdf)"));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    });
    // Why the file itself can't take the changes comes first, and the save panel only once the
    // person has read it and chosen to keep them in a copy.
    m_controller->setCopyLocationProvider([this](OpenDocument& document, const QString& reason) -> std::optional<QString> {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvel"),
                        savingFailureTitle(document.displayName()), QMessageBox::NoButton);
        box.setInformativeText(reason);
        QPushButton* saveAs = box.addButton(tr("Save As…"), QMessageBox::AcceptRole);
        box.setDefaultButton(saveAs);
        box.addButton(QMessageBox::Cancel);
        const std::shared_ptr<bool> quitting = answerOnQuit(box);
        box.exec();
        if (box.clickedButton() != saveAs || *quitting)
            return std::nullopt;
        const QString path = QFileDialog::getSaveFileName(nullptr, tr("Save As"), suggestedSavePath(document),
                                                          tr("PDF documents (*.pdf)"));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    });
    m_controller->setPasswordProvider([](const QString& fileName, bool retry) -> std::optional<QString> {
        bool ok = false;
        const QString text = retry ? tr("That password didn't work. Enter the password of “%1”.").arg(fileName)
                                   : tr("“%1” is protected. Enter its password.").arg(fileName);
        const QString password = QInputDialog::getText(nullptr, QStringLiteral("Parvel"), text,
                                                       QLineEdit::Password, {}, &ok);
        return ok ? std::optional(password) : std::nullopt;
    });
    connect(m_controller.get(), &DocumentController::documentOpened, this, &ShellServices::showDocument);
    // Its edits are committed and saved or dropped by now: a file made for it in the temporary
    // folder goes, unless another window shows it too.
    connect(m_controller.get(), &DocumentController::documentClosed, this, [this](OpenDocument* document) {
        releaseTemporary(document->filePath());
        // Saved or let go by the person: nothing of it is to come back at the next start.
        if (const QString kept = m_keptUnsaved.take(document); !kept.isEmpty())
            QFile::remove(kept);
    });
    // A window shows what opened by now; the file joins the recent list once it is on screen.
    m_controller->setRecentScheduler([this](OpenDocument* document, std::function<void()> note) {
        DocumentView* view = m_windows->viewOf(document);
        afterPaintedSharp(view ? view->pageView() : nullptr, this, std::move(note));
    });
    connect(m_controller.get(), &DocumentController::broughtToFront, this, [this](OpenDocument* d) {
        if (DocumentView* view = m_windows->viewOf(d))
            m_windows->bringToFront(view);
    });
    connect(m_controller.get(), &DocumentController::failed, this, [this](const QString& message, OpenDocument* saving) {
        // Nobody is there to read it at an end without questions.
        if (m_ending)
            qWarning("%s", qUtf8Printable(message));
        else if (saving)
            showMessage(savingFailureTitle(saving->displayName()), message);
        else
            showMessage(tr("The document couldn't be opened"), message);
    });

    installDocumentPanels();
    installSigningRecordSaves();
    installPaletteHooks({[this](Command command) { return m_commands.isAvailable(command); },
                         [this](Command command, DocState& state) {
                             DocumentWindow* window = nullptr;
                             for (DocumentView* view : m_windows->allViews())
                                 if (view->state() == &state)
                                     window = m_windows->windowOf(view);
                             performCommand(command, window);
                         }});
    installMyDetailsSync();
    DocSidebar::setOpenSettings([this] { showSettings(); });
    hooksOwner = this;
}

ShellServices::~ShellServices()
{
    // The process-wide hooks that reach this shell go with it: whatever calls them later (a
    // late answer, an AI app's tool, a canvas of another shell) finds none instead of a shell
    // that is gone.
    if (m_mcpStarted && MCPHost::shared().controller == m_controller.get()) {
        MCPHost::shared().controller = nullptr;
        MCPHost::shared().activate = nullptr;
    }
    if (hooksOwner != this)
        return;
    hooksOwner = nullptr;
    SigningRecord::setHooks({});
    CommandPalette::setHooks({});
    DocSidebar::setOpenSettings({});
    CanvasServices::Hooks canvas = CanvasServices::hooks();
    canvas.openDocument = nullptr;
    CanvasServices::install(std::move(canvas));
}

MenuBarExtra* ShellServices::menuBarExtra()
{
    if (!m_menuBarExtra) {
        m_menuBarExtra = std::make_unique<MenuBarExtra>(m_settings, [] { return loadRecentPDFs(); });
        connect(m_menuBarExtra.get(), &MenuBarExtra::newDocumentRequested, this, [this] { newDocument(); });
        connect(m_menuBarExtra.get(), &MenuBarExtra::openRequested, this, [this] { openWithPanel(); });
        connect(m_menuBarExtra.get(), &MenuBarExtra::openFileRequested, this, &ShellServices::openDocument);
        connect(m_menuBarExtra.get(), &MenuBarExtra::settingsRequested, this, &ShellServices::showSettings);
        connect(m_menuBarExtra.get(), &MenuBarExtra::picturesDropped, this,
                &ShellServices::makePDFFromPictures);
        // Forward, without bringing up a window that isn't there: what was chosen opens its own.
        connect(m_menuBarExtra.get(), &MenuBarExtra::activateRequested, this, [this] {
            const QList<DocumentWindow*> windows = m_windows->windows();
            if (!windows.isEmpty())
                windows.first()->raise();
        });
        connect(m_menuBarExtra.get(), &MenuBarExtra::quitRequested, this, [this] { quit(); });
        // Whatever the person does from the icon makes the program theirs.
        const auto arrived = [this] { personArrived(); };
        connect(m_menuBarExtra.get(), &MenuBarExtra::newDocumentRequested, this, arrived);
        connect(m_menuBarExtra.get(), &MenuBarExtra::openRequested, this, arrived);
        connect(m_menuBarExtra.get(), &MenuBarExtra::openFileRequested, this, arrived);
        connect(m_menuBarExtra.get(), &MenuBarExtra::settingsRequested, this, arrived);
        connect(m_menuBarExtra.get(), &MenuBarExtra::picturesDropped, this, arrived);
        connect(m_menuBarExtra.get(), &MenuBarExtra::activateRequested, this, arrived);
    }
    return m_menuBarExtra.get();
}

void ShellServices::afterFirstPage(std::function<void()> then, int fallbackMs)
{
    const QList<DocumentView*> views = m_windows->allViews();
    afterPaintedSharp(views.isEmpty() ? nullptr : views.first()->pageView(), this, std::move(then),
                      fallbackMs);
}

void ShellServices::afterLaunch(std::function<void()> then)
{
    if (m_launchSettled)
        QTimer::singleShot(0, this, std::move(then));
    else
        m_afterLaunch.push_back(std::move(then));
}

void ShellServices::launchSettled()
{
    if (std::exchange(m_launchSettled, true))
        return;
    // Behind what is queued now: the windows the launch shows are up by then.
    for (std::function<void()>& then : std::exchange(m_afterLaunch, {}))
        QTimer::singleShot(0, this, std::move(then));
}

WelcomeWindow* ShellServices::welcomeWindow()
{
    if (!m_welcome) {
        m_welcome = std::make_unique<WelcomeWindow>();
        connect(m_welcome.get(), &WelcomeWindow::newDocumentRequested, this, [this] { newDocument(); });
        connect(m_welcome.get(), &WelcomeWindow::openRequested, this,
                [this](bool* opened) { *opened = openWithPanel(); });
        connect(m_welcome.get(), &WelcomeWindow::openFileRequested, this, &ShellServices::openDocument);
        connect(m_welcome.get(), &WelcomeWindow::templateRequested, this,
                [](const QUrl& url) { Templates::openTemplateCopy(url); });
        connect(m_welcome.get(), &WelcomeWindow::picturesDropped, this,
                &ShellServices::makePDFFromPictures);
        connect(m_welcome.get(), &WelcomeWindow::tourRequested, this, &ShellServices::startTour);
        addMenuBar(m_welcome->menuBar(), m_welcome.get());
        m_welcome->accountCard()->setOpenSettings([this] { showSettings(); });
    }
    return m_welcome.get();
}

OpenDocument* ShellServices::newDocument()
{
    return m_controller->newDocument(); // shown through documentOpened
}

bool ShellServices::openWithPanel(const QString& nearDocument)
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        nullptr, tr("Open"), AppPaths::folderForPanel(nearDocument),
        tr("PDF documents (*.pdf *.PDF)"));
    for (const QString& path : paths)
        openDocument(path);
    return !paths.isEmpty();
}

void ShellServices::openDocument(const QString& path)
{
    // The pages of a drag, exported for programs outside this one, are deleted soon after: they
    // open as a new document, never as that file.
    if (isPageExport(path)) {
        m_controller->openCopy(path);
        return;
    }
    if (!m_controller->open(path)) {
        m_delegate->pendingRequests().drop(path); // nothing will ever show it
        releaseTemporary(path);
    }
}

void ShellServices::releaseTemporary(const QString& path)
{
    if (!path.isEmpty() && !m_controller->documentForPath(path))
        TemporaryFiles::release(path);
}

void ShellServices::showDocument(OpenDocument* document)
{
    auto* view = new DocumentView(document, m_delegate->pendingRequests(), m_settings);
    view->addSavePill(*m_controller, m_settings);
    connect(view, &DocumentView::separateWindowRequested, this,
            [this, view] { m_windows->moveTabToNewWindow(view); });
    connect(view, &DocumentView::sideBySideRequested, this, [this] { m_windows->showSideBySide(); });
    // Saved elsewhere, the document no longer shows the file made for it in the temporary
    // folder.
    if (TemporaryFiles::handedOver(document->filePath())) {
        connect(document, &OpenDocument::filePathChanged, this,
                [this, shown = document->filePath()](const QString& now) mutable {
                    if (now != shown)
                        releaseTemporary(std::exchange(shown, now));
                });
    }
    m_windows->place(view);
}

bool ShellServices::closeView(DocumentView* view)
{
    OpenDocument* document = view->document();
    const QString path = document ? document->filePath() : QString();
    if (document && !m_controller->close(document))
        return false;
    m_delegate->pendingRequests().drop(path);
    m_windows->removeView(view);
    return true;
}

void ShellServices::setUpWindow(DocumentWindow* window)
{
    connect(window, &DocumentWindow::closeRequested, this, [this](DocumentView* v) { closeView(v); });
    connect(window, &DocumentWindow::windowCloseRequested, this, [this](DocumentWindow* w) {
        // Closing the last window ends the program when nothing else can bring it back; like
        // every quit, that records the documents as the person left them first.
        m_sessionRecorded = !isReachableFromPanel() && !hasOtherVisibleWindow(w);
        if (m_sessionRecorded)
            m_delegate->applicationShouldTerminate();
        for (DocumentView* v : w->views()) {
            if (!closeView(v)) {
                m_sessionRecorded = false;
                return;
            }
        }
    });
    connect(window, &DocumentWindow::moveTabToNewWindowRequested, this,
            [this](DocumentView* v) { m_windows->moveTabToNewWindow(v); });
    connect(window, &DocumentWindow::newTabRequested, this, [this] {
        if (!m_newTabOpensStartPage) {
            newDocument();
            return;
        }
        // After the click has been answered, as the tab bar's own action would.
        QTimer::singleShot(0, this, [this] { m_delegate->newWindowForTab(); });
    });

    auto* menus = new CommandMenus(
        window->menuBar(), m_commands, [window] { return window->currentView(); },
        [this, window](Command command) { performCommand(command, window); }, window);
    connect(window->tabs(), &QTabWidget::currentChanged, menus, &CommandMenus::focusChanged);
    // "Read Aloud" becomes "Stop Reading Aloud" while the one reader speaks, in every window.
    connect(&Reader::shared(), &Reader::speakingChanged, menus, &CommandMenus::refresh);
}

void ShellServices::addMenuBar(QMenuBar* bar, QWidget* window)
{
    // Windows without a document have the same menus; what needs one is disabled there.
    auto* menus = new CommandMenus(
        bar, m_commands, [] { return static_cast<DocumentView*>(nullptr); },
        [this](Command command) { performCommand(command, nullptr); }, window);
    connect(&Reader::shared(), &Reader::speakingChanged, menus, &CommandMenus::refresh);
}

void ShellServices::installDocumentPanels()
{
    DocState::setDeleteConfirmer([](DocState&, const DocState::DeleteQuestion& question,
                                    DocState::DeleteAnswer answer) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvel"), question.message);
        box.setInformativeText(question.informativeText);
        QPushButton* remove = box.addButton(question.deleteButton, QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(question.cancelButton, QMessageBox::RejectRole);
        box.setDefaultButton(cancel);
        auto* ask = new QCheckBox(question.suppressionTitle, &box);
        ask->setChecked(true);
        box.setCheckBox(ask);
        box.exec();
        answer(box.clickedButton() == remove, ask->isChecked());
    });
    DocState::FilePanels panels;
    panels.chooseFolder = [](const QString& prompt) -> std::optional<QString> {
        QFileDialog dialog(nullptr, tr("Choose a Folder"),
                           AppPaths::documentsFolder());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, prompt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    };
    panels.chooseSavePath = [](const QString& name) -> std::optional<QString> {
        // The dialog itself asks before it replaces a file.
        const QString path = QFileDialog::getSaveFileName(
            nullptr, tr("Save"),
            AppPaths::documentsFolder() + QLatin1Char('/') + name,
            tr("PDF documents (*.pdf)"));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    panels.confirmReplace = [](const QString& path) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvel"),
                        tr("“%1” already exists. Do you want to replace it?").arg(QFileInfo(path).fileName()));
        QPushButton* replace = box.addButton(tr("Replace"), QMessageBox::DestructiveRole);
        box.setDefaultButton(box.addButton(QMessageBox::Cancel));
        box.exec();
        return box.clickedButton() == replace;
    };
    panels.reveal = [](const QStringList& paths) { showInFolder(paths); };
    DocState::setFilePanels(std::move(panels));
    // The canvas's hand-overs, added to those other parts installed before (the saved
    // signatures). Translation, snippets and repeated signatures are not part of the program
    // yet: their hooks stay empty and the canvas greys or leaves out what needs them.
    CanvasServices::Hooks canvas = CanvasServices::hooks();
    canvas.myDetails = myDetailsForCanvas();
    canvas.aiPanel = [] { return WindowParts::has(WindowPart::aiPanel); };
    canvas.reveal = [](const QStringList& paths) { showInFolder(paths); };
    canvas.signedIn = [] { return PDFAccount::shared().session().me().has_value(); };
    canvas.openDocument = [this](const QString& path) { openDocument(path); };
    canvas.carriesPages = [](const QMimeData* data) {
        return data && data->hasFormat(PageDrag::mimeType());
    };
    canvas.dropPages = [](const QMimeData* data, DocState& target, int at) {
        return dropPageDrag(data, target, at);
    };
    CanvasServices::install(std::move(canvas));
}

void ShellServices::installSigningRecordSaves()
{
    // The record is saved as the person's Save would save the document, in its window.
    SigningRecord::Hooks hooks;
    hooks.save = [this](DocState& state) {
        OpenDocument* document = state.nsDocument(*m_controller);
        return document && m_controller->save(document);
    };
    hooks.windowDocumentName = [this](const DocState& state) -> std::optional<QString> {
        OpenDocument* document = state.nsDocument(*m_controller);
        return document ? std::optional(document->displayName()) : std::nullopt;
    };
    SigningRecord::setHooks(std::move(hooks));
}

void ShellServices::performCommand(Command command, DocumentWindow* window)
{
    DocumentView* view = window ? window->currentView() : nullptr;
    PageView* page = view ? view->pageView() : nullptr;
    switch (command) {
    case Command::about: showAbout(window); break;
    case Command::checkForUpdates:
        if (m_commands.hooks().checkForUpdates)
            m_commands.hooks().checkForUpdates();
        break;
    case Command::showTour: startTour(); break;
    case Command::settings: showSettings(); break;
    case Command::quit: quit(); break;
    case Command::newDocument: newDocument(); break;
    case Command::open:
        openWithPanel(view && view->document() ? view->document()->filePath() : QString());
        break;
    case Command::close:
        if (view)
            closeView(view);
        break;
    case Command::save:
        if (view && view->document())
            m_controller->save(view->document());
        break;
    case Command::saveAs: saveAsPanel(view); break;
    case Command::reopenClosedTab: {
        QStringList open;
        for (OpenDocument* document : m_controller->documents())
            if (document->hasFile())
                open << document->filePath();
        parvel::reopenClosedTab(m_settings, open, [this](const QString& path) { openDocument(path); },
                                [] { QApplication::beep(); });
        break;
    }
    case Command::revertToOriginal:
        if (view)
            KeptOriginals::revertToOriginal(*view->state(), [view] {
                QMessageBox box(QMessageBox::Warning, tr("Go back to the original?"),
                                tr("Go back to the original?"), QMessageBox::NoButton, view);
                box.setInformativeText(
                    tr("The PDF goes back to how it was the first time you opened it in Parvel. "
                       "Undo (Ctrl+Z) can still bring your changes back."));
                QPushButton* revert = box.addButton(tr("Revert to Original"), QMessageBox::AcceptRole);
                box.addButton(tr("Cancel"), QMessageBox::RejectRole);
                box.setDefaultButton(revert);
                box.exec();
                return box.clickedButton() == revert;
            });
        break;
    case Command::newFromClipboard: newPDFFromSelection(); break;
    case Command::newFromScreenshot: newPDFFromScreenshotCommand(); break;
    case Command::addScreenshotAsPage:
        if (view && view->state())
            addScreenshotPage(QPointer<DocState>(view->state()));
        break;
    case Command::newFromPictures: newPDFFromPicturesPanel(); break;
    case Command::exportFlattenedCopy:
    case Command::exportNotes: exportCopy(view, command); break;
    case Command::addSigningRecord:
        if (view && m_commands.hooks().addSigningRecord)
            m_commands.hooks().addSigningRecord(*view->state());
        break;
    case Command::signAndDate:
        if (view && m_commands.hooks().signAndDate)
            m_commands.hooks().signAndDate(*view->state());
        break;
    case Command::initialEveryPage:
        if (view && m_commands.hooks().initialEveryPage)
            m_commands.hooks().initialEveryPage(*view->state());
        break;
    case Command::share:
        if (view && view->state() && m_commands.hooks().share)
            m_commands.hooks().share(*view->state());
        break;
    case Command::print:
        if (page)
            DocumentPrinter::print(page->document(), view->title(), window);
        break;
    case Command::undo:
        if (view)
            view->undoManager()->undo();
        break;
    case Command::redo:
        if (view)
            view->undoManager()->redo();
        break;
    case Command::copy:
        if (page)
            page->copy();
        break;
    case Command::selectAll:
        if (page)
            page->selectAll();
        break;
    case Command::zoomIn:
        if (page)
            page->zoomIn();
        break;
    case Command::zoomOut:
        if (page)
            page->zoomOut();
        break;
    case Command::fitToWindow:
        if (page)
            page->setAutoScales(true);
        break;
    case Command::actualSize:
        if (page)
            page->setScaleFactor(1.0);
        break;
    case Command::openInSeparateWindow:
        // Goes to the key window; nothing when there is none.
        if (auto* key = qobject_cast<DocumentWindow*>(QApplication::activeWindow()))
            if (DocumentView* current = key->currentView())
                m_windows->moveTabToNewWindow(current);
        break;
    case Command::bringAllIntoOneWindow:
        if (QApplication::activeWindow())
            m_windows->mergeAllWindows();
        break;
    case Command::showSideBySide: m_windows->showSideBySide(); break;
    case Command::openSideBySide:
        if (view && view->state())
            pickSideDoc(*view->state(), window);
        break;
    case Command::saveAsTemplate:
        if (view && view->state())
            Templates::saveAsTemplate(*view->state(), [window](const QString& name) {
                return confirmReplaceTemplate(window, name);
            });
        break;
    case Command::startPresentation:
        if (view && view->state())
            Presenter::shared().present(view->state()->pdf(), view->state()->pageIndex());
        break;
    case Command::readAloud:
        if (view && view->state())
            Reader::shared().toggle(view->state()->pdf(), view->state()->pageIndex(),
                                    [state = QPointer<DocState>(view->state())](const QString& why) {
                                        if (state)
                                            state->setEditMessage(why);
                                    });
        break;
    case Command::welcome: showWelcome(); break;
    default: break; // not part of the program yet: the item stays disabled
    }
}

void ShellServices::showAbout(QWidget* parent)
{
    QMessageBox box(QMessageBox::NoIcon, tr("About Parvel"), QStringLiteral("<b>Parvel</b>"),
                    QMessageBox::Ok, parent);
    box.setInformativeText(tr("Version %1 (%2)").arg(appVersion(), appBuild()));
    box.setIconPixmap(appIcon().pixmap(64, 64));
    // A box as narrow as its two short lines leaves the title bar no room for its title beside
    // the window buttons; the desktop then cuts it to "About P…".
    const int titleWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                               .horizontalAdvance(box.windowTitle());
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth + kTitleBarButtonsWidth, 0, QSizePolicy::Minimum,
                                      QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

void ShellServices::saveAsPanel(DocumentView* view)
{
    OpenDocument* document = view ? view->document() : nullptr;
    if (!document)
        return;
    const QString start = document->hasFile()
                              ? document->filePath()
                              : AppPaths::documentsFolder() +
                                    QLatin1Char('/') + document->displayName() + QStringLiteral(".pdf");
    const QString path = QFileDialog::getSaveFileName(view, tr("Save As"), start, tr("PDF documents (*.pdf)"));
    if (!path.isEmpty())
        m_controller->saveAs(document, path);
}

QStringList ShellServices::choosePictures()
{
    // Only the picture types, in their order, as the file dialog's filter.
    QStringList patterns;
    const QMimeDatabase types;
    for (const QString& type : pictureTypes())
        patterns << types.mimeTypeForName(type).globPatterns();
    return QFileDialog::getOpenFileNames(
        nullptr, tr("New PDF from Pictures"),
        AppPaths::nearestExistingFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)),
        tr("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))));
}

void ShellServices::newPDFFromPicturesPanel()
{
    const QStringList paths = choosePictures();
    if (!paths.isEmpty())
        makePDFFromPictures(paths);
}

void ShellServices::exportCopy(DocumentView* view, Command command)
{
    if (!view)
        return;
    // The copy carries what the editors hold, as a save would.
    if (const std::optional<QString> failure = commitPendingInput(*view->state())) {
        showMessage(tr("The document couldn't be exported"), *failure);
        return;
    }
    const DocState& state = *view->state();
    const PDFCommands::Hooks& hooks = m_commands.hooks();
    QByteArray bytes;
    QString name;
    QString filter;
    if (command == Command::exportFlattenedCopy) {
        const std::optional<QByteArray> data = hooks.flattenedPDFData ? hooks.flattenedPDFData(state) : std::nullopt;
        if (!data)
            return;
        bytes = *data;
        name = PDFCommands::flattenedCopyName(state);
        filter = tr("PDF documents (*.pdf)");
    } else {
        if (!hooks.marksSummaryText)
            return;
        bytes = hooks.marksSummaryText(state, PDFCommands::baseName(state)).toUtf8();
        name = PDFCommands::notesName(state);
        filter = tr("Plain text (*.txt)");
    }
    FileExport flow;
    flow.chooseSavePath = [view, filter](const QString& suggested) -> std::optional<QString> {
        const QString folder = view->document() && view->document()->hasFile()
                                   ? QFileInfo(view->document()->filePath()).absolutePath()
                                   : AppPaths::documentsFolder();
        const QString path = QFileDialog::getSaveFileName(view, tr("Export"), folder + QLatin1Char('/') + suggested, filter);
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    flow.reveal = [](const QString& path) { showInFolder(path); };
    flow.report = [this](const QString& title, const QString& text) { showMessage(title, text); };
    flow.run(bytes, name);
}

void ShellServices::showSettings()
{
    if (!m_settingsWindow) {
        SettingsWindow::Hooks hooks;
        hooks.applyAppearance = [this](const QString& value) { applyAppearance(value); };
        hooks.registerGlobalHotKey = [this] { registerGlobalHotKey(); };
        hooks.globalHotKeyAvailable = [] { return AppHooks::isGlobalHotKeyAvailable(); };
        hooks.startWatchFolder = [this] { startWatchFolder(); };
        hooks.makeUpdatesPane = [this](QWidget* parent) -> QWidget* {
            return new UpdatesSection(Updater::shared(), m_settings, parent);
        };
        m_settingsWindow = std::make_unique<SettingsWindow>(m_settings, std::move(hooks));
        addMenuBar(m_settingsWindow->menuBar(), m_settingsWindow.get());
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

bool ShellServices::quit()
{
    if (!closeEverything())
        return false;
    // Every document is closed by now; exit() does not ask the windows again.
    m_exit ? m_exit(0) : QCoreApplication::exit(0);
    return true;
}

bool ShellServices::closeEverything()
{
    // The session is the set of documents as the person left them, so it is taken before any
    // window closes.
    m_delegate->applicationShouldTerminate();
    for (DocumentView* view : m_windows->allViews()) {
        if (!closeView(view))
            return false;
    }
    return true;
}

void ShellServices::quitWithoutAsking(const std::function<void()>& afterInput)
{
    // A second signal while the first one's end waits for the text engine changes nothing.
    if (m_ending)
        return;
    keepForNextStart(afterInput);
    m_exit ? m_exit(0) : QCoreApplication::exit(0);
}

void ShellServices::keepForNextStart(const std::function<void()>& afterInput)
{
    if (m_ending)
        return;
    const QScopedValueRollback ending(m_ending, true);
    m_delegate->applicationShouldTerminate();
    // Nobody is there to go on typing: what the editors hold, and a paragraph the text engine is
    // rewriting, become part of the documents first.
    // (The wait for the engine runs the event loop: a document may go meanwhile.)
    QList<QPointer<OpenDocument>> documents;
    for (OpenDocument* document : m_controller->documents())
        documents << document;
    for (const QPointer<OpenDocument>& document : documents)
        if (document)
            document->commitPendingInput(true);
    if (afterInput)
        afterInput();
    for (OpenDocument* document : documents) {
        if (!document)
            continue;
        if (document->hasFile()) {
            m_controller->autosave(document);
            continue;
        }
        if (const QString before = m_keptUnsaved.take(document); !before.isEmpty())
            QFile::remove(before);
        if (!document->isDocumentEdited())
            continue;
        const QString kept = UnsavedDocuments::keep(*document->file(), document->displayName());
        if (kept.isEmpty())
            qWarning("Parvel could not keep the unsaved document “%s”", qUtf8Printable(document->displayName()));
        else
            m_keptUnsaved.insert(document, kept);
    }
}

bool ShellServices::isReachableFromPanel() const
{
    return m_menuBarExtra && m_menuBarExtra->isShownInPanel();
}

bool ShellServices::hasOtherVisibleWindow(const QWidget* except) const
{
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w != except && w->isVisible() && w->isWindow() &&
            (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog))
            return true;
    }
    return false;
}

void ShellServices::lastWindowClosed()
{
    // An AI app still connected keeps the application, which it may have started hidden: the
    // approval alerts are then its only windows, and closing one must not end the session.
    if (isReachableFromPanel() || hasOtherVisibleWindow(nullptr) ||
        (m_mcpStarted && MCPServer::shared().openConnections() > 0))
        return;
    // Closing its window already recorded the session with the documents it held.
    if (std::exchange(m_sessionRecorded, false) && m_controller->documents().isEmpty()) {
        m_exit ? m_exit(0) : QCoreApplication::exit(0);
        return;
    }
    quit();
}

void ShellServices::lastAIAppLeft()
{
    if (MCPServer::shared().openConnections() > 0)
        return;
    // A program an AI app started on its own holds nothing of the person's: its panel icon
    // only told that it ran, and it goes with the last AI app.
    if (m_launchedHidden && m_controller->documents().isEmpty() &&
        !hasOtherVisibleWindow(nullptr)) {
        m_exit ? m_exit(0) : QCoreApplication::exit(0);
        return;
    }
    if (isReachableFromPanel() || hasOtherVisibleWindow(nullptr))
        return;
    // Nothing was open but the AI apps' work: there is no session to record, and recording an
    // empty one would lose the person's own from their last run.
    if (m_controller->documents().isEmpty()) {
        m_exit ? m_exit(0) : QCoreApplication::exit(0);
        return;
    }
    lastWindowClosed();
}

void ShellServices::showDropChoice(const QStringList& pdfs)
{
    // One panel at a time: a newer request replaces the one still open.
    if (m_dropChoice)
        m_dropChoice->close();
    QList<DroppedPDF> files;
    for (const QString& pdf : pdfs)
        files << loadDroppedPDF(pdf);
    m_dropChoice = std::make_unique<DropChoiceView>(files);
    DropChoiceView* panel = m_dropChoice.get();
    connect(panel, &DropChoiceView::openInTabsRequested, this,
            [this](const QStringList& paths) { openAll(paths, true); });
    connect(panel, &DropChoiceView::openInWindowsRequested, this,
            [this](const QStringList& paths) { openAll(paths, false); });
    connect(panel, &DropChoiceView::mergedFileReady, this, [this, panel](const QString& path) {
        // Beside sources in a folder that is cleared on its own, the merged file would only seem
        // saved: it opens untitled, as the clipboard's PDF does, unless the person picked that
        // folder.
        if (panel->folderChosen() || !TemporaryFiles::inClearedFolder(path)) {
            openDocument(path);
            return;
        }
        m_controller->openCopy(path, QFileInfo(path).completeBaseName());
        QFile::remove(path);
    });
    panel->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = panel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        panel->move(frame.topLeft());
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// Both choices override "openInTabs" for these files only: the person has just said how they
// want them. Opening is synchronous, so the setting's own rule is back once they are placed.
void ShellServices::openAll(const QStringList& paths, bool inTabs)
{
    const std::optional<bool> before = m_windows->tabbingOverride();
    m_windows->setTabbingOverride(inTabs);
    for (const QString& path : paths)
        openDocument(path);
    m_windows->setTabbingOverride(before);
}

void ShellServices::makePDFFromPictures(const QStringList& pictures)
{
    PicturesToPDFSteps steps;
    steps.confirm = [](const QString& message, const QString& informativeText) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Parvel"), message,
                        QMessageBox::NoButton);
        ask.setTextFormat(Qt::PlainText);
        ask.setInformativeText(informativeText);
        QPushButton* create = ask.addButton(tr("Create PDF"), QMessageBox::AcceptRole);
        ask.addButton(tr("Cancel"), QMessageBox::RejectRole);
        ask.setDefaultButton(create);
        ask.exec();
        return ask.clickedButton() == create;
    };
    steps.savePath = [](const QString& suggested) {
        return QFileDialog::getSaveFileName(nullptr, tr("Save"), suggested,
                                            tr("PDF documents (*.pdf)"));
    };
    steps.open = [this](const QString& path) { openDocument(path); };
    steps.message = [this](const QString& title, const QString& text) { showMessage(title, text); };
    parvel::makePDFFromPictures(pictures, steps);
}

QString ShellServices::writeTemporaryPDF(const QString& baseName, const QByteArray& bytes)
{
    try {
        const QString folder = AppPaths::privateTempDir();
        for (int n = 1; n < 1000; ++n) {
            const QString path = folder + QLatin1Char('/') + baseName +
                                 (n == 1 ? QString() : QStringLiteral(" %1").arg(n)) + QStringLiteral(".pdf");
            if (auto file = AppPaths::createExclusive(path)) {
                if (file->write(bytes) == bytes.size() && file->flush())
                    return path;
                file->remove();
                return {};
            }
        }
    } catch (const std::exception&) {
    }
    return {};
}

void ShellServices::newPDFFromSelection()
{
    // The desktop has no selection service; the clipboard's picture takes its place.
    const QMimeData* data = QApplication::clipboard()->mimeData();
    const QImage image = data && data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
    const QByteArray bytes = makePDFFromImages({image});
    const QString name = clipboardPDFName(QDateTime::currentDateTime());
    const QString path = bytes.isEmpty() ? QString() : writeTemporaryPDF(name, bytes);
    if (path.isEmpty()) {
        QApplication::beep();
        return;
    }
    // Untitled until the person saves it: the temporary folder is cleared at logout, so a
    // document kept there would only seem saved. Its contents are read now; the file goes.
    m_controller->openCopy(path, name);
    QFile::remove(path);
}

void ShellServices::newPDFFromScreenshotCommand()
{
    newPDFFromScreenshot(
        [controller = QPointer<DocumentController>(m_controller.get())](const QString& path) {
            // An untitled document of its own: saving asks where. Its contents are read now,
            // so the file can go at once.
            if (controller)
                controller->openCopy(path, tr("Screenshot"));
            QFile::remove(path);
        },
        [this] {
            showMessage(tr("No screenshot was taken"),
                        tr("No way to take a screenshot was found on this computer. Install "
                           "gnome-screenshot, spectacle, scrot or maim."));
        });
}

void ShellServices::makePDFFromSelection()
{
    // Nothing selected or copied: nothing opens, without a word.
    SelectionPDF::openAsUntitled(SelectionPDF::currentSelection(),
                                 [this](const QString& path, const QString& name) {
                                     m_controller->openCopy(path, name);
                                 });
}

void ShellServices::showVideoTools(const QString& video)
{
    // One window per video: a second request for it brings the first forward.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<VideoToolsSheet*>(widget);
        if (sheet && sheet->file() == video && sheet->isVisible()) {
            sheet->raise();
            sheet->activateWindow();
            return;
        }
    }
    auto* sheet = new VideoToolsSheet(video, m_settings);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

void ShellServices::showMessage(const QString& title, const QString& text)
{
    // Not modal: a message must not hold up the request that caused it, nor the next one.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Parvel"), title, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(text);
    answerOnQuit(*box);
    // Its keys quit this shell: the message goes with it.
    connect(this, &QObject::destroyed, box, &QWidget::close);
    box->show();
}

std::shared_ptr<bool> ShellServices::answerOnQuit(QMessageBox& box)
{
    // A message is a window of its own, without the menu bar whose Quit the keys reach: there
    // they answer it, and the quit follows once it is gone (asking where something would be
    // lost, like any quit).
    auto quitting = std::make_shared<bool>(false);
    auto* keys = new QShortcut(quitKeys(), &box);
    connect(keys, &QShortcut::activated, &box, [this, &box, quitting] {
        *quitting = true;
        box.reject();
        box.close();
        QTimer::singleShot(0, this, [this] { quit(); });
    });
    return quitting;
}

void ShellServices::showWhatsNewIfUpdated()
{
    WhatsNew::showWhatsNewIfUpdated(m_settings, appVersion(), [](const QString& title, const QString& text) {
        // Modal, without holding up the launch task that shows it.
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Parvel"), title);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("whatsNew"));
        box->setTextFormat(Qt::PlainText);
        box->setIconPixmap(appIcon().pixmap(64, 64));
        box->setInformativeText(text);
        box->addButton(tr("Great"), QMessageBox::AcceptRole);
        box->setWindowModality(Qt::ApplicationModal);
        box->open();
    });
}

void ShellServices::showWelcomeBehind()
{
    WelcomeWindow* welcome = welcomeWindow();
    welcome->setAttribute(Qt::WA_ShowWithoutActivating);
    welcome->show();
    welcome->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (QWidget* front = QApplication::activeWindow(); front && front != welcome)
        front->raise();
}

void ShellServices::showWelcome()
{
    WelcomeWindow* welcome = welcomeWindow();
    welcome->show();
    welcome->raise();
    welcome->activateWindow();
}

void ShellServices::openNewTab()
{
    StartPage::Host host;
    host.openWithPanel = [this] { return openWithPanel(); };
    host.newDocument = [this] { newDocument(); };
    host.newFromScreenshot = [this] { newPDFFromScreenshotCommand(); };
    host.choosePictures = [this] { return choosePictures(); };
    host.makePDFFromPictures = [this](const QStringList& pictures) { makePDFFromPictures(pictures); };
    host.openDocument = [this](const QString& path) { openDocument(path); };
    auto* page = new StartPage(std::move(host), loadRecentPDFs(), PhoneInbox::shared());
    // Each choice closes the tab a little later, once what it opened has come up beside it; the
    // person may have closed the tab by then.
    connect(page, &StartPage::done, this, [this, tab = QPointer<StartPage>(page)] {
        QTimer::singleShot(std::chrono::milliseconds(800), Qt::PreciseTimer, this, [tab] {
            if (!tab)
                return;
            if (auto* window = qobject_cast<DocumentWindow*>(tab->window()))
                window->removePage(tab);
        });
    });
    m_windows->openTab(page);
}

void ShellServices::activate()
{
    const QList<DocumentWindow*> windows = m_windows->windows();
    if (windows.isEmpty()) {
        showWelcome();
        return;
    }
    raiseWithSheets(windows.first()->windowHandle());
}

std::optional<QString> ShellServices::pendingSignInState() const
{
    if (const auto& pending = PDFAccount::shared().session().pending())
        return pending->state;
    return std::nullopt;
}

void ShellServices::handleCallback(const QUrl& url)
{
    PDFAccount::shared().session().handleCallback(url);
}

void ShellServices::receiveHandoffPDF(const UserActivity& activity)
{
    if (!activity.continuation)
        return;
    // The transfer can take a minute; the shell may be gone by its end.
    HandoffReceiving receiving;
    receiving.open = [self = QPointer(this)](const QString& path) {
        if (self)
            self->openDocument(path);
    };
    receiving.showFailure = [self = QPointer(this)](const QString& text) {
        if (self)
            self->showHandoffFailure(text);
    };
    parvel::receiveHandoffPDF(activity.continuation, std::move(receiving));
}

void ShellServices::showHandoffFailure(const QString& informativeText)
{
    QApplication::setActiveWindow(nullptr);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvel"),
                    tr("The PDF didn't come over from your iPhone"), QMessageBox::Ok);
    box.setInformativeText(informativeText);
    box.exec();
}

void ShellServices::applyAppearance(const std::optional<QString>& appearance)
{
    AppHooks::applyAppearance(appearance);
}

void ShellServices::restoreLastSession()
{
    if (settingBool(m_settings, SettingKeys::restoreTabs) && m_controller->documents().isEmpty()) {
        for (const QString& path : settingStrings(m_settings, SettingKeys::lastSession)) {
            if (QFileInfo::exists(path))
                openDocument(path);
        }
    }
    // What the last run could only keep (it was ended without anyone to ask) comes back whatever
    // the setting: it exists nowhere else. Its file goes once it is open again.
    for (const QString& path : UnsavedDocuments::kept()) {
        if (m_controller->openCopy(path, UnsavedDocuments::displayNameOf(path)))
            QFile::remove(path);
    }
}

void ShellServices::saveSession()
{
    QStringList paths;
    for (OpenDocument* document : m_controller->documents()) {
        if (document->hasFile())
            paths << document->filePath();
    }
    setSetting(m_settings, SettingKeys::lastSession, paths);
    m_settings.sync();
}

void ShellServices::installZoomMonitor()
{
    if (m_zoomMonitor)
        return;
    m_zoomMonitor = new ZoomEventMonitor(this);
    qApp->installEventFilter(m_zoomMonitor);
}

void ShellServices::startMCPListener()
{
    MCPServer::configure({[] { return serviceBaseURL().host(); }, appVersion(), makeMCPToolList});
    // The tools see the open documents and bring Parvel forward before they ask or show.
    // (Their icon comes after the first page: looking it up in the icon theme takes a while.)
    MCPHost::shared().controller = m_controller.get();
    MCPHost::shared().activate = [this] {
        const QList<DocumentWindow*> windows = m_windows->windows();
        if (!windows.isEmpty())
            raiseWithSheets(windows.first()->windowHandle());
    };
    m_mcpStarted = true;
    // Once the last AI app has gone, the application goes too when nothing else holds it: the
    // same rule as for the last window.
    connect(&MCPServer::shared(), &MCPServer::openConnectionsChanged, this, [this] {
        if (MCPServer::shared().openConnections() == 0)
            QTimer::singleShot(0, this, &ShellServices::lastAIAppLeft);
    });
    parvel::startMCPListener();
}

void ShellServices::startPhoneInbox()
{
    PhoneInbox::shared().start();
}

// Services that later parts of the program provide. They are called at their place in the
// launch sequence and do nothing yet.
void ShellServices::purgeOldOriginals()
{
    KeptOriginals::purgeOldOriginals();
}
void ShellServices::registerGlobalHotKey()
{
    // At launch it waits for the first page: asking the desktop's portal whether it offers
    // global shortcuts is a bus round trip (half a second on a bus without a portal).
    if (!m_launchSettled) {
        afterLaunch([this] { registerGlobalHotKey(); });
        return;
    }
    // The new tab's window comes forward as it opens.
    AppHooks::registerGlobalHotKey(m_settings, [this] { m_delegate->newWindowForTab(); }, this);
}
void ShellServices::startWatchFolder()
{
    if (WatchFolder* watch = WatchFolder::installed())
        watch->startWatchFolder();
}
void ShellServices::applyFinderActions()
{
    FinderActions::apply(m_settings);
    // A switch turned in the settings takes effect at once. Called once, at launch.
    connect(&m_settings, &Settings::changed, this, [this](const QString& key) {
        if (key.startsWith(SettingKeys::finderAction.name()))
            FinderActions::apply(m_settings);
    });
}
void ShellServices::installNewTabHandler()
{
    m_newTabOpensStartPage = true;
}
void ShellServices::offerDefaultPDFApp()
{
    if (settingBool(m_settings, SettingKeys::defaultAppNoAsk))
        return;
    // The desktop is asked on a worker: the window thread goes on answering meanwhile.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, icon = appIcon()] {
        watcher->deleteLater();
        if (!watcher->result())
            DefaultPDFApp::offerWhenNotDefault(m_settings, icon);
    });
    watcher->setFuture(QtConcurrent::run([] { return DefaultPDFApp::isDefaultPDFApp(); }));
}
void ShellServices::createUpdater()
{
    Updater& updater = Updater::shared();
    DocSidebar::setFootBanner(
        [&updater](QWidget* parent) -> QWidget* { return new UpdateBanner(updater, parent); });
    // Its first request loads the TLS library and sets up a connection: not before the page.
    afterLaunch([&updater] { updater.startChecks(); });
}
void ShellServices::registerServicesProvider() {}
void ShellServices::startTour()
{
    if (Tour::sampleResource().isEmpty())
        return;
    // Every start gives a fresh, unedited copy: the copy open now goes first.
    const QString target = Tour::sampleTarget();
    for (DocumentView* view : m_windows->allViews()) {
        const OpenDocument* document = view->document();
        if (document && document->filePath() == target && !closeView(view))
            return;
    }
    if (!Tour::refreshSample(target)) {
        showMessage(tr("The tour couldn't start"),
                    tr("Its sample PDF couldn't be written to “%1”.")
                        .arg(QDir::toNativeSeparators(target)));
        return;
    }
    setSetting(m_settings, SettingKeys::tourPending, true);
    openDocument(target);
}

} // namespace parvel
