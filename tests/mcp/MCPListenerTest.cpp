/*
 * Checks the path from raw bytes to replies, bottom up: reads are cut into lines, a line becomes a
 * message, a reply goes out as one line, and then a listener does all of it over a socket. The
 * lower layers are called directly and need no event loop. In the socket tests the server runs
 * from the same Qt loop as the test, so a client that waits has to turn that loop as well. Each of
 * those tests starts the listener before it connects, and the activity log tells whether a tool
 * call ran to its end.
 */
#include "MCPTestSupport.h"

#include "mcp/MCPActivity.h"
#include "mcp/MCPBridge.h"
#include "mcp/MCPListener.h"
#include "mcp/MCPServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {
namespace {

using namespace std::chrono_literals;
using test::json;

// A chunk ends at its first NUL byte, and an empty string still adds an entry, which the empty
// line case relies on.
std::vector<QByteArray> split(std::initializer_list<const char*> chunks)
{
    std::vector<QByteArray> out;
    for (const char* c : chunks)
        out.emplace_back(c);
    return out;
}

// One buffer takes all the reads of a case, because the tail of one read is the head of the next
// line. The reads {"a" then :1 then } LF { give the single line {"a":1} and leave one byte
// waiting.
TEST(MCPLineBuffer, CutsLinesAcrossReads)
{
    struct Case {
        const char* name;
        std::vector<QByteArray> reads;
        std::vector<QByteArray> lines;
        // Bytes after the last LF, still held when all reads are in. The case without any LF keeps
        // all 7 bytes of {"a":1}.
        std::size_t pending;
    };
    const Case cases[] = {
        {"two in one read", split({"{\"a\":1}\n{\"b\":2}\n"}), split({"{\"a\":1}", "{\"b\":2}"}),
         0},
        {"split over three reads", split({"{\"a\"", ":1", "}\n{"}), split({"{\"a\":1}"}), 1},
        {"CR LF kept for the parser", split({"{}\r\n"}), split({"{}\r"}), 0},
        {"empty lines", split({"\n\n{}\n"}), split({"", "", "{}"}), 0},
        {"no LF yet", split({"{\"a\":1}"}), {}, 7},
    };
    for (const Case& c : cases) {
        MCPLineBuffer buffer(1024);
        std::vector<QByteArray> lines;
        for (const QByteArray& read : c.reads)
            EXPECT_TRUE(
                buffer.append(read.constData(), static_cast<std::size_t>(read.size()), lines));
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer.pendingSize(), c.pending) << c.name;
    }
}

TEST(MCPLineBuffer, ALineOverTheCapIsRefusedWithOrWithoutItsLF)
{
    std::vector<QByteArray> lines;
    // The cap counts the line without its LF: 8 digits and an LF are 9 bytes, yet they pass a cap
    // of 8.
    MCPLineBuffer exact(8);
    EXPECT_TRUE(exact.append("12345678\n", 9, lines));
    EXPECT_EQ(lines, split({"12345678"}));

    // A single line that is too long fails the whole append, even though the short line "ok" came
    // before it in the same read.
    MCPLineBuffer withLF(8);
    EXPECT_FALSE(withLF.append("ok\n123456789\n", 13, lines));

    // 5 bytes fit, and 4 more make 9. The refusal can't wait for an LF, or a line without an end
    // would grow the buffer without limit.
    MCPLineBuffer growing(8);
    EXPECT_TRUE(growing.append("12345", 5, lines));
    EXPECT_FALSE(growing.append("6789", 4, lines)); // still no LF, already too long
}

// The ping that used to take the whole stack: 100,000 levels of arrays inside its params.
QByteArray deeplyNestedPing(int levels)
{
    // The arrays sit inside two objects, so the text nests two levels deeper than the argument
    // says. The closing "}}" ends first params, then the message.
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + QByteArray(levels, '[') +
           QByteArray(levels, ']') + "}}";
}

TEST(MCPLineBuffer, OnlyObjectsBecomeMessagesAndUnreadableTextIsTold)
{
    using Kind = MCPLineMessage::Kind;
    // The text is written anew in compact form, so the spaces and the trailing CR are gone.
    const MCPLineMessage ping = mcpMessageFromLine("{\"id\": 1, \"method\" : \"ping\"}\r");
    EXPECT_EQ(ping.kind, Kind::message);
    EXPECT_EQ(ping.text, QByteArray(R"({"id":1,"method":"ping"})"));

    // Valid JSON that isn't an object is ignored, and so are an empty line and a lone CR, while
    // broken JSON and bytes that aren't UTF-8 are unparseable. Real nesting is accepted at 100
    // levels of arrays and refused at 200, so the limit lies between them.
    const std::pair<QByteArray, Kind> cases[] = {
        {"", Kind::ignored},
        {"\r", Kind::ignored},
        {"[{\"id\":1}]", Kind::ignored},
        {"[]", Kind::ignored},
        {"5", Kind::ignored},
        {"\"x\"", Kind::ignored},
        {"not json", Kind::unparseable},
        {"{\"id\":1}x", Kind::unparseable},
        {"{\"s\":\"\xff\"}", Kind::unparseable},
        {deeplyNestedPing(100000), Kind::unparseable},
        {deeplyNestedPing(200), Kind::unparseable},
        // Brackets inside strings are text, not nesting.
        {R"({"id":2,"method":"ping","params":{"x":")" + QByteArray(500, '[') + R"("}})",
         Kind::message},
        {deeplyNestedPing(100), Kind::message},
    };
    // The label is cut to 60 bytes because one of the lines is over 200,000 bytes long.
    for (const auto& [line, kind] : cases)
        EXPECT_EQ(mcpMessageFromLine(line).kind, kind) << line.left(60).toStdString();
}

TEST(MCPReply, WrittenAsOneLineWithPlainSlashesAndBadUTF8Replaced)
{
    int fds[2];
    // The reply goes in at one end and is read back at the other. It is short enough for the
    // socket's buffer, so writing and then reading on one thread doesn't block.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    MCPConnection connection(fds[0]);
    MCPJson reply =
        MCPServer::resultReply(1, MCPResult::text(QStringLiteral("Saved: /tmp/a b.pdf")).toJson());
    // Text as a PDF may give it: a stray Latin-1 byte in what should be UTF-8.
    reply["result"]["content"].push_back({{"type", "text"}, {"text", std::string("caf\xe9 ok")}});
    EXPECT_TRUE(writeMCPReply(reply, connection));
    char buffer[512] = {};
    const ssize_t n = ::read(fds[1], buffer, sizeof buffer);
    // The bytes are compared exactly, key order and final LF included. The single byte E9 comes
    // out as EF BF BD, which is U+FFFD in UTF-8.
    EXPECT_EQ(
        QByteArray(buffer, static_cast<int>(n)),
        R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Saved: /tmp/a b.pdf"},)"
        "{\"type\":\"text\",\"text\":\"caf\xEF\xBF\xBD ok\"}],\"isError\":false}}\n");

    {
        // The flag is set under the connection's lock. Both descriptors are still open at this
        // point, so the failure below comes from the flag and not from a failed write.
        std::lock_guard guard(connection.lock);
        connection.closed = true;
    }
    EXPECT_FALSE(writeMCPReply(reply, connection));
    ::close(fds[0]);
    ::close(fds[1]);
}

// A server with a real listener on a socket in the test's private data folder, and a client.
class MCPListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_settings->setValue(QStringLiteral("mcpEnabled"), true);
        // The test's name is cut to 20 characters because the system limits a socket path to about
        // a hundred bytes. A new test needs a name that differs within those 20 to get a folder of
        // its own.
        m_folder =
            test::homeDir() + QStringLiteral("/sock-") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .left(20);
        m_options.socketPath = m_folder + QStringLiteral("/mcp.sock");
        // Small enough for a test to pass it with a few thousand bytes. A test that needs longer
        // lines raises it before listen().
        m_options.maxLineBytes = 4096;
    }
    void TearDown() override
    {
        for (int fd : m_clients)
            ::close(fd);
    }

    static std::vector<MCPTool> makeTools()
    {
        MCPTool slow;
        slow.name = QStringLiteral("slow");
        // Waits for "ms" milliseconds, or 0 if the argument is missing, so a test can do something
        // to the connection while the call is still running.
        slow.run = [](MCPArgs args, MCPContext&) -> QCoro::Task<MCPResult> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(args.intValue("ms").value_or(0)));
            co_return MCPResult::text(QStringLiteral("done"));
        };
        return {slow};
    }

    // The options are handed over here, so a test changes m_options before it calls this.
    MCPListener& listen()
    {
        m_listener = std::make_unique<MCPListener>(m_server, m_options);
        QString error;
        EXPECT_TRUE(m_listener->start(&error)) << error.toStdString();
        return *m_listener;
    }

    // TearDown closes the descriptor, so a test may shut it down but must not close it.
    int connectClient()
    {
        const int fd = connectMCPSocket(m_options.socketPath);
        EXPECT_GE(fd, 0);
        m_clients.push_back(fd);
        return fd;
    }

    // A failed assertion leaves only this helper, and the calling test goes on. The name also
    // hides the system call, which tests reach as ::send.
    static void send(int fd, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeAllToFD(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }

    // Reads what arrives on `fd` while the main loop runs the server, until `lines` lines have
    // come, the peer closes, or `wait` passes without them.
    static QByteArray receive(int fd, int lines, std::chrono::milliseconds wait = 5000ms)
    {
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Returns whatever has come when the time is up, so a short wait that gives an empty
        // result shows that nothing was sent. One read may also bring more lines than were asked
        // for.
        while (out.count('\n') < lines && clock.elapsed() < wait.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // End of stream and a read error both leave the marker. Without the break, poll would
            // report the closed socket as ready again and again.
            if (n <= 0) {
                out += "<closed>";
                break;
            }
            out.append(buffer, n);
        }
        return out;
    }

    // The order of these members matters: the server is built on the settings and the activity,
    // and the listener on the server. They are destroyed in reverse, so each outlives what is
    // built on it.
    std::unique_ptr<Settings> m_settings = test::freshSettings();
    MCPActivity m_activity{*m_settings};
    MCPServer m_server{*m_settings, m_activity, {{}, QStringLiteral("1"), makeTools}};
    QString m_folder;
    MCPListener::Options m_options;
    std::unique_ptr<MCPListener> m_listener;
    std::vector<int> m_clients;
};

// Has no LF, so that a test can choose how the line ends or where it is split; pong() includes the
// LF.
QByteArray ping(int id)
{
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":"ping"})";
}

QByteArray pong(int id)
{
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) +
           R"(,"result":{}})"
           "\n";
}

TEST_F(MCPListenerTest, SocketIsPrivateAndStartsOverALeftoverFile)
{
    // A folder others may read, with a file left where the socket goes.
    QDir().mkpath(m_folder);
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    QFile::remove(m_options.socketPath);
    QFile leftover(m_options.socketPath);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    MCPListener& listener = listen();
    const int fd = listener.fd();
    EXPECT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_folder).constData(), &st), 0);
    // The folder was set to 0755 above, so starting has to narrow the rights of a folder that
    // already exists.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(m_options.socketPath).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second start succeeds and keeps the same descriptor.
    EXPECT_TRUE(listener.start());
    EXPECT_EQ(listener.fd(), fd);

    const int client = connectClient();
    send(client, ping(1) + "\n");
    EXPECT_EQ(receive(client, 1), pong(1));
}

TEST_F(MCPListenerTest, FramingOverTheSocket)
{
    listen();
    const int client = connectClient();
    // Two in one write, then one split over writes with the main loop running in between, then
    // CR LF and an empty line.
    send(client, ping(1) + "\n" + ping(2) + "\n" + R"({"jsonrpc":"2.0","id":3,)");
    EXPECT_EQ(receive(client, 2), pong(1) + pong(2));
    send(client, R"("method":"ping"})");
    // Message 3 is now complete JSON, but without its LF it stays in the buffer. The first LF sent
    // next releases it, and the second makes an empty line that gets no reply.
    EXPECT_EQ(receive(client, 1, 200ms), QByteArray());
    send(client, "\n\n" + ping(4) + "\r\n");
    EXPECT_EQ(receive(client, 2), pong(3) + pong(4));

    // A batch and a scalar get nothing back; text that is not JSON gets a parse error without
    // an id. The connection stays open.
    send(client, "[" + ping(5) + "]\n7\nnot json\n");
    EXPECT_EQ(receive(client, 1),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"
              "\n");
    send(client, ping(6) + "\n");
    EXPECT_EQ(receive(client, 1), pong(6));
    // A late reply to the batch or the scalar would turn up here.
    EXPECT_EQ(receive(client, 1, 200ms), QByteArray());
}

TEST_F(MCPListenerTest, ADeeplyNestedMessageGetsAParseErrorAndTheSessionGoesOn)
{
    // The message is about 200,000 bytes, so with the usual 4096 the length would be refused
    // before the nesting was looked at.
    m_options.maxLineBytes = 1024 * 1024;
    listen();
    const int client = connectClient();
    send(client, deeplyNestedPing(100000) + "\n");
    EXPECT_EQ(receive(client, 1),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"
              "\n");
    send(client, ping(2) + "\n");
    EXPECT_EQ(receive(client, 1), pong(2));
}

TEST_F(MCPListenerTest, ALineOverTheCapClosesTheConnectionWithAnError)
{
    listen();
    const int client = connectClient();
    send(client, ping(1) + "\n");
    EXPECT_EQ(receive(client, 1), pong(1));
    send(client, "{\"pad\":\"" + QByteArray(5000, 'x'));
    // 99 lines won't come, so receive() reads on until the close and returns the error and the
    // marker together.
    EXPECT_EQ(
        receive(client, 99),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Message too long: Parvel reads at most 4096 bytes per line."}})"
        "\n<closed>");
    // Other connections are served as before.
    const int other = connectClient();
    send(other, ping(2) + "\n");
    EXPECT_EQ(receive(other, 1), pong(2));
}

TEST_F(MCPListenerTest, AnotherUsersConnectionIsRefused)
{
    // Any number but this process's own user makes the test's connection count as foreign.
    m_options.allowedUid = ::getuid() + 1;
    listen();
    const int client = connectClient();
    // The refusal can close the connection before the request is written: a failed write (and
    // no SIGPIPE for this process) is as good as a written request here.
    const QByteArray request = ping(1) + "\n";
    (void)::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    EXPECT_EQ(receive(client, 1), QByteArray("<closed>"));
}

TEST_F(MCPListenerTest, AReplyForAClosedConnectionIsDropped)
{
    listen();
    const int client = connectClient();
    send(client, R"({"id":1,"method":"tools/call","params":{"name":"slow","arguments":{"ms":300}}})"
                 "\n");
    receive(client, 1, 50ms); // the call starts and waits
    ::shutdown(client, SHUT_RDWR);
    // Let the connection close, then take the descriptor numbers it freed.
    receive(client, 1, 100ms);
    // New descriptors take the lowest free numbers, so a reply written late to a freed number
    // could land in the write end of a pipe.
    int pipes[4][2];
    for (auto& p : pipes)
        ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    QElapsedTimer clock;
    clock.start();
    while (m_activity.entries().empty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(m_activity.entries().size(), 1u); // the tool did finish
    for (auto& p : pipes) {
        char c;
        // An empty non-blocking pipe gives -1, while a stray byte would give 1.
        EXPECT_EQ(::read(p[0], &c, 1), -1);
        ::close(p[0]);
        ::close(p[1]);
    }
}

TEST_F(MCPListenerTest, AMessageWithoutItsLFIsNeverHandled)
{
    listen();
    const int client = connectClient();
    // This is a whole request, lacking only its LF. Shutting down the sending side then shows the
    // server the end of the stream, and it has to drop the rest instead of taking it as a line.
    // With no "ms" the tool would finish almost at once, so a call started by mistake would soon
    // be in the activity log.
    send(client, R"({"id":1,"method":"tools/call","params":{"name":"slow"}})");
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(receive(client, 1), QByteArray("<closed>"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_activity.entries().empty());
}

} // namespace
} // namespace parvel
