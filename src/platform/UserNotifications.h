#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>

namespace parvel {

// One notification for the person, shown at once.
struct UserNotification {
    QString identifier; // a later notification with the same identifier replaces this one
    QString title;
    QString body;         // plain text
    QVariantMap userInfo; // handed back when the person clicks the notification
};

// The desktop's notifications (the freedesktop notification service on the session bus). The
// desktop asks no permission: a notification is shown when the service is there, and otherwise
// goes to the fallback (a message of the panel icon), when one is set. A click on a notification
// comes back as didReceiveResponse with its user info. Main thread.
class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");

    // The center on the session bus.
    static UserNotificationCenter& current();

    explicit UserNotificationCenter(QDBusConnection bus, QObject* parent = nullptr);

    // Shows a notification some other way when no service is there; true when it was shown.
    void setFallback(std::function<bool(const UserNotification&)> fallback);
    // The person clicked the last notification the fallback showed.
    void fallbackClicked();

    // Notifications are shown in the order they are added.
    void add(UserNotification notification);

signals:
    void didReceiveResponse(const QVariantMap& userInfo);
    // The notification went to the service (true) or to the fallback (false); for tests and logs.
    void delivered(const QString& identifier, bool byService);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    QCoro::Task<void> postQueued();
    QCoro::Task<bool> serviceAvailable();
    QCoro::Task<bool> post(const UserNotification& notification);
    void forget(uint id);

    QDBusConnection m_bus;
    std::function<bool(const UserNotification&)> m_fallback;
    std::deque<UserNotification> m_queue;
    bool m_posting = false;
    QHash<uint, QVariantMap> m_infoById;
    QHash<QString, uint> m_idByIdentifier;
    std::deque<uint> m_order; // ids oldest first, so the maps stay small
    QVariantMap m_fallbackInfo;
};

} // namespace parvel
