#include "app/SingleInstance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QVariant>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parvel {
namespace {

constexpr qsizetype kMaxMessage = 1 << 20; // a request is a few paths; anything larger is abuse
constexpr char kConfirm[] = "ok\n";
constexpr char kGo[] = "go";

} // namespace

long peerUid(qintptr socketDescriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0)
        return -1;
    return static_cast<long>(credentials.uid);
}

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder)
{
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
        QFile::remove(socketPath());
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd); // also releases the lock
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance.sock");
}

SingleInstance::Role SingleInstance::start(const QByteArray& message, int timeoutMs)
{
    const QByteArray lockPath = QFile::encodeName(m_folder + QStringLiteral("/instance.lock"));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return Role::Failed;

    // Whoever holds the lock is the instance (or is about to listen); the others keep trying to
    // reach it, which covers two starts at the same moment. Once the message went out it is not
    // sent again: a busy instance would find every copy when it wakes up.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0) {
            m_primary = true;
            return Role::Primary;
        }
        switch (deliver(socketPath(), message, static_cast<int>(timeoutMs - clock.elapsed()))) {
        case Delivery::Delivered: return Role::Forwarded;
        case Delivery::Unanswered: return Role::Failed;
        case Delivery::NotReached: break;
        }
        QThread::msleep(50);
    }
    return Role::Failed;
}

bool SingleInstance::listen()
{
    // Without the lock the socket here may be a live instance's: it is not ours to touch.
    if (!m_primary || m_server)
        return m_server != nullptr;
    // We hold the lock, so a socket file left here belongs to an instance that died.
    QFile::remove(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qWarning("Parvel could not listen for later starts: %s",
                 qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peerUid(socket->socketDescriptor()) != static_cast<long>(::getuid())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    // First line: the request, answered with "ok". Second line: "go", on which it is carried
    // out. A sender that hung up before its "go" gave up on us and runs on its own.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    while (true) {
        const qsizetype end = buffer.indexOf('\n');
        if (end < 0)
            break;
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        const QVariant request = socket->property("request");
        if (!request.isValid()) {
            socket->setProperty("request", line);
            socket->write(kConfirm);
            socket->flush();
            continue;
        }
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        socket->setProperty("request", QVariant());
        socket->disconnectFromServer();
        if (line == kGo)
            emit messageReceived(request.toByteArray());
        return;
    }
    if (buffer.size() > kMaxMessage)
        socket->abort();
    else
        socket->setProperty("buffer", buffer);
}

bool SingleInstance::send(const QString& socketPath, const QByteArray& message, int timeoutMs)
{
    return deliver(socketPath, message, timeoutMs) == Delivery::Delivered;
}

SingleInstance::Delivery SingleInstance::deliver(const QString& socketPath,
                                                 const QByteArray& message, int timeoutMs)
{
    // Plain sockets: a later start has no application object yet, and needs none for this.
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return Delivery::NotReached;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Delivery::NotReached;
    auto finish = [fd](Delivery result) {
        ::close(fd);
        return result;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return finish(Delivery::NotReached);
    const auto sendAll = [fd](const QByteArray& bytes) {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + sent,
                                     static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    };
    QByteArray line = message;
    line.replace('\n', ' '); // one line is one message; the JSON needs no newlines
    line += '\n';
    if (!sendAll(line))
        return finish(Delivery::NotReached); // refused before anything could be read
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (reply.size() < 3 && clock.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeoutMs - clock.elapsed()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    if (!reply.startsWith(kConfirm) || !sendAll(QByteArray(kGo) + '\n'))
        return finish(Delivery::Unanswered);
    return finish(Delivery::Delivered);
}

} // namespace parvel
