#include "tools/EditorWindows.h"

#include "cloud/CloudEnvironment.h"
#include "engine/EngineProtocol.h"
#include "platform/LoadableModule.h"
#include "platform/Settings.h"
#include "tools/Compressor.h"
#include "tools/EditorWebHost.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#ifdef PARVEL_WEBTOOLS_MODULE_NAME
// Qt GUI's setter of the application-wide shared OpenGL context: exported, and what the web
// engine itself calls, but declared only in a header Qt doesn't install.
void qt_gl_set_global_share_context(QOpenGLContext* context);
#endif

namespace parvel {

namespace {

// A copy goes with the export folder it was written in; one from elsewhere goes alone.
void removeFiles(const QStringList& files)
{
    for (const QString& file : files) {
        QFile::remove(file);
        discardExport(file);
    }
}

// Every web tool window shares one saved frame.
const QString kFrameKey = QStringLiteral("AMEditor");

// Saves the window's frame as it closes, for the next window opened alone.
class FrameKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            if (auto* window = qobject_cast<QWidget*>(watched))
                Settings::shared().setValue(kFrameKey,
                                            QString::fromLatin1(window->saveGeometry().toBase64()));
        return false;
    }
};

} // namespace

QString editorDownloadPath(const QString& folder, const QString& suggested,
                           const QSet<QString>& reserved)
{
    // A page names its downloads; only the last component of that name is ever used.
    QString name = suggested;
    name.replace(u'\\', u'/');
    name = name.section(u'/', -1);
    name = safeOutputName(name, QStringLiteral("download"));
    const QFileInfo parts(name);
    const QString extension = parts.suffix();
    const QString base = extension.isEmpty() ? name : name.chopped(extension.size() + 1);
    const QDir dir(folder);
    QString candidate = name;
    const auto taken = [&](const QString& name) {
        return QFileInfo::exists(dir.filePath(name)) || reserved.contains(dir.filePath(name));
    };
    for (int n = 2; taken(candidate); ++n)
        candidate =
            base + u' ' + QString::number(n) + (extension.isEmpty() ? QString() : u'.' + extension);
    return dir.filePath(candidate);
}

#ifdef PARVEL_WEBTOOLS_MODULE_NAME
namespace {

// The web engine draws through OpenGL contexts that share with one context for the whole
// application. Qt makes that context while the application object is made when asked to
// before, and that loads the display's OpenGL driver on every start: tens of milliseconds, for a
// window most starts never open. Nothing else here draws with OpenGL, so no context exists
// before the engine's first page, and the shared one is made then, as the engine makes it itself
// when it is loaded into a running application.
void shareOpenGLContexts()
{
    if (QOpenGLContext::globalShareContext())
        return;
    // Set even when it can't be made (no OpenGL here), as Qt sets it at start: the engine then
    // finds it invalid and draws without OpenGL.
    auto* context = new QOpenGLContext(qApp);
    context->create();
    qt_gl_set_global_share_context(context);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace
#endif

EditorWindows& EditorWindows::shared()
{
    static EditorWindows* instance = new EditorWindows; // lives as long as the process
    return *instance;
}

EditorWindows::Factory EditorWindows::moduleFactory()
{
#ifdef PARVEL_WEBTOOLS_MODULE_NAME
    shareOpenGLContexts();
    auto* create = reinterpret_cast<ParvelCreateEditorWebFn>(
        loadModuleSymbol(QStringLiteral(PARVEL_WEBTOOLS_MODULE_NAME),
                         QStringLiteral(PARVEL_WEBTOOLS_MODULE_BUILT), "parvel_create_editor_web"));
    if (create)
        return [create](const EditorWebSetup& setup) { return create(setup); };
#endif
    return {};
}

QCoro::Task<std::optional<QString>> EditorWindows::freshToken()
{
    if (!m_token)
        co_return std::nullopt;
    auto source = m_token();
    co_return co_await std::move(source);
}

EditorWebHost* EditorWindows::host(const QString& slug) const
{
    const auto it = m_open.find(slug);
    return it != m_open.end() && it->window ? it->host : nullptr;
}

QStringList EditorWindows::openSlugs() const
{
    QStringList slugs;
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
        if (it->window)
            slugs << it.key();
    return slugs;
}

QCoro::Task<void> EditorWindows::open(Tool tool, QStringList files, QStringList copies)
{
    // Until a window takes them, the copies go with this call, however it ends.
    auto removeCopies = qScopeGuard([&copies] { removeFiles(copies); });
    QPointer<EditorWindows> self(this);
    auto tokenTask = freshToken();
    const std::optional<QString> token = co_await std::move(tokenTask);
    if (!self)
        co_return;

    EditorWebHost* web = host(tool.slug);
    if (web) {
        web->applyToken(token);
        if (!files.isEmpty())
            web->deliverFiles(files);
    } else {
        Factory factory = m_factory ? m_factory : moduleFactory();
        if (!factory) {
            QMessageBox::warning(nullptr, tool.localizedName(),
                                 tr("This tool's page couldn't be opened: the web view isn't "
                                    "installed."));
            co_return;
        }
        const bool alone = openSlugs().isEmpty();
        EditorWebSetup setup;
        setup.title = tool.localizedName();
        setup.page = cloudSiteURL(u'/' + tool.slug);
        setup.service = cloudEnvironment().baseURL();
        setup.token = token;
        setup.appVersion = cloudEnvironment().appVersion;
        setup.privacyText = tr("Runs on this computer: your file doesn't leave your computer.");
        setup.pending = files;
        setup.downloadsFolder = m_downloads ? m_downloads : [] {
            return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        };
        setup.reveal = m_reveal ? m_reveal : [](const QString& path) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        };
        setup.destination = [](const QString& folder, const QString& suggested,
                               const QSet<QString>& reserved) {
            return editorDownloadPath(folder, suggested, reserved);
        };
        setup.openOutside = [](const QUrl& url) { QDesktopServices::openUrl(url); };
        setup.saveFailed = [](const QString& reason) {
            QMessageBox box(QMessageBox::Warning, QString(), tr("The file couldn't be saved."));
            box.setInformativeText(reason);
            box.exec();
        };
        setup.loaded = m_loaded;
        web = factory(setup);
        if (!web)
            co_return;
        QWidget* window = web->window();
        window->setWindowTitle(setup.title);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setMinimumSize(720, 520);
        window->resize(1180, 820);
        window->installEventFilter(new FrameKeeper(window));
        if (alone)
            placeWindow(window);
        const QString slug = tool.slug;
        connect(window, &QObject::destroyed, this, [this, slug] { m_open.remove(slug); });
        m_open.insert(slug, {window, web});
        if (!m_refresh) {
            m_refresh = new QTimer(this);
            m_refresh->setInterval(kRefreshSeconds * 1000);
            connect(m_refresh, &QTimer::timeout, this, [this] { refreshTokens(); });
            m_refresh->start();
        }
    }
    QWidget* window = web->window();
    if (!copies.isEmpty()) {
        removeCopies.dismiss();
        connect(window, &QObject::destroyed, [copies] { removeFiles(copies); });
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void EditorWindows::placeWindow(QWidget* window)
{
    const QString saved = Settings::shared().stringValue(kFrameKey);
    if (!saved.isEmpty() && window->restoreGeometry(QByteArray::fromBase64(saved.toLatin1())))
        return;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->geometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

QCoro::Task<void> EditorWindows::refreshTokens()
{
    if (openSlugs().isEmpty())
        co_return;
    QPointer<EditorWindows> self(this);
    auto tokenTask = freshToken();
    const std::optional<QString> token = co_await std::move(tokenTask);
    if (!self)
        co_return;
    for (const QString& slug : openSlugs())
        if (EditorWebHost* web = host(slug))
            web->applyToken(token);
}

} // namespace parvel
