#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace parvel {

// One running application per user and session. The first start listens on a local socket in
// the user's private temporary folder; later starts hand their request to it and leave.
// Connections from other users are refused (the peer's uid is checked), and the socket lives in
// a folder only this user can enter.
//
// Only the holder of the lock file is the instance: it alone removes and creates the socket. A
// request crosses in two steps so that it is carried out at most once: the later start sends it
// and waits for "ok"; the instance answers "ok" and acts only on the later start's "go". A later
// start that gives up on a busy instance sends no "go", so the request it left behind in the
// socket is dropped when the instance reads it, and nothing is ever sent twice.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The files the instance keeps in its folder (the lock and the socket).
    static QStringList ownFileNames()
    {
        return {QStringLiteral("instance.lock"), QStringLiteral("instance.sock")};
    }
    enum class Role {
        Primary,   // we listen: this process is the application
        Forwarded, // a running instance took the message
        Failed,    // neither (the folder is unusable, say): run on our own
    };

    // `folder` must be private to the user (AppPaths::privateTempDir()).
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `message` to the running instance, or becomes it. Blocks for at most `timeoutMs`,
    // before the event loop runs; needs no application object.
    Role start(const QByteArray& message, int timeoutMs = 5000);
    // The primary then listens for later starts, once the application object exists. Refused
    // (false) unless start() made this the primary.
    bool listen();

    QString socketPath() const;

    // Sends `message` to the instance listening at `socketPath`; true once it confirmed.
    static bool send(const QString& socketPath, const QByteArray& message, int timeoutMs = 3000);

    enum class Delivery {
        NotReached, // nobody listens (yet): the message went nowhere, trying again is safe
        Delivered,  // confirmed and told to go
        Unanswered, // sent but not confirmed in time: the instance will drop it
    };
    static Delivery deliver(const QString& socketPath, const QByteArray& message, int timeoutMs);

signals:
    // A message from a later start, delivered on the main thread.
    void messageReceived(const QByteArray& message);

private:
    void accept();
    void read(QLocalSocket* socket);

    QString m_folder;
    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
    bool m_primary = false;
};

// The uid of the process at the other end of a connected Unix socket; -1 when unknown.
long peerUid(qintptr socketDescriptor);

} // namespace parvel
