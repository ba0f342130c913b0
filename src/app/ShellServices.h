#pragma once

#include "app/AppServices.h"
#include "app/PDFCommands.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

#include <memory>
#include <vector>

class QMenuBar;
class QMessageBox;
class QWidget;

namespace parvel {

class DocumentController;
class DocumentView;
class DocumentWindow;
class DocumentWindows;
class DropChoiceView;
class MenuBarExtra;
class OpenDocument;
class PDFAppDelegate;
class Settings;
class SettingsWindow;
class WelcomeWindow;
class ZoomEventMonitor;

// The running application: documents in tabbed windows, the welcome and settings windows, the
// panel icon, and the delegate's requests carried out on them.
class ShellServices : public QObject, public AppServices {
    Q_OBJECT
public:
    explicit ShellServices(Settings& settings, QObject* parent = nullptr);
    ~ShellServices() override;

    PDFAppDelegate& delegate() { return *m_delegate; }
    DocumentController& controller() { return *m_controller; }
    DocumentWindows& windows() { return *m_windows; }
    WelcomeWindow* welcomeWindow();
    // The panel of the last several-PDF request, while it is held (null before the first).
    DropChoiceView* dropChoice() const { return m_dropChoice.get(); }
    // The panel icon, made on first use.
    MenuBarExtra* menuBarExtra();
    // Runs `then` once the first open document has its first page on screen, or at the next turn
    // of the event loop when no document is opening. What start-up shows beside the document
    // waits for this, so that it never delays the page a person opened the program for. A page
    // that takes longer than `fallbackMs` (or fails) lets it go all the same.
    void afterFirstPage(std::function<void()> then, int fallbackMs = 1000);
    // Holds `then` until launchSettled(): what the launch starts but must not compete with its
    // first page (the update check's network and TLS set-up, say). Queued at once after that.
    void afterLaunch(std::function<void()> then);
    // The launch's first page is on screen, or it opened none and its windows are up.
    void launchSettled();

    OpenDocument* newDocument();
    // The open panel; true when files were chosen.
    // Starts in the folder of `nearDocument` (the focused document's file) when there is one.
    bool openWithPanel(const QString& nearDocument = QString());
    // Carries out a menu item that needs more than the document state, for a window.
    void performCommand(Command command, DocumentWindow* window);
    const PDFCommands& commands() const { return m_commands; }
    // The hooks of features that other parts of the program provide.
    void setCommandHooks(PDFCommands::Hooks hooks) { m_commands = PDFCommands(std::move(hooks)); }
    // Records the session, then closes every document (asking where edits would be lost);
    // false when the person cancelled, and the program goes on.
    bool quit();
    // Closes one tab's document; false when the person kept it open.
    bool closeView(DocumentView* view);
    // Records the session, then closes every document, asking where something would be lost;
    // false when the person cancelled. What a quit and a logout that may ask do.
    bool closeEverything();
    // The quit of a program that is told to end (SIGTERM, SIGINT, SIGHUP): nobody is there to
    // answer questions, so it records the session, keeps what the documents hold (see
    // keepForNextStart) and leaves. `afterInput` runs once the editors' input and the text
    // engine's edits under way are in the documents, before anything is written.
    void quitWithoutAsking(const std::function<void()>& afterInput = {});
    // Keeps everything without asking, for an end nobody can answer (a signal, a logout that
    // can't ask): records the session, commits the editors' input (waiting a bounded time for
    // the text engine's edits under way), saves what autosave would save, and writes untitled
    // documents that hold something to UnsavedDocuments, which the next start opens again.
    // The documents stay open.
    void keepForNextStart(const std::function<void()>& afterInput = {});
    // Called once the last of the program's windows closed: without the panel icon nothing
    // would be left to bring the program back, so it quits.
    void lastWindowClosed();
    // The last AI-app connection ended: the same rule, for a program no window holds.
    void lastAIAppLeft();
    // Whether the icon in the desktop's panel is there to reach the program by.
    bool isReachableFromPanel() const;
    // Started hidden by an AI app's bridge: until the person comes (a later start, the panel
    // icon), the program is the AI apps' alone and ends with the last of them.
    void setLaunchedHidden(bool hidden) { m_launchedHidden = hidden; }
    void personArrived() { m_launchedHidden = false; }
    // Replaces leaving the event loop (tests).
    void setExitHandler(std::function<void(int code)> exit) { m_exit = std::move(exit); }

    // AppServices
    void openDocument(const QString& path) override;
    void showDropChoice(const QStringList& pdfs) override;
    void makePDFFromPictures(const QStringList& pictures) override;
    void showVideoTools(const QString& video) override;
    void newPDFFromSelection() override;
    void makePDFFromSelection() override;
    // "New PDF from Screenshot": a new untitled document of a screenshot the person takes.
    void newPDFFromScreenshotCommand();
    void showMessage(const QString& title, const QString& text) override;
    void showWelcome() override;
    // A tab with the start page (see DocumentWindows::openTab); it closes 0.8 s after the page
    // handed a choice on.
    void openNewTab() override;
    // The welcome window behind the windows already open, leaving them active.
    void showWelcomeBehind();
    void activate() override;
    std::optional<QString> pendingSignInState() const override;
    void handleCallback(const QUrl& url) override;
    void receiveHandoffPDF(const UserActivity& activity) override;
    void showHandoffFailure(const QString& informativeText) override;
    void startMCPListener() override;
    void startPhoneInbox() override;
    void applyAppearance(const std::optional<QString>& appearance) override;
    void purgeOldOriginals() override;
    void registerGlobalHotKey() override;
    void startWatchFolder() override;
    void restoreLastSession() override;
    void showWhatsNewIfUpdated() override;
    void applyFinderActions() override;
    void installNewTabHandler() override;
    void installZoomMonitor() override;
    void offerDefaultPDFApp() override;
    void createUpdater() override;
    void registerServicesProvider() override;
    void startTour() override;
    void saveSession() override;

private:
    void showDocument(OpenDocument* document);
    void setUpWindow(DocumentWindow* window);
    void showSettings();
    void showAbout(QWidget* parent);
    void addMenuBar(QMenuBar* bar, QWidget* window);
    bool hasOtherVisibleWindow(const QWidget* except) const;
    QString writeTemporaryPDF(const QString& baseName, const QByteArray& bytes);
    // Gives a message the Quit keys: they answer it, then the program quits. The flag turns true
    // when they did.
    std::shared_ptr<bool> answerOnQuit(QMessageBox& box);
    // Removes `path` when it is a file made for a window in the temporary folder and no open
    // document shows it any more.
    void releaseTemporary(const QString& path);
    void installDocumentPanels();
    void installSigningRecordSaves();
    void newPDFFromPicturesPanel();
    // The open panel for pictures; empty when cancelled.
    QStringList choosePictures();
    void saveAsPanel(DocumentView* view);
    void exportCopy(DocumentView* view, Command command);
    void openAll(const QStringList& paths, bool inTabs);

    Settings& m_settings;
    PDFCommands m_commands;
    std::unique_ptr<DocumentController> m_controller;
    std::unique_ptr<DocumentWindows> m_windows;
    std::unique_ptr<PDFAppDelegate> m_delegate;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    std::unique_ptr<WelcomeWindow> m_welcome;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    std::unique_ptr<DropChoiceView> m_dropChoice;
    ZoomEventMonitor* m_zoomMonitor = nullptr;
    std::function<void(int code)> m_exit;
    // The tab bar's "+" opens a start page (from the launch on) instead of a blank document.
    bool m_newTabOpensStartPage = false;
    bool m_launchSettled = false;
    std::vector<std::function<void()>> m_afterLaunch;
    bool m_mcpStarted = false; // the MCP listener runs, and AI-app connections hold the program
    bool m_launchedHidden = false; // and the person hasn't come to it since
    bool m_sessionRecorded = false; // by the close of the last window, for the quit that follows
    // The file each untitled document was last kept in for the next start; it goes once the
    // document is closed or saved some other way, or kept again.
    QHash<OpenDocument*, QString> m_keptUnsaved;
    bool m_ending = false; // everything is being kept without questions (keepForNextStart)
};

} // namespace parvel
