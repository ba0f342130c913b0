#include "platform/ScreenCapture.h"

#include "platform/AppPaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <qcorodbuspendingcall.h>
#include <qcoroprocess.h>
#include <qcorosignal.h>

#include <chrono>
#include <memory>

namespace parvel::ScreenCapture {
namespace {

Capturer& capturer()
{
    static Capturer installed;
    return installed;
}

// A person choosing an area may take a while; one who walked away ends the wait.
constexpr std::chrono::minutes kLongestChoice{10};

// Receives the portal's answer to one request.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void response(uint code, const QVariantMap& results)
    {
        emit done(code == 0 ? results.value(QStringLiteral("uri")).toString() : QString());
    }

signals:
    void done(const QString& uri);
};

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

// The portal's interactive screenshot; the picture's file, or an empty one when cancelled.
// None when there is no portal to ask.
QCoro::Task<std::optional<QString>> portalScreenshot()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    const QString token =
        QStringLiteral("parvel") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // The request's object path is known before the call, so the answer can't come unheard.
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString requestPath =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    auto request = std::make_unique<PortalRequest>();
    bus.connect(kPortal, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), request.get(), SLOT(response(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortal, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token},
                                     {QStringLiteral("interactive"), true},
                                     {QStringLiteral("modal"), true}};
    QDBusPendingCall pending = bus.asyncCall(call);
    co_await pending;
    if (pending.isError()) {
        bus.disconnect(kPortal, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), request.get(),
                       SLOT(response(uint, QVariantMap)));
        co_return std::nullopt;
    }
    PortalRequest* waiting = request.get();
    auto answer = qCoro(waiting, &PortalRequest::done, kLongestChoice);
    const std::optional<QString> uri = co_await answer;
    bus.disconnect(kPortal, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), request.get(), SLOT(response(uint, QVariantMap)));
    if (!uri || uri->isEmpty())
        co_return QString();
    co_return QUrl(*uri).toLocalFile();
}

struct Tool {
    const char* program;
    QStringList arguments; // "%1" stands for the target file
};

// The capture programs, in the order they are tried: each lets the person pick an area.
const QList<Tool>& tools()
{
    static const QList<Tool> list{
        {"gnome-screenshot", {"-a", "-f", "%1"}},
        {"spectacle", {"-b", "-n", "-r", "-o", "%1"}},
        {"xfce4-screenshooter", {"-r", "-s", "%1"}},
        {"scrot", {"-s", "%1"}},
        {"maim", {"-s", "%1"}},
        {"import", {"%1"}},
    };
    return list;
}

// Runs the first installed capture program; false when none is installed or it can't start.
QCoro::Task<bool> toolScreenshot(QString target)
{
    for (const Tool& tool : tools()) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool.program));
        if (program.isEmpty())
            continue;
        QStringList arguments;
        for (const QString& argument : tool.arguments)
            arguments << (argument == QLatin1String("%1") ? target : argument);
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        auto starting = qCoro(process).start();
        const bool started = co_await starting;
        if (!started)
            co_return false;
        auto ending = qCoro(process).waitForFinished(
            std::chrono::duration_cast<std::chrono::milliseconds>(kLongestChoice));
        // The exit status says nothing useful: a cancel is told by the file being absent.
        const bool ended = co_await ending;
        if (!ended)
            process.kill();
        co_return true;
    }
    co_return false;
}

} // namespace

QString newCapturePath()
{
    QString folder;
    try {
        folder = AppPaths::privateTempDir();
    } catch (const std::exception&) {
        return {};
    }
    return folder + QStringLiteral("/Parvel-shot-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).left(6) + QStringLiteral(".png");
}

void setCapturer(Capturer capturer_)
{
    capturer() = std::move(capturer_);
}

QCoro::Task<Shot> captureScreenshot()
{
    const QString target = newCapturePath();
    if (target.isEmpty())
        co_return Shot{};
    if (const Capturer& fake = capturer()) {
        fake(target);
        co_return Shot{QFile::exists(target) ? target : QString()};
    }
    auto asking = portalScreenshot();
    const std::optional<QString> fromPortal = co_await asking;
    if (fromPortal) {
        // The portal keeps its own file where the desktop puts screenshots; ours is a copy.
        if (fromPortal->isEmpty() || !QFile::copy(*fromPortal, target))
            co_return Shot{};
        co_return Shot{target};
    }
    auto running = toolScreenshot(target);
    const bool ran = co_await running;
    if (!ran)
        co_return Shot{QString(), true};
    co_return Shot{QFile::exists(target) ? target : QString()};
}

} // namespace parvel::ScreenCapture

#include "ScreenCapture.moc"
