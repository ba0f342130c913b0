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

SingleInstance::Role SingleInstance::start(const QByteArray& message)
{
    const QByteArray lockPath = QFile::encodeName(m_folder + QStringLiteral("/instance.lock"));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return Role::Failed;

    // Whoever holds the lock is the instance (or is about to listen); the others keep trying to
    // reach it, which covers two starts at the same moment.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
            return Role::Primary;
        if (send(socketPath(), message, 1000))
            return Role::Forwarded;
        QThread::msleep(50);
    }
    return Role::Failed;
}

bool SingleInstance::listen()
{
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
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        if (buffer.size() > kMaxMessage)
            socket->abort();
        else
            socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", QVariant());
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(kConfirm);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(buffer.left(end));
}

bool SingleInstance::send(const QString& socketPath, const QByteArray& message, int timeoutMs)
{
    // Plain sockets: a later start has no application object yet, and needs none for this.
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    auto finish = [fd](bool ok) {
        ::close(fd);
        return ok;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return finish(false);
    QByteArray line = message;
    line.replace('\n', ' '); // one line is one message; the JSON needs no newlines
    line += '\n';
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n = ::send(fd, line.constData() + sent, static_cast<size_t>(line.size() - sent),
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return finish(false);
        sent += n;
    }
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
    return finish(reply.startsWith(kConfirm));
}

} // namespace parvel
