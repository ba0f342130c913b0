#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace parvel {

// One running application per user and session. The first start listens on a local socket in
// the user's private temporary folder; later starts hand their request to it and leave.
// Connections from other users are refused (the peer's uid is checked), and the socket lives in
// a folder only this user can enter.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // we listen: this process is the application
        Forwarded, // a running instance took the message
        Failed,    // neither (the folder is unusable, say): run on our own
    };

    // `folder` must be private to the user (AppPaths::privateTempDir()).
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `message` to the running instance, or becomes it. Blocks for at most a few seconds,
    // before the event loop runs; needs no application object.
    Role start(const QByteArray& message);
    // The primary then listens for later starts, once the application object exists.
    bool listen();

    QString socketPath() const;

    // Sends `message` to the instance listening at `socketPath`; true once it confirmed.
    static bool send(const QString& socketPath, const QByteArray& message, int timeoutMs = 3000);

signals:
    // A message from a later start, delivered on the main thread.
    void messageReceived(const QByteArray& message);

private:
    void accept();
    void read(QLocalSocket* socket);

    QString m_folder;
    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
};

// The uid of the process at the other end of a connected Unix socket; -1 when unknown.
long peerUid(qintptr socketDescriptor);

} // namespace parvel
