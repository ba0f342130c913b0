#include "system/InstallSystem.h"

#include "engine/Engine.h"
#include "platform/UserNotifications.h"
#include "system/DesktopEntry.h"
#include "system/Feedback.h"
#include "system/MenuBarExtra.h"
#include "system/WatchFolder.h"
#include "tools/Compressor.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace parvel {
namespace {

// The watch folder compresses only with the engine on this computer, never through a cloud job.
QCoro::Task<std::optional<QString>> compressOnThisComputer(QString path)
{
    const std::optional<Tool> tool = co_await loadSharedTools();
    if (!tool)
        co_return std::nullopt;
    Engine& engine = Engine::shared();
    engine.start();
    co_await engine.waitReady();
    if (!engine.tools().contains(tool->slug))
        co_return std::nullopt;
    try {
        const QStringList files{path};
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const std::function<void(double)> progress = [](double) {};
        const QStringList outputs =
            co_await engine.run(*tool, files, OptionValues(), id, std::nullopt, progress);
        if (!outputs.isEmpty())
            co_return outputs.first();
    } catch (const Failure&) {
    }
    co_return std::nullopt;
}

} // namespace

void installSystem(Settings& settings, SystemHooks hooks)
{
    FeedbackSheet::install();
    {
        WatchFolder::Hooks watch;
        watch.open = hooks.openDocument;
        watch.compress = compressOnThisComputer;
        // The run's folder is the caller's to remove once its output is moved.
        watch.discard = [](const QString& output) { QDir(QFileInfo(output).absolutePath()).removeRecursively(); };
        WatchFolder::install(settings, std::move(watch), hooks.owner);
    }
    // Without a notification service, notifications become messages of the panel icon.
    UserNotificationCenter& notifications = UserNotificationCenter::current();
    notifications.setFallback([panelIcon = std::move(hooks.panelIcon),
                               &notifications](const UserNotification& notification) {
        MenuBarExtra* panel = panelIcon ? panelIcon() : nullptr;
        if (!panel)
            return false;
        QObject::connect(panel, &MenuBarExtra::messageClicked, &notifications,
                         &UserNotificationCenter::fallbackClicked, Qt::UniqueConnection);
        return panel->showMessage(notification.title, notification.body);
    });
    // Run from wherever it was built or unpacked, the program is still the one the desktop
    // hands PDFs and parvel:// links to.
    DesktopEntry::installForThisProgram();
}

} // namespace parvel
