#include "platform/RecentDocuments.h"

#include "platform/LoadableModule.h"
#include "platform/recent/RecentModule.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

#include <type_traits>

namespace parvel {
namespace {

// The XML library is loaded with the module the first time the list is read or written.
template <class Function> Function* recentModule(const char* symbol)
{
    return reinterpret_cast<Function*>(loadModuleSymbol(QStringLiteral(PARVEL_RECENT_MODULE_NAME),
                                                        QStringLiteral(PARVEL_RECENT_MODULE_BUILT),
                                                        symbol));
}

// One thread for the writes, so that they land in the order they were asked for.
QThreadPool& writer()
{
    struct Writer : QThreadPool {
        Writer() { setMaxThreadCount(1); }
    };
    static Writer pool; // its end waits for the writes still asked for
    return pool;
}

} // namespace

RecentDocuments::RecentDocuments(QString xbelPath) : m_path(std::move(xbelPath)) {}

QString RecentDocuments::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/recently-used.xbel");
}

QList<QUrl> RecentDocuments::urls() const
{
    static const auto read = recentModule<std::remove_pointer_t<ParvelRecentURLsFn>>("parvel_recent_urls");
    QList<QUrl> out;
    if (read)
        read(
            m_path.toUtf8().constData(),
            [](void* context, const char* url) {
                static_cast<QList<QUrl>*>(context)->append(QUrl::fromEncoded(QByteArray(url)));
            },
            &out);
    return out;
}

bool RecentDocuments::note(const QUrl& url, const QString& mimeType)
{
    static const auto write = recentModule<std::remove_pointer_t<ParvelRecentNoteFn>>("parvel_recent_note");
    return write && write(m_path.toUtf8().constData(), url.toEncoded().constData(),
                          mimeType.toUtf8().constData()) == 1;
}

void RecentDocuments::noteAside(const QUrl& url, QObject* context, std::function<void()> written)
{
    writer().start([path = m_path, url, context = QPointer<QObject>(context),
                    written = std::move(written)] {
        RecentDocuments(path).note(url);
        // The context is looked at on its own thread, where it may go.
        if (written && QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [context, written] {
                    if (context)
                        written();
                },
                Qt::QueuedConnection);
    });
}

} // namespace parvel
