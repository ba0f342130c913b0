// A stand-in for the desktop's notification service (org.freedesktop.Notifications) on the session
// bus, for tests and for trying the program without a desktop. Every Notify call is printed as one
// JSON line on standard output; lines on standard input act as the person:
//
//   invoke <id> <action>   the person clicked (ActionInvoked)
//   close <id>             the notification went away (NotificationClosed, reason 2)
//
// "ready" is printed once the name is owned. --no-markup leaves "body-markup" out of the
// capabilities.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

// Names both the bus name to own and the interface that incoming calls must carry, and the signals
// sent back use it as their interface.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Flushes after each object, because standard output on a pipe is buffered in blocks and a waiting
// reader would otherwise not see the line yet.
void printLine(const QJsonObject& object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Dispatches calls by member name itself. Where handleMessage returns false, for another interface
// or an unlisted member, QtDBus answers the caller with an error.
class FakeService : public QDBusVirtualObject {
public:
    explicit FakeService(bool markup) : m_markup(markup) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override
    {
        if (message.interface() != kService)
            return false;
        const QString member = message.member();
        if (member == QLatin1String("GetCapabilities")) {
            QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
            if (m_markup)
                capabilities << QStringLiteral("body-markup");
            // Wrapped in one QVariant, the list travels as a single string-array argument, while
            // the braces in the next reply make four separate strings.
            bus.send(message.createReply(QVariant(capabilities)));
            return true;
        }
        if (member == QLatin1String("GetServerInformation")) {
            bus.send(message.createReply({QStringLiteral("fake"), QStringLiteral("parvel-tests"),
                                          QStringLiteral("1"), QStringLiteral("1.2")}));
            return true;
        }
        // Only acknowledged: NotificationClosed is sent for a "close" line on standard input, not
        // for this call.
        if (member == QLatin1String("CloseNotification")) {
            bus.send(message.createReply());
            return true;
        }
        if (member != QLatin1String("Notify"))
            return false;
        const QVariantList args = message.arguments();
        // The fixed indexes below, up to args[7], rely on this check.
        if (args.size() != 8) {
            bus.send(
                message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("8 arguments")));
            return true;
        }
        QVariantMap hints;
        // A D-Bus dictionary arrives still marshalled as a QDBusArgument and has to be streamed
        // out, unlike the plain string array in args[5].
        args[6].value<QDBusArgument>() >> hints;
        QJsonObject hintsJson;
        for (auto it = hints.cbegin(); it != hints.cend(); ++it)
            hintsJson.insert(it.key(), QJsonValue::fromVariant(it.value()));
        const uint replaces = args[1].toUInt();
        // A non-zero id is kept, so the notification is replaced; zero takes the next number. Two
        // new ones get 1 and 2, and replacing 1 leaves the counter at 2.
        const uint id = replaces != 0 ? replaces : ++m_lastId;
        printLine({{"call", "Notify"},
                   {"id", qint64(id)},
                   {"app", args[0].toString()},
                   {"replaces", qint64(replaces)},
                   {"icon", args[2].toString()},
                   {"summary", args[3].toString()},
                   {"body", args[4].toString()},
                   {"actions", QJsonArray::fromStringList(args[5].toStringList())},
                   {"hints", hintsJson},
                   {"timeout", args[7].toInt()}});
        bus.send(message.createReply(QVariant::fromValue(id)));
        return true;
    }

private:
    bool m_markup;
    uint m_lastId = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool markup = !app.arguments().contains(QStringLiteral("--no-markup"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeService service(markup);
    // The object is registered before the name, so a client that sees the name appear already
    // finds something answering at the path.
    if (!bus.registerVirtualObject(kPath, &service) || !bus.registerService(kService)) {
        std::fprintf(stderr, "no session bus, or the name is taken\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    // Input is watched from the event loop that also serves the bus, so a wait for a line never
    // holds up a Notify call.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        // One read may bring part of a line or several lines. "invoke 1 op" followed by "en\n"
        // stays in pending until the newline completes it.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means end of input, so closing the pipe is how a test ends this process.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QStringList words =
                QString::fromUtf8(pending.left(end)).split(u' ', Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            if (words.size() == 3 && words[0] == QLatin1String("invoke")) {
                QDBusMessage signal =
                    QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
                // The id goes out as an unsigned number and the action as text, the argument types
                // of ActionInvoked.
                signal << words[1].toUInt() << words[2];
                bus.send(signal);
            } else if (words.size() == 2 && words[0] == QLatin1String("close")) {
                QDBusMessage signal = QDBusMessage::createSignal(
                    kPath, kService, QStringLiteral("NotificationClosed"));
                signal << words[1].toUInt() << 2u;
                bus.send(signal);
            }
            // Printed after the signal is sent, and also for lines that matched no command, so a
            // test can wait for it. Repeated spaces come back as one.
            printLine({{"call", "done"}, {"line", words.join(u' ')}});
        }
    });
    return app.exec();
}
