#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace parvel {

// One AI desktop app that can start Parvel as its MCP server, and where its configuration lives.
struct MCPClients {
    QString name;
    // The app's JSON configuration file; none for an app that is set up by a command.
    std::optional<QString> configPath;
    // Where the app is installed; any one existing means the app is on this computer.
    QStringList appPaths;
    // A command line that adds Parvel to the app; empty when the app has a configuration file.
    QString command;

    bool operator==(const MCPClients&) const = default;
};

// The folders and the executable the client list is made from.
struct MCPClientPlaces {
    QString home;
    QString configHome; // the XDG configuration folder, ~/.config unless the desktop says otherwise
    QString executable;
    // The "claude" command found on the search path; empty when there is none.
    QString claudeOnPath = {};

    static MCPClientPlaces current();
};

// The known AI apps, in the order the settings pane lists them, made afresh on each call.
std::vector<MCPClients> knownMCPClients();
std::vector<MCPClients> knownMCPClients(const MCPClientPlaces& places);

bool isClientFound(const MCPClients& client);
// True when the client's configuration file already names a "parvel" server. Reads the file.
bool isClientConnected(const MCPClients& client);

// Writes Parvel's server entry into the client's configuration file, keeping every other server
// and setting and a ".bak" copy of the file as it was. A file that can't be read or isn't a JSON
// object is never changed. Throws a Failure whose message is meant for the person.
void installInClientConfig(const MCPClients& client, const QString& executable);
void installInClientConfig(const MCPClients& client);

// `text` as one word for a POSIX shell: in double quotes when that keeps every character as it
// is, else in single quotes.
QString shellQuoted(const QString& text);

// The command line that starts the bridge, for AI apps the pane doesn't know.
QString bridgeCommand(const QString& executable);

// The configuration file's text: two-space indentation, " : " between key and value, keys
// sorted at every level, "/" left as it is. Throws nlohmann::json::exception on bad UTF-8.
std::string prettyConfigJson(const nlohmann::json& value);

} // namespace parvel
