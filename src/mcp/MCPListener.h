#pragma once

#include "mcp/MCPTool.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/types.h>

namespace parvel {

class MCPServer;

// Cuts a byte stream into LF-terminated lines. A line may not grow past `maxLine` bytes: a
// connection that sends one is broken or hostile, and holding it all would only eat memory.
class MCPLineBuffer {
public:
    explicit MCPLineBuffer(std::size_t maxLine) : m_maxLine(maxLine) {}

    // Appends bytes and moves every complete line (LF removed) to `lines`. False once a line is
    // longer than the cap, whether or not its LF has arrived.
    bool append(const char* data, std::size_t size, std::vector<QByteArray>& lines);
    std::size_t pendingSize() const { return static_cast<std::size_t>(m_pending.size()); }

private:
    std::size_t m_maxLine;
    QByteArray m_pending;
    qsizetype m_scanned = 0; // bytes of m_pending already known to hold no LF
};

// What a line holds: a message (the object serialised again, the text the dispatcher gets), text
// that can't be read as JSON (malformed, or nested too deep), or nothing to answer (an empty
// line, or JSON other than an object, a batch included).
struct MCPLineMessage {
    enum class Kind { message, unparseable, ignored };
    Kind kind;
    QByteArray text;
};
MCPLineMessage mcpMessageFromLine(const QByteArray& line);

// One accepted socket. Replies are written whole under `lock`; once `closed` is set (under the
// lock, before the descriptor is closed) replies are dropped, so that a late reply can never
// reach whatever file reuses the descriptor number.
struct MCPConnection {
    explicit MCPConnection(int fd) : fd(fd), id(QUuid::createUuid()) {}
    const int fd;
    const QUuid id;
    std::mutex lock;
    bool closed = false;
};

// Writes one reply line ("/" unescaped, text that is not valid UTF-8 replaced). Returns false
// when nothing was written: the connection has closed or the write failed.
bool writeMCPReply(const MCPJson& reply, MCPConnection& connection);

// The Unix-domain socket the running application serves MCP on. One accept thread, one thread
// per connection; every message is handled by `server` on the main thread.
class MCPListener {
public:
    struct Options {
        QString socketPath; // its folder is created when missing and made private (0700)
        std::size_t maxLineBytes = 16 * 1024 * 1024;
        uid_t allowedUid; // only this user's processes may talk to us
        Options();
    };

    MCPListener(MCPServer& server, Options options);
    // Stops accepting, ends every connection and waits for their threads.
    ~MCPListener();
    MCPListener(const MCPListener&) = delete;
    MCPListener& operator=(const MCPListener&) = delete;

    // Opens the socket and starts the accept thread. Does nothing when already listening. False
    // (with the reason in `error`) when the socket could not be made.
    bool start(QString* error = nullptr);
    int fd() const { return m_fd; }

    struct State;

private:
    MCPServer& m_server;
    Options m_options;
    int m_fd = -1;
    std::shared_ptr<State> m_state;
};

// The application's listener on `mcp.sock`, started once at launch; reasons for a failure go to
// the standard error stream.
void startMCPListener();

} // namespace parvel
