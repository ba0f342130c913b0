#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace parvel {

// Names of the program's own notifications.
namespace Notification {
inline const QString Tour = QStringLiteral("ParvelTour");
inline const QString StampsChanged = QStringLiteral("ParvelStampsChanged");
inline const QString RecentChanged = QStringLiteral("ParvelRecentChanged");
inline const QString SignRequestsChanged = QStringLiteral("ParvelSignRequestsChanged");
} // namespace Notification

// A process-wide hub for named notifications. Posting from another thread delivers on the
// main thread.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& shared();

    void post(const QString& name, const QVariantMap& info = {});

    // Calls fn for every post of `name` while `context` lives.
    QMetaObject::Connection observe(const QString& name, const QObject* context,
                                    std::function<void(const QVariantMap&)> fn);

signals:
    void posted(const QString& name, const QVariantMap& info);
};

} // namespace parvel
