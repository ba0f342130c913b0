/*
 * Asks the desktop's file manager over D-Bus to select files, without waiting for the answer. If
 * the bus is missing or the call fails, the folder is opened instead.
 */
#include "platform/ShowInFolder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace parvel {

void showInFolder(const QString& path)
{
    showInFolder(QStringList{path});
}

void showInFolder(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // The fallback opens one folder only, that of the first path, even when the paths lie in
    // several.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    for (const QString& path : paths)
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    // The second argument of ShowItems is a startup id, left empty here.
    call << uris << QString();
    // An error, including no reply within 3000 ms, reaches the handler below.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* w) {
                         if (w->isError())
                             QDesktopServices::openUrl(folder);
                         // The watcher has no parent, so it must free itself, and deferred because
                         // its own signal is still running.
                         w->deleteLater();
                     });
}

} // namespace parvel
