// The web tool window itself. Qt WebEngine is linked here only, in a module the program loads the
// first time a tool page opens, so that starting the program never loads the browser engine.
#include "tools/EditorPage.h"
#include "tools/EditorWebHost.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

namespace parvel {
namespace {

using namespace EditorPage;

// The static is set up on the first call, so the appVersion of that call stays in the user agent
// for the life of the process. The profile has no parent and is never deleted, as its pages must
// not outlive it. Having a storage name, it keeps its data on disk.
QWebEngineProfile* toolProfile(const QString& appVersion)
{
    // One profile for every tool window, so the service's cookies are shared between them and
    // kept apart from anything else the program might show.
    static QWebEngineProfile* profile = [&] {
        auto* p = new QWebEngineProfile(QStringLiteral("tools"));
        p->setHttpUserAgent(p->httpUserAgent() + QStringLiteral(" AmbrelMac/") + appVersion);
        return p;
    }();
    return profile;
}

// Puts the engine's navigation types into the terms decideNavigation() takes. Redirects, typed
// addresses and the rest count as other.
Navigation navigationOf(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return Navigation::link;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return Navigation::form;
    case QWebEnginePage::NavigationTypeBackForward:
        return Navigation::backForward;
    case QWebEnginePage::NavigationTypeReload:
        return Navigation::reload;
    default:
        return Navigation::other;
    }
}

// A page made only to learn where a new-window request wanted to go; it never shows.
class PopupCatcher : public QWebEnginePage {
public:
    PopupCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> caught,
                 QObject* parent)
        : QWebEnginePage(profile, parent), m_caught(std::move(caught))
    {
    }

protected:
    // The first request carries the wanted address. It is handed on and then refused, so nothing
    // loads in this page.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (m_caught) {
            // Moved out and cleared before the call, so the callback runs at most once even if
            // another request comes before the page is deleted.
            auto caught = std::move(m_caught);
            m_caught = nullptr;
            caught(url);
        }
        // The engine is still inside a call on this page, so the deletion has to wait for the
        // event loop.
        deleteLater();
        return false;
    }

private:
    std::function<void(const QUrl&)> m_caught;
};

class ToolPage : public QWebEnginePage {
public:
    ToolPage(QWebEngineProfile* profile, const EditorWebSetup& setup, QObject* parent)
        : QWebEnginePage(profile, parent), m_setup(setup)
    {
    }

protected:
    // Returning true lets this page load the address, so allow and loadHere come to the same here.
    // For openOutside the navigation is refused and the address goes to the callback, if one is
    // set.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        switch (decideNavigation(url, isMainFrame, navigationOf(type), m_setup.page)) {
        case Decision::allow:
        case Decision::loadHere:
            return true;
        case Decision::openOutside:
            if (m_setup.openOutside)
                m_setup.openOutside(url);
            return false;
        case Decision::cancel:
            return false;
        }
        return false;
    }

    // The engine wants a page at once, before it tells the address. It gets a PopupCatcher, and
    // the decision is made when the address arrives: load it in this page, open it outside, or
    // drop it.
    QWebEnginePage* createWindow(WebWindowType) override
    {
        // The address comes later, so the callback checks that this page still exists.
        QPointer<ToolPage> self(this);
        return new PopupCatcher(
            profile(),
            [self](const QUrl& url) {
                if (!self)
                    return;
                switch (decideNewWindow(url, self->m_setup.page)) {
                case Decision::loadHere:
                    self->load(url);
                    break;
                case Decision::openOutside:
                    if (self->m_setup.openOutside)
                        self->m_setup.openOutside(url);
                    break;
                default:
                    break;
                }
            },
            this);
    }

    // The engine's earlier files and accepted types are ignored, so the dialogs show every file.
    // An empty list tells the page that the user cancelled.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&) override
    {
        QWebEngineView* shown = QWebEngineView::forPage(this);
        QWidget* parent = shown ? shown->window() : nullptr;
        switch (mode) {
        case FileSelectionMode::FileSelectOpenMultiple:
            return QFileDialog::getOpenFileNames(parent);
        case FileSelectionMode::FileSelectUploadFolder: {
            const QString folder = QFileDialog::getExistingDirectory(parent);
            // A cancelled dialog gives an empty string, which must not reach the page as a list
            // with one nameless file.
            return folder.isEmpty() ? QStringList() : QStringList{folder};
        }
        default: {
            const QString file = QFileDialog::getOpenFileName(parent);
            return file.isEmpty() ? QStringList() : QStringList{file};
        }
        }
    }

private:
    // A reference to the window's copy of the setup, not a copy of its own.
    const EditorWebSetup& m_setup;
};

class EditorWindow : public QWidget, public EditorWebHost {
public:
    // The order matters: the scripts and the loadFinished handler have to be in place before
    // load() is called, or the first document could miss them.
    explicit EditorWindow(const EditorWebSetup& setup) : m_setup(setup)
    {
        QWebEngineProfile* profile = toolProfile(setup.appVersion);
        m_view = new QWebEngineView(this);
        // Gets the member m_setup rather than the argument, since the page keeps a reference that
        // must last beyond this constructor.
        m_page = new ToolPage(profile, m_setup, m_view);
        addScript(QStringLiteral("parvel-tidy"), tidyScript(setup.privacyText));
        addScript(QStringLiteral("parvel-token"), tokenAndFetchScript(setup.token, setup.service));
        m_view->setPage(m_page);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);

        m_pending = setup.pending;
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            // The pending files go to the first page that loads well; a failed load leaves them
            // for the next try. The exchange empties the list first, so a reload doesn't deliver
            // them again.
            if (ok && !m_pending.isEmpty()) {
                const QStringList files = std::exchange(m_pending, {});
                deliverFiles(files);
            }
            if (m_setup.loaded)
                m_setup.loaded(ok);
        });
        // The profile is shared, so each open window hears of every download. startDownload()
        // sorts out those of its own page.
        connect(profile, &QWebEngineProfile::downloadRequested, this,
                [this](QWebEngineDownloadRequest* download) { startDownload(download); });
        m_page->load(setup.page);
    }

    QWidget* window() override { return this; }
    // The address the tool was opened with, not the one now shown.
    QUrl page() const override { return m_setup.page; }

    // Runs a script in the document that is already open, whereas the scripts added by the
    // constructor run only when a document is created.
    void applyToken(const std::optional<QString>& token) override
    {
        // The document now shown could be another origin's, or a data: or blob: one.
        if (!mayHoldToken(m_page->url(), m_setup.service))
            return;
        m_page->runJavaScript(applyTokenScript(token, m_setup.service),
                              QWebEngineScript::MainWorld);
    }

    void deliverFiles(const QStringList& files) override
    {
        // Without items for the files, nothing is sent to the page.
        const std::optional<QJsonArray> items = fileItems(files);
        if (!items)
            return;
        m_page->runJavaScript(deliveryScript(*items), QWebEngineScript::MainWorld);
    }

private:
    void addScript(const QString& name, const QString& source)
    {
        QWebEngineScript script;
        script.setName(name);
        script.setSourceCode(source);
        // Runs before the page's own scripts. In the main world it shares their globals, so what
        // it sets is visible to them; embedded frames don't get it.
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setRunsOnSubFrames(false);
        script.setWorldId(QWebEngineScript::MainWorld);
        m_page->scripts().insert(script);
    }

    void startDownload(QWebEngineDownloadRequest* download)
    {
        if (download->page() != m_page ||
            download->state() != QWebEngineDownloadRequest::DownloadRequested)
            return;
        const QString folder =
            m_setup.downloadsFolder ? m_setup.downloadsFolder() : QDir::homePath();
        QDir().mkpath(folder);
        // The paths still being written are passed along, so the choice of a name can take them
        // into account. Unlike the other callbacks, destination is called untested and must be
        // set.
        const QString path = m_setup.destination(folder, download->suggestedFileName(), m_saving);
        m_saving.insert(path);
        // Folder and name can only be changed before accept() is called.
        download->setDownloadDirectory(QFileInfo(path).absolutePath());
        download->setDownloadFileName(QFileInfo(path).fileName());
        QPointer<EditorWindow> self(this);
        connect(
            download, &QWebEngineDownloadRequest::isFinishedChanged, this, [self, download, path] {
                if (!self || !download->isFinished())
                    return;
                // Frees the path however the download ended. A completed one is then revealed and
                // an interrupted one reported, while a cancelled one ends without a word.
                self->m_saving.remove(path);
                if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
                    if (self->m_setup.reveal)
                        self->m_setup.reveal(path);
                } else if (download->state() == QWebEngineDownloadRequest::DownloadInterrupted) {
                    if (self->m_setup.saveFailed)
                        self->m_setup.saveFailed(download->interruptReasonString());
                }
            });
        // The engine cancels a download that no handler has accepted.
        download->accept();
    }

    const EditorWebSetup m_setup;
    QWebEngineView* m_view = nullptr;
    ToolPage* m_page = nullptr;
    QStringList m_pending;
    QSet<QString> m_saving; // destinations of the downloads in progress
};

} // namespace
} // namespace parvel

// The C name is unmangled and exported, so it can be looked up once the module is loaded. The
// window has no parent and nothing here deletes it: that is up to the caller.
extern "C" __attribute__((visibility("default"))) parvel::EditorWebHost*
parvel_create_editor_web(const parvel::EditorWebSetup& setup)
{
    return new parvel::EditorWindow(setup);
}
