#include "engine/LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace parvel {

void showLauncherCount(int count)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A broadcast signal: launchers that know the desktop entry pick it up, nobody answers.
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/parvel/Parvel"), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"));
    signal << QStringLiteral("application://parvel.desktop")
           << QVariantMap{{QStringLiteral("count"), qint64(count)},
                          {QStringLiteral("count-visible"), count > 0},
                          {QStringLiteral("urgent"), true}};
    bus.send(signal);
}

} // namespace parvel
