/*
 * All notifications travel over one signal, and each observer's lambda picks out its own name. A
 * post made on the hub's thread emits before it returns; one from another thread is queued there
 * with copies of its arguments.
 */
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

namespace parvel {

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter* instance = [] {
        auto* center = new NotificationCenter;
        // The first call may come from a worker thread, so the hub moves to the application's
        // thread, which post compares against.
        if (QCoreApplication::instance())
            center->moveToThread(QCoreApplication::instance()->thread());
        return center;
    }();
    return *instance;
}

void NotificationCenter::post(const QString& name, const QVariantMap& info)
{
    if (QThread::currentThread() == thread()) {
        emit posted(name, info);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, name, info] { emit posted(name, info); }, Qt::QueuedConnection);
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, const QObject* context,
                                                    std::function<void(const QVariantMap&)> fn)
{
    return connect(this, &NotificationCenter::posted, context,
                   [name, fn = std::move(fn)](const QString& n, const QVariantMap& info) {
                       if (n == name)
                           fn(info);
                   });
}

} // namespace parvel
