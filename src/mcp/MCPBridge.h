#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>

namespace parvel {

// The "--mcp" mode: an AI app starts this executable as its MCP server and speaks JSON-RPC over
// our stdin and stdout; we copy those bytes to and from the running application's socket.

// Application Support/Parvel/mcp.sock.
QString mcpSocketPath();

// The executable AI-app configuration files name (with "--mcp"): the running executable, or
// the AppImage file it was started from.
QString appExecutablePath();

// `running` unless it lies inside the mount `appDir` of the AppImage file `appImage` (as the
// AppImage runtime sets APPIMAGE and APPDIR), and then that file.
QString launchableExecutable(const QString& running, const QString& appImage,
                             const QString& appDir);

// True when one whole argument (program path included) is exactly "--mcp".
bool hasMCPFlag(int argc, const char* const* argv);

// True when the path fits a Unix socket address with its terminating NUL (107 bytes here).
bool fitsUnixSocketAddress(const QString& path);

// A connected stream socket to `path`, or -1. A path that does not fit a Unix socket address is
// refused (never shortened, which could reach some other socket); `error` then says why.
int connectMCPSocket(const QString& path, QString* error = nullptr);
int connectMCPSocket();

// Writes every byte, resuming after partial writes and interruptions.
bool writeAllToFD(int fd, const char* data, std::size_t size);

// Copies `inFd` to the socket until either side ends, then half-closes the socket's writing side.
void pumpStdinToSocket(int socketFd, int inFd = 0);

// The reply unreachable mode gives to one input line (terminator removed): the -32000 error for
// a request, nothing (empty) for a notification or a line that is not a JSON object.
QByteArray unreachableReply(const QByteArray& line);

struct MCPBridgeOptions {
    QString socketPath;
    // Starts the application; true when it was started. Called at most once.
    std::function<bool()> launchApp;
    int attempts = 60;
    std::chrono::milliseconds retryInterval{250};
    int inFd = 0;
    int outFd = 1;
    int errFd = 2;
};

// The bridge itself; returns the exit status: 0 after a connected run, 1 when the application
// could not be reached and the input ended.
int runMCPBridge(const MCPBridgeOptions& options);

// The person's own session, as no AI app's configuration can change it: the home folder from the
// password database, and the runtime folder the login made for them (empty when there is none).
struct PersonSession {
    QString home;
    QString runtimeDir;
};
PersonSession personSession();

// The entries of `environment` ("NAME=value") that a desktop session provides; the rest, whatever
// an AI app added, are left out of the application the bridge starts. HOME and the runtime
// folder are the person's; the XDG base folders are left to their standard defaults under that
// home, so that settings, data and the socket are the person's own.
QStringList desktopSessionEnvironment(const QStringList& environment, const PersonSession& person);

// Puts the bridge process itself in the person's session (the same HOME and XDG folders as the
// application it starts), so that it looks for the socket where that application serves it.
void adoptPersonSession(const PersonSession& person);

// Starts our own executable hidden ("--hidden") in its own session, detached from our standard
// streams so that nothing it prints can mix into the AI app's stream, with the desktop session's
// environment only.
bool launchHiddenApp();

// The "--mcp" entry: runs the bridge with the real socket, launcher and standard streams and
// ends the process.
[[noreturn]] void runMCPBridge();

} // namespace parvel
