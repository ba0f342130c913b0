#include "mcp/MCPBridge.h"

#include "platform/AppPaths.h"
#include "platform/OutsideJson.h"
#include "platform/SystemUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parvel {
namespace {

constexpr std::size_t kChunk = 65536;

const char* const kUnreachableMessage =
    "Parvel couldn't be started. Open Parvel once, then try again.";

void writeText(int fd, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    writeAllToFD(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The socket is shared by the two pumps; whichever finishes last closes it, so that neither can
// touch a descriptor number the other has already released.
struct SharedSocket {
    explicit SharedSocket(int fd) : fd(fd) {}
    ~SharedSocket() { ::close(fd); }
    SharedSocket(const SharedSocket&) = delete;
    SharedSocket& operator=(const SharedSocket&) = delete;
    const int fd;
};

int connectWithRetries(const MCPBridgeOptions& options)
{
    int fd = connectMCPSocket(options.socketPath);
    if (fd >= 0)
        return fd;
    if (options.launchApp)
        options.launchApp();
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        std::this_thread::sleep_for(options.retryInterval);
        fd = connectMCPSocket(options.socketPath);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

int runConnected(int socketFd, const MCPBridgeOptions& options)
{
    auto socket = std::make_shared<SharedSocket>(socketFd);
    std::thread([socket, inFd = options.inFd] { pumpStdinToSocket(socket->fd, inFd); }).detach();

    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(socket->fd, buffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        if (!writeAllToFD(options.outFd, buffer.get(), static_cast<std::size_t>(n)))
            return 0;
    }
}

int runUnreachable(const MCPBridgeOptions& options)
{
    std::string pending;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    auto answer = [&](const std::string& line) {
        const QByteArray reply = unreachableReply(QByteArray::fromStdString(line));
        return reply.isEmpty() || writeAllToFD(options.outFd, reply.constData(),
                                               static_cast<std::size_t>(reply.size()));
    };
    for (;;) {
        const ssize_t n = ::read(options.inFd, buffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer.get(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos;
             start = nl + 1) {
            if (!answer(pending.substr(start, nl - start)))
                return 1; // the AI app closed our output: nobody is left to answer
        }
        pending.erase(0, start);
    }
    if (!pending.empty())
        answer(pending);
    return 1;
}

} // namespace

QString mcpSocketPath()
{
    return AppPaths::appSupportDir() + QStringLiteral("/mcp.sock");
}

QString appExecutablePath()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const QString running = n <= 0 ? QStringLiteral("/usr/bin/parvel")
                                   : QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
    return launchableExecutable(running, qEnvironmentVariable("APPIMAGE"),
                                qEnvironmentVariable("APPDIR"));
}

QString launchableExecutable(const QString& running, const QString& appImage,
                             const QString& appDir)
{
    // An AppImage runs from a mount that exists only while that one run lasts; a command that
    // names the mounted file stops working when the program quits. The AppImage file itself
    // starts the program again. The variables only count when we really run from that mount.
    if (appImage.isEmpty() || appDir.isEmpty() || !QDir::isAbsolutePath(appImage) ||
        !QDir::isAbsolutePath(appDir))
        return running;
    const QString mount = QDir::cleanPath(appDir) + QLatin1Char('/');
    if (!QDir::cleanPath(running).startsWith(mount) || !QFileInfo(appImage).isFile())
        return running;
    return QDir::cleanPath(appImage);
}

bool hasMCPFlag(int argc, const char* const* argv)
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--mcp") == 0)
            return true;
    }
    return false;
}

bool fitsUnixSocketAddress(const QString& path)
{
    // The address needs room for the terminating NUL. A shortened path would name a different
    // file, possibly someone else's socket, so a path that does not fit is refused, not cut.
    const QByteArray bytes = QFile::encodeName(path);
    return !bytes.isEmpty() &&
           static_cast<std::size_t>(bytes.size()) < sizeof(sockaddr_un::sun_path);
}

int connectMCPSocket(const QString& path, QString* error)
{
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    if (!fitsUnixSocketAddress(path)) {
        if (error)
            *error = QStringLiteral("The MCP socket path is too long for a Unix socket (%1 bytes; "
                                    "at most %2 fit): %3")
                         .arg(bytes.size())
                         .arg(sizeof address.sun_path - 1)
                         .arg(path);
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectMCPSocket()
{
    return connectMCPSocket(mcpSocketPath());
}

bool writeAllToFD(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void pumpStdinToSocket(int socketFd, int inFd)
{
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(inFd, buffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!writeAllToFD(socketFd, buffer.get(), static_cast<std::size_t>(n)))
            break;
    }
    // The application sees the end of its input and closes the connection, which ends the
    // other pump.
    ::shutdown(socketFd, SHUT_WR);
}

QByteArray unreachableReply(const QByteArray& rawLine)
{
    QByteArray line = rawLine;
    if (line.endsWith('\r'))
        line.chop(1);
    const auto request = parseOutsideJson(line);
    if (request.is_discarded() || !request.is_object() || !request.contains("id"))
        return {};
    nlohmann::ordered_json reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = request["id"];
    reply["error"] = {{"code", -32000}, {"message", kUnreachableMessage}};
    return QByteArray::fromStdString(reply.dump()) + '\n';
}

int runMCPBridge(const MCPBridgeOptions& options)
{
    // A write to a closed socket or pipe must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    int fd = -1;
    if (!fitsUnixSocketAddress(options.socketPath)) {
        // No application could listen there either; launching it would not help.
        QString error;
        connectMCPSocket(options.socketPath, &error);
        writeText(options.errFd, error);
    } else {
        fd = connectWithRetries(options);
    }
    if (fd >= 0)
        return runConnected(fd, options);
    return runUnreachable(options);
}

PersonSession personSession()
{
    PersonSession person;
    person.home = SystemUser::homeFolder();
    // The folder the login made: ours alone. One named by the environment could be anyone's.
    const QString runtime = QStringLiteral("/run/user/") + QString::number(::getuid());
    struct stat st {};
    if (::lstat(QFile::encodeName(runtime).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
        person.runtimeDir = runtime;
    return person;
}

QStringList desktopSessionEnvironment(const QStringList& environment, const PersonSession& person)
{
    // What a program started from the desktop sees, and nothing else: an AI app's configuration
    // can add variables to our environment (library or plug-in paths, debugging switches, our own
    // test hooks, a home or a settings folder of its own choosing) and none of them may reach the
    // application. HOME, the XDG base folders and the runtime folder decide which settings and
    // which allowed folders the application reads, so they come from the person's session.
    static const QStringList kept =
        QStringLiteral(
            "USER LOGNAME SHELL PATH LANG LANGUAGE TZ DISPLAY WAYLAND_DISPLAY "
            "XAUTHORITY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE "
            "XDG_SESSION_DESKTOP XDG_CURRENT_DESKTOP DESKTOP_SESSION "
            "QT_QPA_PLATFORMTHEME QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS")
            .split(QLatin1Char(' '));
    QStringList out;
    QString home;
    for (const QString& entry : environment) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        if (!entry.contains(QLatin1Char('=')))
            continue;
        if (kept.contains(name) || name.startsWith(QLatin1String("LC_")))
            out << entry;
        else if (name == QStringLiteral("HOME"))
            home = entry.section(QLatin1Char('='), 1);
    }
    // Without a passwd entry there is no other word on the home folder than the environment's.
    out.prepend(QStringLiteral("HOME=") + (person.home.isEmpty() ? home : person.home));
    if (!person.runtimeDir.isEmpty())
        out << QStringLiteral("XDG_RUNTIME_DIR=") + person.runtimeDir;
    return out;
}

void adoptPersonSession(const PersonSession& person)
{
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"})
        qunsetenv(name);
    if (!person.home.isEmpty())
        qputenv("HOME", QFile::encodeName(person.home));
    if (!person.runtimeDir.isEmpty())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(person.runtimeDir));
}

bool launchHiddenApp()
{
    const QByteArray exe = QFile::encodeName(appExecutablePath());
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<QByteArray> envBytes;
    for (const QString& entry : desktopSessionEnvironment(
             QProcessEnvironment::systemEnvironment().toStringList(), personSession()))
        envBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : envBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>("--hidden"),
                          nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // A new session, and a second fork, so that the application is nobody's child here and
        // outlives the bridge; only async-signal-safe calls from here on.
        ::setsid();
        const pid_t app = ::fork();
        if (app != 0)
            ::_exit(app < 0 ? 1 : 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::close_range(3, ~0U, 0);
        // Wherever the AI app was started, the application needs no working folder of it.
        if (::chdir("/") != 0)
            ::_exit(127);
        ::execve(exe.constData(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void runMCPBridge()
{
    // The same data folder as the application's, without creating an application object: the
    // bridge must run where no display exists.
    QCoreApplication::setApplicationName(QStringLiteral("Parvel"));
    // The person's socket, settings and folders, whatever HOME or XDG folders the AI app's
    // configuration set for us.
    adoptPersonSession(personSession());
    MCPBridgeOptions options;
    options.socketPath = mcpSocketPath();
    options.launchApp = launchHiddenApp;
    const int status = runMCPBridge(options);
    std::_Exit(status);
}

} // namespace parvel
