/*
 * Posts notifications one at a time to the desktop's notification service over D-Bus, and hands
 * each to a fallback when the service is absent or refuses it. add() queues a notification and
 * starts a coroutine unless one is already running; that coroutine asks whether the service can be
 * reached, posts, and reports what came of it. The ids the service gives are kept in two maps, one
 * leading from a click back to the notification's data, the other letting a repeated identifier
 * replace what it showed before.
 */
#include "platform/UserNotifications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>

namespace parvel {
namespace {

// The service's interface bears the same name as the service.
const QString kInterface = UserNotificationCenter::service;
// The desktop file the program is installed with: the desktop shows its name and icon, and
// groups the program's notifications under it.
const QString kDesktopEntry = QStringLiteral("parvel");
// Ids remembered for clicks; the service forgets older notifications long before this.
constexpr std::size_t kRemembered = 200;

} // namespace

// Made at the first call and held by pointer, so that no destructor runs for it at program exit.
UserNotificationCenter& UserNotificationCenter::current()
{
    static UserNotificationCenter* center =
        new UserNotificationCenter(QDBusConnection::sessionBus());
    return *center;
}

UserNotificationCenter::UserNotificationCenter(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // Without a bus there are no signals to listen for; serviceAvailable() then answers false and
    // notifications go to the fallback.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(service, path, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

void UserNotificationCenter::setFallback(std::function<bool(const UserNotification&)> fallback)
{
    m_fallback = std::move(fallback);
}

// The fallback reports a click without saying on what, so the answer carries the data of the last
// notification it accepted. Nothing is emitted if that data is empty.
void UserNotificationCenter::fallbackClicked()
{
    if (!m_fallbackInfo.isEmpty())
        emit didReceiveResponse(m_fallbackInfo);
}

void UserNotificationCenter::add(UserNotification notification)
{
    m_queue.push_back(std::move(notification));
    if (!m_posting)
        postQueued();
}

QCoro::Task<void> UserNotificationCenter::postQueued()
{
    QPointer<UserNotificationCenter> self(this);
    // Set before the first wait, so that an add() arriving during one only queues and does not
    // start a second loop.
    m_posting = true;
    while (!m_queue.empty()) {
        const UserNotification next = std::move(m_queue.front());
        m_queue.pop_front();
        bool shown = false;
        if (co_await serviceAvailable()) {
            if (!self)
                co_return;
            shown = co_await post(next);
            if (!self)
                co_return;
        }
        // The flag tells who showed it: true for the service, false for the fallback. When neither
        // did, no signal is emitted.
        if (shown) {
            emit delivered(next.identifier, true);
        } else if (m_fallback && m_fallback(next)) {
            m_fallbackInfo = next.userInfo;
            emit delivered(next.identifier, false);
        }
    }
    // No wait lies between finding the queue empty and this line, so no notification can slip in
    // and be left behind.
    m_posting = false;
}

QCoro::Task<bool> UserNotificationCenter::serviceAvailable()
{
    if (!m_bus.isConnected())
        co_return false;
    // A service that runs now, or one the bus starts on the first call.
    const QString busService = QStringLiteral("org.freedesktop.DBus");
    const QString busPath = QStringLiteral("/org/freedesktop/DBus");
    QDBusMessage ask = QDBusMessage::createMethodCall(busService, busPath, busService,
                                                      QStringLiteral("NameHasOwner"));
    ask << service;
    const QDBusPendingCall owned = m_bus.asyncCall(ask);
    const QDBusMessage reply = co_await owned;
    // An error reply, or one without arguments, counts as no owner, and the question of whether
    // the bus could start the service follows.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool())
        co_return true;
    const QDBusMessage list = QDBusMessage::createMethodCall(
        busService, busPath, busService, QStringLiteral("ListActivatableNames"));
    const QDBusPendingCall listed = m_bus.asyncCall(list);
    const QDBusMessage names = co_await listed;
    co_return names.type() ==
        QDBusMessage::ReplyMessage&& names.arguments().value(0).toStringList().contains(service);
}

// Gives true only once the service has answered with an id. Each reply is waited for without
// blocking, so the object may be gone when it comes; `self` is tested before any member is used
// again.
QCoro::Task<bool> UserNotificationCenter::post(const UserNotification& notification)
{
    QPointer<UserNotificationCenter> self(this);
    const QDBusPendingCall askCapabilities = m_bus.asyncCall(QDBusMessage::createMethodCall(
        service, path, kInterface, QStringLiteral("GetCapabilities")));
    const QDBusMessage capabilities = co_await askCapabilities;
    if (!self || capabilities.type() != QDBusMessage::ReplyMessage)
        co_return false;
    // A service that reads markup in bodies would take "<" or "&" in a file name as markup; one
    // that doesn't shows the text as it is.
    const bool markup =
        capabilities.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    const QString body = markup ? notification.body.toHtmlEscaped() : notification.body;

    QDBusMessage notify =
        QDBusMessage::createMethodCall(service, path, kInterface, QStringLiteral("Notify"));
    // Actions go in pairs of key and label. "default" is the key for a click on the notification
    // itself, and the one onActionInvoked() listens for.
    const QStringList actions{QStringLiteral("default"),
                              QCoreApplication::translate("UserNotifications", "Open")};
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry}};
    // An identifier not yet known gives 0, which asks for a new notification; a known one gives
    // its id, which the service replaces. The final -1 leaves the display time to the service.
    notify << QCoreApplication::applicationName() << m_idByIdentifier.value(notification.identifier)
           << kDesktopEntry << notification.title << body << actions << hints << int(-1);
    const QDBusPendingCall sent = m_bus.asyncCall(notify);
    const QDBusMessage reply = co_await sent;
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const uint id = reply.arguments().constFirst().toUInt();
    m_infoById.insert(id, notification.userInfo);
    m_idByIdentifier.insert(notification.identifier, id);
    m_order.push_back(id);
    while (m_order.size() > kRemembered) {
        const uint oldest = m_order.front();
        m_order.pop_front();
        forget(oldest);
    }
    co_return true;
}

// The second map is keyed by identifier, so finding an id means going through it all; erase()
// gives the next position, hence no step of its own there.
void UserNotificationCenter::forget(uint id)
{
    m_infoById.remove(id);
    for (auto it = m_idByIdentifier.begin(); it != m_idByIdentifier.end();) {
        if (it.value() == id)
            it = m_idByIdentifier.erase(it);
        else
            ++it;
    }
}

// The signal can also concern other programs' notifications; an id that isn't in the map is
// ignored.
void UserNotificationCenter::onActionInvoked(uint id, const QString& action)
{
    if (action != QLatin1String("default"))
        return;
    const auto found = m_infoById.constFind(id);
    if (found != m_infoById.cend())
        emit didReceiveResponse(found.value());
}

// Posting the same identifier after this sends 0 again and so shows a new notification.
void UserNotificationCenter::onNotificationClosed(uint id, uint)
{
    // Kept for a click that arrives after the close (some services close first); the id
    // is no longer worth replacing.
    for (auto it = m_idByIdentifier.begin(); it != m_idByIdentifier.end();) {
        if (it.value() == id)
            it = m_idByIdentifier.erase(it);
        else
            ++it;
    }
}

} // namespace parvel
