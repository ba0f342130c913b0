#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

#include <vector>

namespace parvel {

class Settings;

// What AI apps did through the MCP tools, newest first, for the AI-apps settings pane. Kept in
// the `mcpActivity` setting so it survives restarts. Main thread only.
class MCPActivity : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QUuid id;
        QDateTime at; // when the call finished
        QString client;
        QString tool;
        QString summary;
        bool ok = false;
        bool operator==(const Entry&) const = default;
    };

    static constexpr int kLimit = 200;

    // Loads the stored log; a missing or unreadable value starts an empty one.
    explicit MCPActivity(Settings& settings, QObject* parent = nullptr);
    static MCPActivity& shared();

    const std::vector<Entry>& entries() const { return m_entries; }
    void add(const QString& client, const QString& tool, const QString& summary, bool ok);
    void clear();

    // The stored form: a JSON array of {"id", "at", "client", "tool", "summary", "ok"}, "at" in
    // seconds since 1 January 2001 UTC. Decoding fails (nullopt) on any missing or mistyped key.
    static QByteArray encode(const std::vector<Entry>& entries);
    static std::optional<std::vector<Entry>> decode(const QByteArray& data);

signals:
    void entriesChanged();

private:
    Settings& m_settings;
    std::vector<Entry> m_entries;
};

} // namespace parvel
