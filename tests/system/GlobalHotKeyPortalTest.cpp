/*
 * Registers the global hot key against a fake desktop portal on a private session bus and follows
 * the sessions that this opens and closes. The work happens in a child process, which starts the
 * bus, publishes its address in the environment, puts the portal on it and only then touches the
 * hot key. Calls arrive in handleMessage() on the portal's thread and change its state under a
 * mutex, while the test polls copies of that state from the main thread. In the other direction,
 * activate() sends the signal that should end in a new tab.
 */
#include "system/AppHooks.h"
#include "platform/GlobalHotKey.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstdlib>

using namespace parvel;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// A desktop portal that offers global shortcuts: it answers every request at once, and keeps the
// sessions it opened and what was bound in each.
class FakePortal : public QDBusVirtualObject {
public:
    // The sessions are known by their object paths. The id and trigger are those of the latest
    // binding, whichever session it was made for.
    struct State {
        QStringList openSessions;
        QStringList closedSessions;
        QString boundId;
        QString boundTrigger;
    };

    explicit FakePortal(QDBusConnection connection) : m_connection(connection) {}

    // Returns a copy made under the lock, so the test can read it while the portal's thread goes
    // on.
    State state()
    {
        QMutexLocker lock(&m_mutex);
        return m_state;
    }

    // The desktop saw the shortcut's keys in `session`.
    void activate(const QString& session, const QString& id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface,
                                                         QStringLiteral("Activated"));
        // The argument types form the signal's D-Bus signature, so the zero has to be a 64-bit
        // unsigned number and the path an object path, not a string.
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0)
               << QVariantMap();
        m_connection.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    // Runs on the portal's thread. True means the call was answered here; false leaves it to Qt,
    // which replies with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        // Any call on the properties interface gets 1, whichever property it names. This and Close
        // have to be dealt with before args.last() below, which needs at least one argument.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            return true;
        }
        if (member == QLatin1String("Close")) {
            QMutexLocker lock(&m_mutex);
            // Close is called on the session's own object, so the message's path is the session to
            // drop.
            m_state.openSessions.removeAll(message.path());
            m_state.closedSessions << message.path();
            connection.send(message.createReply());
            return true;
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        // The portal convention builds the request's path from the caller's bus name without its
        // colon and with underscores for dots, so ":1.42" becomes "1_42". The caller can thus work
        // out the path and listen there before it calls.
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        QVariantMap results;
        if (member == QLatin1String("CreateSession")) {
            const QString session = "/org/freedesktop/portal/desktop/session/" + sender + "/" +
                                    options.value(QStringLiteral("session_handle_token")).toString();
            QMutexLocker lock(&m_mutex);
            m_state.openSessions << session;
            results.insert(QStringLiteral("session_handle"), session);
        } else if (member == QLatin1String("BindShortcuts")) {
            // Has to be const: on a non-const QDBusArgument, beginStructure() and endStructure()
            // would choose the overloads for writing.
            const QDBusArgument list = args.at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap properties;
                list.beginStructure();
                list >> id >> properties;
                list.endStructure();
                QMutexLocker lock(&m_mutex);
                m_state.boundId = id;
                m_state.boundTrigger = properties.value(QStringLiteral("preferred_trigger")).toString();
            }
            list.endArray();
        } else {
            return false;
        }
        // The reply carries only the request's path; the outcome follows as a Response signal on
        // that path, where code 0 means success.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << uint(0) << results;
        connection.send(response);
        return true;
    }

private:
    QDBusConnection m_connection;
    // Guards m_state, which the portal's thread writes and the test's thread reads.
    QMutex m_mutex;
    State m_state;
};

} // namespace

// Through the desktop portal: two registrations leave one open session with the one shortcut
// (Ctrl+Alt+P preferred); its activation opens a new tab, a closed session's does nothing, and
// switched off no session stays open.
void twoRegistrationsThroughThePortal()
{
    QProcess bus;
    // With --nofork the daemon stays this process's child, so the kill at the end reaches it.
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1")});
    // A skip isn't a failure: the child still exits with 0 and the outer test passes.
    if (!bus.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-daemon";
    while (!bus.canReadLine())
        ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine().trimmed());
    // Must be set before the first use of the session bus, since Qt connects to it once and keeps
    // that connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    // The portal answers from a thread of its own, as another program would.
    QThread thread;
    thread.start();
    // A connection apart from the default session bus, so the portal and the hot key meet on the
    // bus as two separate clients.
    QDBusConnection portalBus = QDBusConnection::connectToBus(address, QStringLiteral("fakePortal"));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    FakePortal portal(portalBus);
    ASSERT_TRUE(portalBus.registerVirtualObject(portalPath, &portal, QDBusConnection::SubPath));
    // Qt delivers the calls in the object's thread, so the portal can answer even while the main
    // thread is blocked waiting for it.
    portal.moveToThread(&thread);

    Settings settings(test::homeDir() + "/portal.conf");
    int newTabs = 0;
    ASSERT_TRUE(GlobalHotKey::isAvailable());
    AppHooks::registerGlobalHotKey(settings, [&] { ++newTabs; });
    AppHooks::registerGlobalHotKey(settings, [&] { ++newTabs; });
    // The second registration doesn't wait for the first to finish, so the test waits until one
    // session is closed, one is open and a shortcut is bound.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const FakePortal::State s = portal.state();
        return s.openSessions.size() == 1 && s.closedSessions.size() == 1 && !s.boundId.isEmpty();
    }));
    FakePortal::State state = portal.state();
    EXPECT_EQ(state.boundTrigger, "CTRL+ALT+p");

    portal.activate(state.openSessions.first(), state.boundId);
    EXPECT_TRUE(QTest::qWaitFor([&] { return newTabs == 1; }));
    // Signals from one connection arrive in the order sent, so the two to be ignored are handled
    // before the valid one that takes the count from 1 to 2.
    portal.activate(state.closedSessions.first(), state.boundId);
    portal.activate(state.openSessions.first(), QStringLiteral("something-else"));
    portal.activate(state.openSessions.first(), state.boundId);
    EXPECT_TRUE(QTest::qWaitFor([&] { return newTabs == 2; }));

    settings.setValue("globalHotKey", false);
    AppHooks::registerGlobalHotKey(settings, {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.state().openSessions.isEmpty(); }));

    // The portal and the thread are locals: calls are cut off first, then the thread is stopped
    // and waited for, as destroying a running QThread aborts the program.
    portalBus.unregisterObject(portalPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("fakePortal"));
    thread.quit();
    thread.wait();
    bus.kill();
    bus.waitForFinished();
}

// The session bus and the hot key's way are the process's own, chosen at their first use by
// whichever test came first: the portal's case runs in a fresh run of this program.
TEST(GlobalHotKeyPortal, TwoRegistrationsLeaveOneSessionAndOffLeavesNone)
{
    // In this style the child starts the program anew; a plain fork would inherit a bus connection
    // that an earlier test had opened.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            twoRegistrationsThroughThePortal();
            std::fflush(stdout);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
