#include "mcp/MCPClients.h"

#include "mcp/MCPBridge.h"
#include "mcp/MCPTool.h"
#include "platform/OutsideJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace parvel {
namespace {

using Json = nlohmann::json;

QString trText(const char* text)
{
    return QCoreApplication::translate("MCPSettings", text);
}

MCPFailure untouchedFile(const MCPClients& client)
{
    return MCPFailure(client.name +
                      trText("'s settings file isn't valid JSON: Parvel didn't change it."));
}

Json serverEntry(const QString& executable)
{
    return Json{{"command", executable.toStdString()}, {"args", Json::array({"--mcp"})}};
}

void appendPretty(const Json& value, std::string& out, int indent)
{
    const auto open = [&](char bracket) {
        out += bracket;
        out += '\n';
    };
    const auto close = [&](char bracket) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent), ' ');
        out += bracket;
    };
    const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
    if (value.is_object() && !value.empty()) {
        open('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) { // nlohmann::json keeps keys sorted
            if (!first)
                out += ",\n";
            first = false;
            out += inner;
            out += Json(key).dump();
            out += " : ";
            appendPretty(member, out, indent + 2);
        }
        close('}');
    } else if (value.is_array() && !value.empty()) {
        open('[');
        bool first = true;
        for (const Json& element : value) {
            if (!first)
                out += ",\n";
            first = false;
            out += inner;
            appendPretty(element, out, indent + 2);
        }
        close(']');
    } else {
        out += value.dump(); // strict: text that isn't UTF-8 throws rather than being altered
    }
}

// Reads the existing configuration: an empty object for a missing or empty file, else the file's
// bytes and its object. Anything else would be overwritten with less than it holds, so it is
// refused and the file is left alone.
struct ExistingConfig {
    Json object = Json::object();
    std::optional<QByteArray> bytes; // set when the file had content
    QFileDevice::Permissions permissions;
};

ExistingConfig readExistingConfig(const MCPClients& client, const QString& path)
{
    ExistingConfig existing;
    const QFileInfo info(path);
    if (!info.exists())
        return existing;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw untouchedFile(client);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw untouchedFile(client);
    if (bytes.isEmpty())
        return existing;
    Json parsed = parseOutsideJson<Json>(bytes);
    if (parsed.is_discarded() || !parsed.is_object())
        throw untouchedFile(client);
    existing.object = std::move(parsed);
    existing.bytes = bytes;
    existing.permissions = file.permissions();
    return existing;
}

// The earlier file, byte for byte, beside it. The copy may hold whatever secrets the other
// servers' entries carry, so it gets the original's permissions, never looser ones. Losing the
// copy doesn't stop the connect.
void writeBackup(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QSaveFile backup(path + QStringLiteral(".bak"));
    if (!backup.open(QIODevice::WriteOnly))
        return;
    backup.setPermissions(permissions);
    if (backup.write(bytes) != bytes.size())
        return;
    backup.commit();
}

QStringList claudeCodePlaces(const MCPClientPlaces& places)
{
    QStringList paths{places.home + QStringLiteral("/.local/bin/claude"),
                      places.home + QStringLiteral("/.claude/local/claude"),
                      QStringLiteral("/usr/local/bin/claude"), QStringLiteral("/usr/bin/claude")};
    if (!places.claudeOnPath.isEmpty() && !paths.contains(places.claudeOnPath))
        paths << places.claudeOnPath;
    return paths;
}

} // namespace

MCPClientPlaces MCPClientPlaces::current()
{
    const QString home = QDir::homePath();
    // An XDG base folder only counts when it is absolute.
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(configHome))
        configHome = home + QStringLiteral("/.config");
    return {home, configHome, appExecutablePath(),
            QStandardPaths::findExecutable(QStringLiteral("claude"))};
}

std::vector<MCPClients> knownMCPClients()
{
    return knownMCPClients(MCPClientPlaces::current());
}

std::vector<MCPClients> knownMCPClients(const MCPClientPlaces& places)
{
    return {
        // The desktop app keeps its settings in its XDG configuration folder; it comes as a
        // system package.
        {QStringLiteral("Claude"),
         places.configHome + QStringLiteral("/Claude/claude_desktop_config.json"),
         {QStringLiteral("/usr/lib/claude-desktop"), QStringLiteral("/usr/bin/claude-desktop")},
         {}},
        // The editor reads ~/.cursor/mcp.json on every system; it comes as a package or an
        // AppImage placed anywhere, so an existing configuration file also counts as found.
        {QStringLiteral("Cursor"),
         places.home + QStringLiteral("/.cursor/mcp.json"),
         {QStringLiteral("/usr/share/cursor"), QStringLiteral("/opt/Cursor"),
          QStringLiteral("/usr/bin/cursor")},
         {}},
        // The command-line app: its own installer's places, or wherever the search path finds it.
        {QStringLiteral("Claude Code"),
         std::nullopt,
         claudeCodePlaces(places),
         QStringLiteral("claude mcp add --scope user parvel -- ") + shellQuoted(places.executable) +
             QStringLiteral(" --mcp")},
    };
}

bool isClientFound(const MCPClients& client)
{
    // Found means installed: a client that names no place to look is not found anywhere.
    for (const QString& path : client.appPaths) {
        if (QFileInfo::exists(path))
            return true;
    }
    return client.configPath && QFileInfo(*client.configPath).isFile();
}

bool isClientConnected(const MCPClients& client)
{
    if (!client.configPath)
        return false;
    QFile file(*client.configPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const Json config = parseOutsideJson<Json>(bytes);
    if (config.is_discarded() || !config.is_object())
        return false;
    const auto servers = config.find("mcpServers");
    return servers != config.end() && servers->is_object() && servers->contains("parvel");
}

void installInClientConfig(const MCPClients& client)
{
    installInClientConfig(client, appExecutablePath());
}

void installInClientConfig(const MCPClients& client, const QString& executable)
{
    if (!client.configPath)
        return;
    const QString path = *client.configPath;

    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString()),
        error);
    if (error)
        throw Failure(QString::fromLocal8Bit(error.message()));

    ExistingConfig existing = readExistingConfig(client, path);
    if (existing.bytes)
        writeBackup(path, *existing.bytes, existing.permissions);

    Json& config = existing.object;
    Json servers = config.contains("mcpServers") && config["mcpServers"].is_object()
                       ? config["mcpServers"]
                       : Json::object();
    servers["parvel"] = serverEntry(executable);
    config["mcpServers"] = std::move(servers);

    std::string text;
    try {
        text = prettyConfigJson(config);
    } catch (const Json::exception& e) {
        throw Failure(QString::fromUtf8(e.what()));
    }
    // A temporary file replaces the old one only once it is complete, so a failed write leaves
    // the app's settings as they were.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit())
        throw Failure(file.errorString());
}

QString shellQuoted(const QString& text)
{
    // Inside double quotes the shell still expands $ and `, treats \ and " specially, and an
    // interactive shell expands ! from its history; single quotes keep everything.
    static const QString special = QStringLiteral("$`\\\"!");
    bool plain = true;
    for (const QChar c : text) {
        if (special.contains(c) || c == QLatin1Char('\n')) {
            plain = false;
            break;
        }
    }
    if (plain)
        return QLatin1Char('"') + text + QLatin1Char('"');
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString bridgeCommand(const QString& executable)
{
    // Most paths need no quotes at all; the few that do get them, so that the line still names
    // this executable when pasted.
    bool plain = !executable.isEmpty();
    for (const QChar c : executable) {
        const bool safe =
            (c.isLetterOrNumber() && c.unicode() < 128) || QStringLiteral("/._-+,:@%=").contains(c);
        if (!safe) {
            plain = false;
            break;
        }
    }
    return (plain ? executable : shellQuoted(executable)) + QStringLiteral(" --mcp");
}

std::string prettyConfigJson(const nlohmann::json& value)
{
    std::string out;
    appendPretty(value, out, 0);
    return out;
}

} // namespace parvel
