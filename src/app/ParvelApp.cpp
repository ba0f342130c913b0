#include "app/ParvelApp.h"

#include "ai/InstallAssistant.h"
#include "cloud/card/InstallAccount.h"
#include "sidebar/InstallSidebar.h"
#include "system/InstallSystem.h"

#include "app/ParvelStyle.h"
#include "window/ThemedColor.h"

#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "canvas/FirstPaint.h"
#include "window/AppStyle.h"
#include "app/LaunchRequest.h"
#include "app/Configuration.h"
#include "app/PDFAppDelegate.h"
#include "app/RecentPDFs.h"
#include "document/SaveStatus.h"
#include "app/QuitSignals.h"
#include "pdf/RenderLimits.h"
#include "app/ShellServices.h"
#include "platform/ShowInFolder.h"
#include "window/DropChoicePanel.h"
#include "cloud/PDFAccount.h"
#include "engine/Engine.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/SaveLeftovers.h"
#include "app/SingleInstance.h"
#include "app/WelcomeWindow.h"
#include "platform/AppPaths.h"
#include "platform/ColorScheme.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "canvas/PageView.h"
#include "inspector/Inspector.h"
#include "mcp/MCPHost.h"
#include "signatures/SavedSignatures.h"
#include "signatures/SignatureStore.h"
#include "settings/MyDetailsSync.h"
#include "settings/Tour.h"
#include "handoff/PhoneInbox.h"
#include "stamps/InstallStamps.h"
#include "sharing/send/InstallSending.h"
#include "sharing/views/ShareLinkServices.h"
#include "signrequests/views/SignRequestServices.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "sidebar/OutlineList.h"
#include "signatures/CertificateSignSheet.h"
#include "utilities/Headings.h"
#include "utilities/InstallUtilities.h"
#include "translate/TranslateSheet.h"
#include "sidebar/DocSidebar.h"
#include "sidebar/ThumbCache.h"
#include "tools/ToolScreens.h"
#include "window/Looks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThreadPool>
#include <QSessionManager>
#include <QMetaEnum>
#include <QTimer>
#include <QFontMetrics>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <thread>

namespace parvel {
namespace {

// Tooltips come up after the delay the "NSInitialToolTipDelay" default names (250 ms unless
// the person stored their own). Drawn in Fusion whatever the desktop's style, so the light and
// dark palettes look the same everywhere.
class ToolTipDelayStyle : public ParvelStyle {
public:

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay)
            return int(settingDouble(Settings::shared(), SettingKeys::toolTipDelay));
        return ParvelStyle::styleHint(hint, option, widget, data);
    }

    // Every menu bar asks for its overflow arrows when it is made, and every tab bar for its
    // close buttons when it first paints. The toolkit's own are pictures read through the
    // image-format plugins, and loading those plugins would hold up the first window; drawn
    // ones from the bundled symbols look the same and cost nothing.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon == SP_ToolBarHorizontalExtensionButton)
            return Symbols::icon(QStringLiteral("chevron.right"), Palette::ink);
        if (icon == SP_ToolBarVerticalExtensionButton)
            return Symbols::icon(QStringLiteral("chevron.down"), Palette::ink);
        if (icon == SP_TabCloseButton)
            return Symbols::icon(QStringLiteral("xmark"), Palette::muted.resolve());
        return ParvelStyle::standardIcon(icon, option, widget);
    }
};

void registerLaunchDefaults(Settings& settings)
{
    settings.registerDefaults({
        {SettingKeys::toolTipDelay.name(), 250},
    });
}

// With PARVEL_STARTUP_TRACE set, the program reports on stderr when the first page of the first
// document has been painted sharp (the paint itself done), and quits there when the value is
// "exit" (the start-up benchmark). With "watch" it goes on, and for the 3 s after that paint
// keeps a timer firing every millisecond on the window thread: the longest gap between two
// firings is the longest step the window thread took, which it reports before going on.
class FirstPaintTrace : public QObject {
public:
    enum class After { stay, exit, watch };

    FirstPaintTrace(ShellServices& shell, const QElapsedTimer& clock, After after)
        : QObject(&shell), m_shell(shell), m_clock(clock), m_after(after)
    {
        // The page view comes with the first window, which a file given at launch has by now;
        // otherwise it is looked for until then. (Looked for later, its first paint could
        // already have gone by.)
        if (watchView())
            return;
        connect(&m_find, &QTimer::timeout, this, [this] {
            if (watchView())
                m_find.stop();
        });
        m_find.start(1);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // While steps are watched, the first event dispatched after a beat names the step that
        // follows it (the events it sends on come after it).
        if (m_naming && m_stepName.isEmpty() && watched != &m_beat)
            m_stepName = QStringLiteral("%1 to %2").arg(
                QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type())),
                QString::fromLatin1(watched->metaObject()->className()));
        if (m_painted || event->type() != QEvent::Paint || !m_view || !m_view->isFullyRendered() ||
            watched != m_view->viewport())
            return false;
        m_painted = true;
        // This paint draws the page sharp: it goes on its way (the page view draws it from its
        // own filter on the viewport, which a call to the viewport's event() would skip), and the
        // page is reported once the paint is done and sent to the screen.
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            std::fprintf(stderr, "first page painted after %lld ms\n",
                         static_cast<long long>(m_clock.elapsed()));
            if (m_after == After::exit)
                QCoreApplication::exit(0); // not quit(): that would first ask every window to close
            else if (m_after == After::watch)
                watchSteps();
        });
        return false;
    }

private:
    void watchSteps()
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(1);
        m_watched.start();
        m_lastBeat = m_watched.nsecsElapsed();
        m_lastCpu = threadCpuNs();
        qApp->installEventFilter(this);
        m_naming = true;
        connect(&m_beat, &QTimer::timeout, this, [this] {
            const qint64 now = m_watched.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (now - m_lastBeat > m_longestNs) {
                m_longestNs = now - m_lastBeat;
                m_longestCpuNs = cpu - m_lastCpu;
                m_longestName = m_stepName;
            }
            m_lastBeat = now;
            m_lastCpu = cpu;
            m_stepName.clear();
            if (now < 3'000'000'000LL)
                return;
            m_beat.stop();
            m_naming = false;
            qApp->removeEventFilter(this);
            // The processor time the thread used in that step tells work from waiting (for a
            // lock, the disk, the display, or a processor on a busy machine).
            std::fprintf(stderr, "longest window step %.1f ms (%.1f ms of processor): %s\n",
                         double(m_longestNs) / 1e6, double(m_longestCpuNs) / 1e6,
                         qPrintable(m_longestName.isEmpty() ? QStringLiteral("waiting")
                                                            : m_longestName));
        });
        m_beat.start();
    }

    static qint64 threadCpuNs()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    bool watchView()
    {
        const QList<DocumentView*> views = m_shell.windows().allViews();
        if (views.isEmpty())
            return false;
        m_view = views.first()->pageView();
        m_view->viewport()->installEventFilter(this);
        return true;
    }

    ShellServices& m_shell;
    const QElapsedTimer& m_clock;
    After m_after;
    QTimer m_find;
    QTimer m_beat;
    QElapsedTimer m_watched;
    qint64 m_lastBeat = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestCpuNs = 0;
    bool m_painted = false;
    bool m_naming = false;
    QString m_stepName;
    QString m_longestName;
    QPointer<PageView> m_view;
};

void traceFirstPage(ShellServices& shell, const QElapsedTimer& clock)
{
    const QByteArray mode = qgetenv("PARVEL_STARTUP_TRACE");
    if (!mode.isEmpty())
        new FirstPaintTrace(shell, clock,
                            mode == "exit"    ? FirstPaintTrace::After::exit
                            : mode == "watch" ? FirstPaintTrace::After::watch
                                              : FirstPaintTrace::After::stay);
}

// Saves killed midway (the program ended by force, the machine switched off) leave scratch
// files in the temporary folder and beside the document; they go at the next start, on a
// thread: listing folders can be slow, on a network share say.
void sweepLeftoversOfKilledSaves()
{
    QStringList folders;
    for (const QUrl& url : loadRecentPDFs()) {
        if (url.isLocalFile())
            folders << QFileInfo(url.toLocalFile()).absolutePath();
    }
    QThreadPool::globalInstance()->start([folders] { sweepSaveLeftovers(folders); });
}

} // namespace

int ParvelApp::run(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    QApplication::setApplicationName(QStringLiteral("Parvel"));
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Answered without a display, a running instance or anything else.
    if (const auto information = informationAsked(arguments, appVersion())) {
        std::fputs(qPrintable(*information), stdout);
        return 0;
    }
    QStringList warnings;
    const LaunchRequest request = parseLaunchArguments(arguments, QDir::currentPath(), &warnings);
    for (const QString& warning : std::as_const(warnings))
        std::fprintf(stderr, "%s\n", qPrintable(warning));

    // A later start hands its request over and leaves, before it touches the display.
    QString folder;
    try {
        folder = AppPaths::privateTempDir();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    SingleInstance instance(folder);
    bool primary = false;
    if (!folder.isEmpty()) {
        switch (instance.start(request.toJson())) {
        case SingleInstance::Role::Forwarded:
            return 0;
        case SingleInstance::Role::Failed:
            // The running instance keeps its socket; this one runs beside it, unreachable.
            std::fprintf(stderr, "Parvel could not reach its running instance; starting anew.\n");
            break;
        case SingleInstance::Role::Primary:
            primary = true;
            break;
        }
    }
    // The one instance: whatever an earlier run left in the temporary folder (a crash, a kill)
    // is nobody's any more.
    if (primary)
        AppPaths::sweepPrivateTempDir(SingleInstance::ownFileNames());

    // A single file asked for at launch is read while the program gets ready for it.
    if (request.verb == LaunchRequest::Verb::Open && request.files.size() == 1 && !request.hidden) {
        DocumentController::readAhead(request.files.front());
        // Its first page comes before the sidebar's thumbnails.
        ThumbCache::holdRenders();
    }

    // Reading the system's font configuration is most of what the font database takes to start,
    // and needs no application object: it is read beside the application's own start.
    std::future<void> fontConfiguration = std::async(std::launch::async, [] { FcInit(); });
    QApplication app(argc, argv);
    // The first text measured waits for the font database to be read and the interface font to
    // be matched; that is done here on a thread of its own while the settings, the parts and the
    // document are made ready, so the window's first measurement finds it done. So is loading
    // the locale's time formats, which the save pill's first label waits for otherwise. (Made
    // after `app`, the thread is joined before `app` goes.)
    std::jthread fonts([&fontConfiguration] {
        prepareSaveTimeFormats();
        fontConfiguration.wait();
        for (const QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::Bold})
            QFontMetrics(systemFont(13, weight)).horizontalAdvance(QStringLiteral("Parvel"));
    });
    // The shell decides, from whether the panel icon is there to come back by.
    QApplication::setQuitOnLastWindowClosed(false);
    if (primary)
        instance.listen();
    Settings& settings = Settings::shared();
    registerLaunchDefaults(settings);
    installAccount(cloudEnvironmentOfThisBuild());
    installToolEngine();
    installInspector();
    installSavedSignatures();
    installStamps();
    Tour::install(settings);
    installSidebar();
    CertificateSignSheet::install([](const QString& path) { showInFolder(path); });
    OutlineList::setMakeFromHeadings([](DocState& state) {
        bookmarksFromHeadings(&state); // not awaited: it reports its own outcome
    });
    installToolScreens(settings);
    installAssistant({&DocumentView::pageViewAround});
    QApplication::setStyle(new ToolTipDelayStyle);
    ColorScheme::shared().applyToApplication();
    // What widgets coloured when they were made turns with the appearance too.
    QObject::connect(&ColorScheme::shared(), &ColorScheme::appearanceChanged, qApp,
                     [](Appearance appearance) { recolourWidgets(appearance); });

    ShellServices shell(settings);
    PDFAppDelegate& delegate = shell.delegate();
    {
        PageUtilityHooks utilities;
        utilities.openUntitledCopy = [&shell](const QString& path, const QString& name) {
            shell.controller().openCopy(path, name);
        };
        utilities.reveal = [](const QString& path) { showInFolder(path); };
        installPageUtilities(std::move(utilities));
    }
    QObject::connect(&instance, &SingleInstance::messageReceived, &shell,
                     [&delegate, &shell](const QByteArray& json) {
        if (const auto later = LaunchRequest::fromJson(json)) {
            if (!later->hidden)
                shell.personArrived();
            delegate.handle(*later);
        }
    });
    // Logging out ends the program without a quit. Where the desktop lets it ask, it asks as a
    // quit would (Cancel stops the logout); otherwise it keeps everything for the next start.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &shell, [&shell](QSessionManager& manager) {
        if (manager.allowsInteraction()) {
            const bool closed = shell.closeEverything();
            manager.release();
            if (!closed)
                manager.cancel();
            return;
        }
        shell.keepForNextStart();
    });
    // Told to end (the desktop's SIGTERM, Ctrl+C, a closed terminal): a quit without questions,
    // after which the instance's socket goes with `instance`.
    QuitSignals quitSignals;
    // Pages still being drawn or read (a hostile one takes as long as its limits allow) stop
    // once the editors' input and the text engine's edits are in the documents, before they are
    // written: the windows' workers are waited for as the windows go.
    QObject::connect(&quitSignals, &QuitSignals::received, &shell,
                     [&shell] { shell.quitWithoutAsking(&pdf::stopAllPageWork); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { pdf::stopAllPageWork(); });
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &shell, [&shell] {
        // Looked at once the closing is done: a window that replaces the closed one (a document
        // opened from the welcome window) is up by then.
        QTimer::singleShot(0, &shell, &ShellServices::lastWindowClosed);
    });

    installSystem(settings, {[&delegate](const QString& file) { delegate.openDocuments({file}); },
                             [&shell] { return shell.menuBarExtra(); }, &shell});
    installToolResults({[&delegate](const QString& file) { delegate.openDocuments({file}); },
                        [](const QStringList& files) { showInFolder(files); }});
    installSignRequests([&delegate](const QString& file) { delegate.openDocuments({file}); });
    installShareLinks();
    {
        // The phone inbox opens what the person clicks like any other document, beeps when a
        // phone file can't be fetched, and is where the details' pull and the signatures' sync
        // follow the program's start and activation.
        PhoneInbox::Hooks inbox;
        inbox.open = [&delegate](const QString& path) { delegate.openDocuments({path}); };
        inbox.beep = [] { QApplication::beep(); };
        inbox.pullMyDetails = [] { return MyDetailsSync::shared().pullMyDetails(); };
        inbox.syncSignatures = [] { SignatureStore::shared().sync(); };
        PhoneInbox::install(std::move(inbox));
    }
    TranslateSheet::install([&delegate](const QString& file) { delegate.openDocuments({file}); });
    installSending({[&shell](const DocState& state) { return state.nsDocument(shell.controller()); },
                    [&delegate](const QString& file) { delegate.openDocuments({file}); },
                    [](const QString& path) { showInFolder(path); }});
    shell.setLaunchedHidden(request.hidden);
    delegate.applicationDidFinishLaunching(request.hidden);
    delegate.handle(request);
    // The panel icon, and the welcome window beside a document asked for at launch, come once
    // that document's first page is on screen.
    const bool welcome = !request.hidden && request.verb != LaunchRequest::Verb::NewTab;
    // Network work the launch started (the update check) waits for the page itself, unless the
    // page is very slow or never comes.
    shell.afterFirstPage([&shell] { shell.launchSettled(); }, 15000);
    shell.afterFirstPage([&shell, welcome] {
        // Each piece is a step of its own, in this order: the window thread answers the person
        // in between (together they took it a tenth of a second and more).
        const auto then = [&shell](std::function<void()> step) {
            QTimer::singleShot(0, &shell, std::move(step));
        };
        // The account's credentials: a desktop's secret store can take long to answer, and on a
        // thread of its own its work still competed with the first page's.
        PDFAccount::shared().session().readKeyring();
        DocumentController::dropReadAhead();
        ThumbCache::releaseRenders();
        then([] {
            const QIcon icon = appIcon();
            DocSidebar::setAppIcon(icon);
            MCPHost::shared().icon = icon;
        });
        then([] { sweepLeftoversOfKilledSaves(); });
        then([&shell] { shell.menuBarExtra(); });
        if (!welcome)
            return;
        // The welcome window is made in one step and shown in the next.
        then([&shell] { shell.welcomeWindow(); });
        then([&shell] {
            // The choice for several PDFs opened at launch stays in front of the welcome window.
            DropChoiceView* choice = shell.dropChoice();
            const bool choosing = choice && choice->isVisible();
            if (shell.windows().allViews().isEmpty() && !choosing)
                shell.showWelcome();
            else
                shell.showWelcomeBehind();
            if (choosing)
                choice->raise();
        });
    });
    traceFirstPage(shell, clock);
    return app.exec();
}

} // namespace parvel
