/*
 * Serves MCP clients over a Unix-domain socket, one JSON message per line. An accept thread checks
 * each peer's user and gives the connection its own thread, which reads, cuts the bytes into lines
 * and parses them. Messages are queued to the server's thread, where runMessage awaits the answer
 * and writes it back; parse and length errors are answered straight from the connection thread, so
 * the connection's lock keeps replies apart. The threads share State with the listener, whose
 * destructor shuts the sockets down and waits until the thread count is zero.
 */
#include "mcp/MCPListener.h"

#include "mcp/MCPBridge.h"
#include "mcp/MCPServer.h"
#include "platform/AppPaths.h"
#include "platform/OutsideJson.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace parvel {

// Owned jointly by the listener and its threads, and read or changed only under `mutex`. A thread
// is counted before it starts and uncounted as its last act, so a count of zero means none still
// uses the listener.
struct MCPListener::State {
    std::mutex mutex;
    std::condition_variable idle;
    int threads = 0; // accept thread and connection threads still running
    bool stopping = false;
    // Weak, so the map doesn't keep a connection alive; the connection's thread and the messages
    // still being handled do that.
    std::unordered_map<MCPConnection*, std::weak_ptr<MCPConnection>> connections;
};

namespace {

constexpr std::size_t kReadSize = 65536;

// send may take only part of the data: if 60 of 100 bytes go out, the next round offers the other
// 40. A failure can therefore come after some bytes were sent.
bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL: a peer that went away must give an error here, not end the application.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Closes the connection for good: later replies are dropped, and the descriptor is released
// only once no reply is being written to it.
void closeConnection(MCPConnection& connection)
{
    std::lock_guard guard(connection.lock);
    if (connection.closed)
        return;
    connection.closed = true;
    ::close(connection.fd);
}

// The kernel supplies the peer's user id, so the client can't state its own. `peer` is set only
// when the lookup works; otherwise the accept loop logs its starting value, -1, printed as
// 4294967295.
bool peerIsAllowed(int fd, uid_t allowed, uid_t* peer)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return false;
    *peer = credentials.uid;
    return credentials.uid == allowed;
}

// Text and connection are taken by value because the coroutine can outlive the queued lambda that
// started it. A handler that throws leaves `reply` empty, so the failure is logged and the client
// gets no line for it.
QCoro::Task<> runMessage(MCPServer* server, QByteArray text,
                         std::shared_ptr<MCPConnection> connection)
{
    std::optional<MCPJson> reply;
    try {
        auto handling = server->handleMessage(std::move(text), connection->id);
        reply = co_await handling;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Parvel: an MCP message failed: %s\n", error.what());
    }
    if (reply)
        writeMCPReply(*reply, *connection);
}

// Runs on the connection's own thread until the peer closes, a read fails, a line is too long or
// the listener's destructor shuts the socket down. Every one of these ends in the same close and
// forgetClient below.
void mcpConnectionLoop(MCPServer* server, const std::shared_ptr<MCPConnection>& connection,
                       std::size_t maxLine)
{
    MCPLineBuffer buffer(maxLine);
    std::unique_ptr<char[]> chunk(new char[kReadSize]);
    std::vector<QByteArray> lines;
    for (;;) {
        const ssize_t n = ::read(connection->fd, chunk.get(), kReadSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        lines.clear();
        const bool fits = buffer.append(chunk.get(), static_cast<std::size_t>(n), lines);
        for (const QByteArray& line : lines) {
            MCPLineMessage message = mcpMessageFromLine(line);
            if (message.kind == MCPLineMessage::Kind::unparseable) {
                // The request's id can't be read, so the answer carries none; without it the
                // AI app would wait for a reply that never comes.
                writeMCPReply(MCPServer::errorReply(-32700, QStringLiteral("Parse error"), nullptr),
                              *connection);
            } else if (message.kind == MCPLineMessage::Kind::message) {
                // The captured shared pointer keeps the connection object alive until the reply is
                // done, even if this loop has ended by then; `closed` then stops the write.
                QMetaObject::invokeMethod(
                    server,
                    [server, text = std::move(message.text), connection] {
                        runMessage(server, text, connection);
                    },
                    Qt::QueuedConnection);
            }
        }
        // Checked after the loop over `lines`, so complete messages that came before the overlong
        // line are still handled. Reading can't go on, because the buffer is left in the middle of
        // a line.
        if (!fits) {
            const MCPJson error = MCPServer::errorReply(
                -32600,
                QStringLiteral("Message too long: Parvel reads at most %1 bytes per line.")
                    .arg(maxLine),
                nullptr);
            writeMCPReply(error, *connection);
            break;
        }
    }
    closeConnection(*connection);
    const QUuid id = connection->id;
    // Posted from the thread that posted the messages, to the same receiver, so Qt delivers it
    // after all of them have been started.
    QMetaObject::invokeMethod(
        server, [server, id] { server->forgetClient(id); }, Qt::QueuedConnection);
}

// Application Support/Parvel must be ours and closed to other users: the socket in it is the
// door to the person's files.
bool makePrivateFolder(const QString& folder, QString* error)
{
    // The result of mkpath isn't looked at: the stat below decides, and it covers a folder that
    // already existed as well.
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("The folder %1 could not be created.").arg(folder);
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *error = QStringLiteral("The folder %1 belongs to another user.").arg(folder);
        return false;
    }
    // A folder left at 0755, say, is tightened to 0700 here; one that is already 0700 isn't
    // touched.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        *error = QStringLiteral("The folder %1 could not be made private.").arg(folder);
        return false;
    }
    return true;
}

} // namespace

// Keeps the unfinished tail between calls. With "ab" pending, appending "c\nde" searches from byte
// 2, finds the LF at 3, hands out "abc" and keeps "de" with m_scanned at 2. The LF doesn't count
// towards the cap, so a line of exactly m_maxLine bytes passes. After false the buffer must not be
// fed again, since an early return leaves handed-out lines in m_pending.
bool MCPLineBuffer::append(const char* data, std::size_t size, std::vector<QByteArray>& lines)
{
    m_pending.append(data, static_cast<qsizetype>(size));
    qsizetype start = 0;
    for (;;) {
        // Starting at m_scanned avoids searching the same bytes again for each chunk of a long
        // line; `start` takes over once a line has been cut.
        const qsizetype lf = m_pending.indexOf('\n', std::max(start, m_scanned));
        if (lf < 0)
            break;
        if (static_cast<std::size_t>(lf - start) > m_maxLine)
            return false;
        lines.push_back(m_pending.mid(start, lf - start));
        start = lf + 1;
    }
    m_pending.remove(0, start);
    m_scanned = m_pending.size();
    return static_cast<std::size_t>(m_pending.size()) <= m_maxLine;
}

MCPLineMessage mcpMessageFromLine(const QByteArray& line)
{
    using Kind = MCPLineMessage::Kind;
    // A CR before the LF is JSON white space; a line of white space alone is an empty line.
    if (line.trimmed().isEmpty())
        return {Kind::ignored, {}};
    const MCPJson value = parseOutsideJson<MCPJson>(line);
    if (value.is_discarded())
        return {Kind::unparseable, {}};
    if (!value.is_object())
        return {Kind::ignored, {}};
    try {
        return {Kind::message, QByteArray::fromStdString(value.dump())};
    } catch (const MCPJson::exception&) {
        // dump() throws on a text that isn't UTF-8. The message then goes on as an empty object,
        // so the server still gets to deal with it.
        return {Kind::message, QByteArrayLiteral("{}")};
    }
}

bool writeMCPReply(const MCPJson& reply, MCPConnection& connection)
{
    // Serialised before the lock is taken, so the lock is held only for the send.
    std::string bytes;
    try {
        bytes = dumpMCPJson(reply);
    } catch (const MCPJson::exception& error) {
        std::fprintf(stderr, "Parvel: an MCP reply could not be written: %s\n", error.what());
        return false;
    }
    bytes += '\n';
    std::lock_guard guard(connection.lock);
    if (connection.closed)
        return false;
    return sendAll(connection.fd, bytes.data(), bytes.size());
}

MCPListener::Options::Options() : socketPath(mcpSocketPath()), allowedUid(::getuid()) {}

MCPListener::MCPListener(MCPServer& server, Options options)
    : m_server(server), m_options(std::move(options)), m_state(std::make_shared<State>())
{
}

// `stopping` is set under the mutex, so a socket accepted at this moment is either in the map and
// shut down here, or sees the flag and is closed by the accept thread. Connections are shut down
// rather than closed because their threads may be inside read; the read returns and each thread
// closes its own descriptor.
MCPListener::~MCPListener()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR); // wakes the accept thread
    for (auto& [raw, weak] : m_state->connections) {
        if (const auto connection = weak.lock()) {
            std::lock_guard guard(connection->lock);
            if (!connection->closed)
                ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    // Waiting releases the mutex, which the threads need to lower the count. The listening
    // descriptor is closed only afterwards, so its number can't be reused while the accept thread
    // still calls accept4 on it.
    m_state->idle.wait(lock, [this] { return m_state->threads == 0; });
    if (m_fd >= 0)
        ::close(m_fd);
}

bool MCPListener::start(QString* errorOut)
{
    QString error;
    const auto fail = [&](const QString& reason) {
        if (errorOut)
            *errorOut = reason;
        return false;
    };
    if (m_fd >= 0)
        return true;
    // Everything before the last slash: "/a/b/mcp.sock" gives "/a/b".
    const QString folder = m_options.socketPath.section(QLatin1Char('/'), 0, -2);
    if (!makePrivateFolder(folder, &error))
        return fail(error);
    // A shortened path would be some other file; the bridge refuses such a path the same way.
    if (!fitsUnixSocketAddress(m_options.socketPath))
        return fail(QStringLiteral("The MCP socket path is too long for a Unix socket: %1")
                        .arg(m_options.socketPath));

    const QByteArray path = QFile::encodeName(m_options.socketPath);
    ::unlink(path.constData()); // a socket left by an earlier run must not block the bind
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy brings no terminating NUL; the zeroed struct supplies it. The length relies on the
    // fitsUnixSocketAddress check above.
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // The socket file is born 0600: between bind and a later chmod another user could connect.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindErrno = errno;
    ::umask(previous);
    // The steps run left to right and stop at the first failure, so nobody can connect before the
    // mode is set. Bind's own errno was saved because later calls may change it.
    if (bound != 0 || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, 8) != 0) {
        const int code = bound != 0 ? bindErrno : errno;
        ::close(fd);
        return fail(QStringLiteral("The MCP socket %1 could not be opened: %2")
                        .arg(m_options.socketPath, QString::fromLocal8Bit(std::strerror(code))));
    }
    // Set only once the socket listens, so after a failed start m_fd is still -1 and start can be
    // called again.
    m_fd = fd;

    std::lock_guard lock(m_state->mutex);
    ++m_state->threads;
    // The thread shares ownership of State because it still has to unlock the mutex after its last
    // notify, when the destructor may already have returned.
    std::thread([this, fd, state = m_state] {
        for (;;) {
            const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                // An interrupted call or a client that gave up early concerns one attempt only.
                // The destructor's shutdown gives a different error, which ends the loop.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                break;
            }
            uid_t peer = static_cast<uid_t>(-1);
            if (!peerIsAllowed(accepted, m_options.allowedUid, &peer)) {
                std::fprintf(stderr, "Parvel: refused an MCP connection from user %u.\n", peer);
                ::close(accepted);
                continue;
            }
            auto connection = std::make_shared<MCPConnection>(accepted);
            std::unique_lock guard(state->mutex);
            if (state->stopping) {
                guard.unlock();
                closeConnection(*connection);
                continue;
            }
            ++state->threads;
            state->connections.emplace(connection.get(), connection);
            guard.unlock();
            // Told before any of its messages: they are queued to the main thread after this.
            QMetaObject::invokeMethod(
                &m_server, [server = &m_server, id = connection->id] { server->connectionOpened(id); },
                Qt::QueuedConnection);
            std::thread([server = &m_server, connection, state, maxLine = m_options.maxLineBytes] {
                mcpConnectionLoop(server, connection, maxLine);
                std::lock_guard done(state->mutex);
                state->connections.erase(connection.get());
                --state->threads;
                state->idle.notify_all();
            }).detach();
        }
        std::lock_guard done(state->mutex);
        --state->threads;
        state->idle.notify_all();
    }).detach();
    return true;
}

void startMCPListener()
{
    // The listener is never deleted, so its threads run until the process ends. It stays set after
    // a failed start too, so a second call doesn't try again.
    static MCPListener* listener = nullptr;
    if (listener)
        return;
    listener = new MCPListener(MCPServer::shared(), MCPListener::Options{});
    QString error;
    if (!listener->start(&error))
        std::fprintf(stderr, "Parvel: AI apps can't reach Parvel: %s\n", qPrintable(error));
}

} // namespace parvel
