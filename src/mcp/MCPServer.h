#pragma once

#include "mcp/MCPTool.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

namespace parvel {

class MCPActivity;
class Settings;

// One of the built-in prompts that "prompts/list" offers.
struct MCPPrompt {
    struct Argument {
        QString name;
        QString description;
        bool required = true;
    };
    QString name;
    QString title;
    QString description;
    std::vector<Argument> arguments;
    std::function<QString(const QHash<QString, QString>&)> text;
};

const std::vector<MCPPrompt>& mcpPrompts();

// The ends of AI-app connections, for work that waits on the person on one's behalf (an
// approval alert): what its AI app no longer waits for is withdrawn. Main thread only.
class MCPConnectionEnds : public QObject {
    Q_OBJECT
public:
    static MCPConnectionEnds& shared();
    void end(const QUuid& connection);
    bool hasEnded(const QUuid& connection) const { return m_ended.contains(connection); }

signals:
    void ended(const QUuid& connection);

private:
    QSet<QUuid> m_ended;
};

// The MCP endpoint: answers the protocol methods, lists and runs the tools, serves the prompts
// and remembers which AI app is behind each connection. Main thread only.
class MCPServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The host of the cloud service's base URL, read when a text names it.
        std::function<QString()> serviceHost;
        QString version = QStringLiteral("1");
        std::function<std::vector<MCPTool>()> makeTools = makeMCPToolList;
    };

    MCPServer(Settings& settings, MCPActivity& activity, Options options,
              QObject* parent = nullptr);
    // The process's server, over the shared settings and activity log. `configure` sets its
    // options before the first message arrives.
    static MCPServer& shared();
    static void configure(Options options);

    // One JSON-RPC message (JSON text) from the connection `connection`; the reply, or nothing
    // for a notification. Suspends only while a tool runs.
    QCoro::Task<std::optional<MCPJson>> handleMessage(QByteArray text, QUuid connection);
    // A connection was accepted, or ended; ending it also forgets its client.
    void connectionOpened(const QUuid& connection);
    void forgetClient(const QUuid& connection);
    // How many AI-app connections are open. The application stays up while any is, whatever
    // its windows do: an AI app that started it hidden has no other way back to it.
    int openConnections() const { return int(m_open.size()); }

    std::optional<QString> clientName(const QUuid& connection) const;
    const std::vector<MCPTool>& tools();

    static MCPJson resultReply(const MCPJson& id, MCPJson result);
    static MCPJson errorReply(int code, const QString& message, const MCPJson& id);

signals:
    void openConnectionsChanged();

private:
    MCPJson initialize(const MCPJson& params, const QUuid& connection);
    QString instructions() const;
    MCPJson listTools();
    static MCPJson listPrompts();
    static std::optional<MCPJson> getPrompt(const MCPJson& params);
    QString serviceHost() const;

    Settings& m_settings;
    MCPActivity& m_activity;
    Options m_options;
    QHash<QUuid, QString> m_clients;
    QSet<QUuid> m_open;
    std::optional<std::vector<MCPTool>> m_tools;
};

} // namespace parvel
