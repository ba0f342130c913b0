/*
 * Tests the bridge that carries MCP messages between an AI app's standard streams and Parvel's
 * Unix socket, from its small helpers up to the real executable. Fixture tests give the bridge one
 * pipe per stream, run it on a second thread, and work the far ends of those pipes, while a fake
 * server on the socket plays the application where one should answer. Closing the input pipe is
 * what lets the bridge finish, so tests do that before collecting its exit code. Where output is
 * read to its end, the test's own write end is closed after the bridge has returned.
 */
#include "mcp/MCPBridge.h"
#include "platform/SystemUser.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace parvel {
namespace {

using namespace std::chrono_literals;

// A stand-in for the application's MCP listener: accepts one connection on a Unix socket and
// hands it to `serve` on its own thread.
class FakeServer {
public:
    // Binding and listening happen before the thread starts, so a client can connect as soon as
    // the constructor returns and waits in the backlog until it is accepted. `serve` runs on the
    // server's thread, so whatever it captures by reference must outlive this object.
    FakeServer(const QString& path, std::function<void(int)> serve) : m_path(path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        // The zeroed address supplies the terminator, so the encoded path has to be shorter than
        // sun_path, which holds 108 bytes on Linux.
        std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
        ::unlink(bytes.constData());
        // Kept as a result for the test to assert, because a gtest ASSERT can't be used inside a
        // constructor.
        m_listening =
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 8) == 0;
        m_thread = std::thread([this, serve = std::move(serve)] {
            // The limit of 10 s ends the thread when no client comes, so a bridge that fails to
            // connect can't hang the test run.
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            // Set before `serve` runs, so even a handler that returns at once leaves a trace. It
            // is atomic because the test reads it from another thread.
            m_accepted = true;
            serve(fd);
            ::close(fd);
        });
    }
    // The order matters: the shutdown wakes a thread still waiting for a client, and the join
    // comes before the close so that the thread can't touch a descriptor number already closed and
    // reused. The join also waits for a running `serve` to return.
    ~FakeServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_path).constData());
    }
    bool listening() const { return m_listening; }
    bool accepted() const { return m_accepted; }

private:
    QString m_path;
    int m_listener = -1;
    bool m_listening = false;
    std::atomic<bool> m_accepted{false};
    std::thread m_thread;
};

// Owns both ends of a pipe. The bridge runs in this same process and borrows an end by number, so
// a reader sees the end of the data once the write end is closed here. O_CLOEXEC keeps the ends
// out of child processes, which could otherwise hold a pipe open.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        // Marks the end as closed, so a second call or the destructor doesn't close a number that
        // may by then belong to another file.
        fds[0] = -1;
    }
    void closeWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    int r() const { return fds[0]; }
    int w() const { return fds[1]; }
    int fds[2] = {-1, -1};
};

// Reads until `fd` has given `count` bytes, or ends, or stays silent for 10 s.
QByteArray readBytes(int fd, qsizetype count)
{
    QByteArray out;
    char buffer[65536];
    // `count` is a threshold and not a cap: if 10 bytes are wanted and 15 are waiting, one read
    // returns all 15. A caller that needs an exact match must know that nothing more has been sent
    // yet.
    while (out.size() < count) {
        pollfd p{fd, POLLIN, 0};
        // The 10 s apply to each wait, not to the whole call. Silence, end and error look alike to
        // the caller: it gets what had arrived by then.
        if (::poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// The threshold is out of reach, so only the end of the data, an error or 10 s of silence stops
// the read.
QByteArray readUntilEnd(int fd)
{
    return readBytes(fd, std::numeric_limits<qsizetype>::max());
}

// Takes one byte at a time so that nothing after the newline is consumed; those bytes stay for the
// next reader. The newline is part of the result, and a line cut off by the end of input comes
// back without one. There is no time limit here.
QByteArray readLine(int fd)
{
    QByteArray line;
    char c;
    while (::read(fd, &c, 1) == 1) {
        line.append(c);
        if (c == '\n')
            break;
    }
    return line;
}

// A failed ASSERT leaves this helper only; the calling test is marked as failed but carries on.
void writeBytes(int fd, const QByteArray& bytes)
{
    ASSERT_TRUE(writeAllToFD(fd, bytes.constData(), static_cast<size_t>(bytes.size())));
}

class MCPBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so tests don't meet on one socket path.
        m_dir =
            test::homeDir() + QStringLiteral("/bridge-") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir().mkpath(m_dir);
        m_options.socketPath = m_dir + QStringLiteral("/mcp.sock");
        m_options.inFd = m_in.r();
        m_options.outFd = m_out.w();
        m_options.errFd = m_err.w();
        // A short interval and few attempts keep the tests without a server quick.
        m_options.retryInterval = 5ms;
        m_options.attempts = 4;
        // By default the launch fails, which leads to the unreachable mode; the counter shows how
        // often the bridge tried.
        m_options.launchApp = [this] {
            ++m_launches;
            return false;
        };
    }

    // The bridge thread reads `m_options` through `this`, so tests must finish changing them
    // before this call. The future waits for the thread when it is destroyed, so the bridge can't
    // outlive the fixture's pipes.
    std::future<int> startBridge()
    {
        return std::async(std::launch::async, [this] { return runMCPBridge(m_options); });
    }

    QString m_dir;
    Pipe m_in, m_out, m_err;
    MCPBridgeOptions m_options;
    std::atomic<int> m_launches{0};
};

// The part of the reply after the id: a test puts the opening brace, version and expected id in
// front. The newline is a separate literal because a raw string would keep the backslash and the
// letter.
const QByteArray kUnreachable =
    R"(,"error":{"code":-32000,"message":"Parvel couldn't be started. Open Parvel once, then try again."}})"
    "\n";

TEST(MCPFlag, OnlyTheExactWholeArgumentCounts)
{
    struct Case {
        std::vector<const char*> args;
        bool bridge;
    };
    // The flag counts in any position, even the first, where a program name usually stands. Case,
    // a value after "=" and longer words all make it a different argument.
    const Case cases[] = {
        {{"parvel", "--mcp"}, true},
        {{"parvel", "a.pdf", "--mcp"}, true},
        {{"--mcp"}, true},
        {{"parvel"}, false},
        {{"parvel", "--MCP"}, false},
        {{"parvel", "--mcp=1"}, false},
        {{"parvel", "--mcpx"}, false},
        {{"parvel", "mcp"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasMCPFlag(static_cast<int>(c.args.size()), c.args.data()), c.bridge)
            << c.args.back();
}

TEST(MCPUnreachable, AnswersRequestsWithTheirOwnIdAndIgnoresTheRest)
{
    struct Case {
        QByteArray line;
        QByteArray reply; // empty: no output
    };
    // The id comes back in its own JSON type: 1, "a" or null. A null id still gets an answer,
    // while a message with no id is a notification and gets none. A trailing carriage return does
    // no harm. "[1,2,3]" and "\"id\"" are valid JSON but not objects, so they stay silent like
    // broken text.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
         R"({"jsonrpc":"2.0","id":1)" + kUnreachable},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})",
         R"({"jsonrpc":"2.0","id":"a")" + kUnreachable},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":null)" + kUnreachable},
        {"{\"id\":7,\"method\":\"ping\"}\r", R"({"jsonrpc":"2.0","id":7)" + kUnreachable},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
        {"not json", {}},
        {"[1,2,3]", {}},
        {"\"id\"", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unreachableReply(c.line), c.reply) << c.line.toStdString();
}

TEST(MCPLaunch, TheApplicationGetsTheDesktopSessionsEnvironmentOnly)
{
    // The last three entries probe the matching: HOMEX only begins like an allowed name, and "LC_"
    // and "DISPLAY" have no "=" and so are not settings at all.
    const QStringList given = {
        "HOME=/tmp/ai-home", "DISPLAY=:0", "LC_TIME=fr_FR.UTF-8",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "LANG=en_GB.UTF-8",
        // What an AI app's configuration may add:
        "XDG_CONFIG_HOME=/tmp/ai-config", "XDG_DATA_HOME=/tmp/ai-data", "XDG_RUNTIME_DIR=/tmp/ai",
        "XDG_CONFIG_DIRS=/tmp/ai-etc", "LD_PRELOAD=/tmp/x.so", "LD_LIBRARY_PATH=/opt/app/lib",
        "QT_PLUGIN_PATH=/opt/app/plugins", "QT_QPA_PLATFORM=offscreen",
        "PARVEL_STARTUP_TRACE=exit", "NODE_OPTIONS=--inspect", "HOMEX=1", "LC_", "DISPLAY"};
    // HOME keeps its place in the list but takes the login's value. XDG_RUNTIME_DIR is dropped
    // where it stood and added at the end from the login, while the order of the other kept
    // entries is unchanged.
    EXPECT_EQ(desktopSessionEnvironment(given, {"/home/ann", "/run/user/1000"}),
              (QStringList{"HOME=/home/ann", "DISPLAY=:0", "LC_TIME=fr_FR.UTF-8",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                           "LANG=en_GB.UTF-8", "XDG_RUNTIME_DIR=/run/user/1000"}));
    // No runtime folder of the login's: none at all rather than the AI app's.
    EXPECT_EQ(desktopSessionEnvironment({"HOME=/tmp/ai-home", "XDG_RUNTIME_DIR=/tmp/ai"},
                                        {"/home/ann", {}}),
              QStringList{"HOME=/home/ann"});
}

TEST(MCPLaunch, TheBridgeTakesThePersonsHomeFromThePasswordDatabase)
{
    EXPECT_EQ(personSession().home, SystemUser::homeFolder());
    EXPECT_FALSE(personSession().home.isEmpty());
    // The test's own environment comes back afterwards.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
    // An optional tells a variable that was unset from one set to an empty value, which qgetenv
    // alone would report alike. The list is wider than the two variables changed below, since the
    // call under test works on the whole process.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"})
        saved.emplace_back(name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt);
    qputenv("HOME", "/tmp/ai-home");
    qputenv("XDG_CONFIG_HOME", "/tmp/ai-config");
    // With no runtime folder given, the home alone is adopted. The checks that follow are EXPECTs,
    // so a failure still reaches the loop that restores the environment.
    adoptPersonSession({"/home/ann", {}});
    EXPECT_EQ(qgetenv("HOME"), QByteArray("/home/ann"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
    for (const auto& [name, value] : saved) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

TEST_F(MCPBridgeTest, UnreachableModeRepliesLineByLineAndExitsWithOneAtEndOfInput)
{
    auto bridge = startBridge();
    // The last line has no terminator: it still counts once the input ends.
    writeBytes(m_in.w(), R"({"id":1,"method":"initialize"})"
                         "\n"
                         R"({"method":"notifications/initialized"})"
                         "\n"
                         R"({"id":"a","method":"tools/list"})");
    m_in.closeWrite();
    EXPECT_EQ(bridge.get(), 1);
    // Three lines came in, yet the application is launched once: the attempt belongs to the run
    // and not to each message.
    EXPECT_EQ(m_launches, 1);
    // While this end stays open the pipe has no end, and the read below would last until its 10 s
    // of silence.
    m_out.closeWrite();
    EXPECT_EQ(readUntilEnd(m_out.r()), R"({"jsonrpc":"2.0","id":1)" + kUnreachable +
                                           R"({"jsonrpc":"2.0","id":"a")" + kUnreachable);
}

TEST_F(MCPBridgeTest, RelaysBytesUnchangedBothWaysIncludingRepliesOverOneRead)
{
    // A reply far larger than one 64 KiB read, with bytes a text filter would mangle.
    QByteArray bigReply = R"({"jsonrpc":"2.0","id":1,"result":{"text":")";
    // Mixes two-byte and three-byte UTF-8 characters with escapes that stay as backslash text, so
    // the reply remains one line. The running number makes a lost, repeated or swapped piece
    // visible.
    for (int i = 0; bigReply.size() < 300 * 1024; ++i)
        bigReply += "\xC3\xA9\xE2\x80\x93 line " + QByteArray::number(i) + "\\n\\u0000";
    bigReply += "\"}}\n";
    const QByteArray request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"
                               "\n";
    // Ends without a newline, so a bridge that forwarded whole lines only would lose it.
    const QByteArray tail = "{\"partial\":\"\xF0\x9F\x93\x84 no newline\"";

    // Declared before the server so that it outlives the server's thread, which writes to it. The
    // test compares it after "bye" has come through, which is sent after the last append.
    QByteArray received;
    FakeServer server(m_options.socketPath, [&](int fd) {
        received = readLine(fd);
        writeAllToFD(fd, bigReply.constData(), static_cast<size_t>(bigReply.size()));
        received += readUntilEnd(fd); // ends when the bridge half-closes
        writeAllToFD(fd, "bye\n", 4);
    });
    ASSERT_TRUE(server.listening());

    auto bridge = startBridge();
    writeBytes(m_in.w(), request);
    EXPECT_EQ(readBytes(m_out.r(), bigReply.size()), bigReply);
    writeBytes(m_in.w(), tail);
    // Ending the input must close just the sending half of the socket: the server sees its end of
    // data, but its "bye" still has to travel back.
    m_in.closeWrite();
    EXPECT_EQ(bridge.get(), 0);
    m_out.closeWrite();
    EXPECT_EQ(readUntilEnd(m_out.r()), "bye\n");
    EXPECT_EQ(received, request + tail);
    EXPECT_EQ(m_launches, 0);
}

TEST_F(MCPBridgeTest, LaunchesTheApplicationOnceAndConnectsWhenItListens)
{
    std::unique_ptr<FakeServer> server;
    // At the fixture's interval of 5 ms, 200 attempts leave about a second for the server to
    // appear.
    m_options.attempts = 200;
    m_options.launchApp = [&] {
        ++m_launches;
        // The application comes up a little after the launcher returns.
        std::thread([&] {
            std::this_thread::sleep_for(30ms);
            server = std::make_unique<FakeServer>(m_options.socketPath, [](int fd) {
                const QByteArray line = readLine(fd);
                // The 5 is the length of "echo ": for the 9 bytes of {"id":1} and its newline, 14
                // are written.
                writeAllToFD(fd, "echo " + line, static_cast<size_t>(line.size()) + 5);
            });
        }).join();
        return true;
    };
    auto bridge = startBridge();
    // Written without waiting for a server, so the bridge must hold the line through the launch
    // and deliver it once connected.
    writeBytes(m_in.w(), "{\"id\":1}\n");
    EXPECT_EQ(readLine(m_out.r()), "echo {\"id\":1}\n");
    m_in.closeWrite();
    EXPECT_EQ(bridge.get(), 0);
    EXPECT_EQ(m_launches, 1);
}

TEST_F(MCPBridgeTest, RefusesASocketPathTooLongInsteadOfCuttingIt)
{
    // The file name alone has 140 characters, more than the 108 bytes of sun_path, however short
    // the folder is.
    const QString longPath = m_dir + QLatin1Char('/') + QString(140, QLatin1Char('m'));
    // Where cutting the path would have led: a socket that must never be reached.
    FakeServer decoy(longPath.left(103), [](int) {});
    ASSERT_TRUE(decoy.listening());

    QString error;
    EXPECT_EQ(connectMCPSocket(longPath, &error), -1);
    EXPECT_TRUE(error.contains(QStringLiteral("too long"))) << error.toStdString();

    m_options.socketPath = longPath;
    auto bridge = startBridge();
    writeBytes(m_in.w(), "{\"id\":2}\n");
    m_in.closeWrite();
    EXPECT_EQ(bridge.get(), 1);
    // Starting the application can't make the path any shorter, so no launch is attempted.
    EXPECT_EQ(m_launches, 0);
    // Checked after the bridge has returned, when it can no longer connect.
    EXPECT_FALSE(decoy.accepted());
    m_out.closeWrite();
    m_err.closeWrite();
    // The client gets the general message for its id; the exact reason goes to the error stream
    // alone.
    EXPECT_EQ(readUntilEnd(m_out.r()), R"({"jsonrpc":"2.0","id":2)" + kUnreachable);
    EXPECT_TRUE(readUntilEnd(m_err.r()).contains("too long"));
}

// The real executable in "--mcp" mode, with no display at all, reaching a server on the socket
// in the person's own data folder, whatever home and data folder its environment names. The
// person's home is the password database's: the bridge runs as an account whose home is a
// folder of this test's.
TEST(MCPBridgeProcess, RelaysWithoutAnyDisplayToThePersonsOwnSocket)
{
    const QString home = test::homeDir() + QStringLiteral("/person");
    const QString socketPath = home + QStringLiteral("/.local/share/Parvel/mcp.sock");
    QDir().mkpath(home + QStringLiteral("/.local/share/Parvel"));
    // The flag must work both by itself and after another argument.
    for (const QStringList& args :
         {QStringList{QStringLiteral("--mcp")},
          QStringList{QStringLiteral("serve"), QStringLiteral("--mcp")}}) {
        // Each round needs a new server, because one accepts a single connection. The handler
        // stays until the bridge closes its side, so the end of input is what finishes the
        // exchange.
        FakeServer server(socketPath, [](int fd) {
            const QByteArray line = readLine(fd);
            const QByteArray reply = "reply:" + line;
            writeAllToFD(fd, reply.constData(), static_cast<size_t>(reply.size()));
            readUntilEnd(fd);
        });
        QProcess bridge;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        // An AI app's configuration pointing elsewhere.
        env.insert(QStringLiteral("HOME"), test::homeDir() + QStringLiteral("/ai-home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), test::homeDir() + QStringLiteral("/data"));
        bridge.setProcessEnvironment(env);
        // The helper program takes the home folder first, then the Parvel executable and its
        // arguments, giving for example: --home, the folder, the executable, "serve", "--mcp".
        bridge.start(QStringLiteral(PARVEL_ISOLATED_SESSION),
                     QStringList{QStringLiteral("--home"), home,
                                 QStringLiteral(PARVEL_EXECUTABLE)} +
                         args);
        ASSERT_TRUE(bridge.waitForStarted(10000));
        bridge.write("{\"jsonrpc\":\"2.0\",\"id\":1}\n");
        // Ends the bridge's standard input; without it the bridge would have no reason to exit.
        bridge.closeWriteChannel();
        ASSERT_TRUE(bridge.waitForFinished(20000));
        // Checked apart from the exit code, which Qt only defines for a process that ended
        // normally.
        EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(bridge.exitCode(), 0) << bridge.readAllStandardError().toStdString();
        EXPECT_EQ(bridge.readAllStandardOutput(), "reply:{\"jsonrpc\":\"2.0\",\"id\":1}\n");
    }
}

} // namespace
} // namespace parvel
