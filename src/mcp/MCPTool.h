#pragma once

#include "platform/Failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace parvel {

class MCPActivity;
class Settings;

// JSON as the MCP server speaks it: objects keep the order their keys were written in.
using MCPJson = nlohmann::ordered_json;

// One line of JSON text, "/" left as it is. Strings may hold text taken from PDFs, which is not
// always valid UTF-8: such bytes become U+FFFD rather than making the whole reply fail.
std::string dumpMCPJson(const MCPJson& value);

// The arguments of one tool call. No reader fails: a value that does not fit reads as absent.
struct MCPArgs {
    MCPJson raw = MCPJson::object();

    std::optional<QString> string(const char* key) const;
    std::optional<long long> intValue(const char* key) const;
    std::optional<double> doubleValue(const char* key) const;
    std::optional<bool> boolValue(const char* key) const;
    QStringList strings(const char* key) const;
    std::vector<MCPJson> objects(const char* key) const;
    MCPJson dictionary(const char* key) const;

private:
    const MCPJson* find(const char* key) const;
};

MCPJson textContentItem(const QString& text);
MCPJson imageContentItem(const QByteArray& png);

struct MCPResult {
    std::vector<MCPJson> content;
    bool isError = false;

    static MCPResult text(const QString& text);
    static MCPResult error(const QString& text);
    // {"content": [...], "isError": ...}, "isError" always present.
    MCPJson toJson() const;
};

// A tool's refusal or failure, worded for the AI app; it becomes a result with "isError" true.
class MCPFailure : public Failure {
public:
    using Failure::Failure;
};

struct MCPTool;

// What one run knows of its call. A tool may set `summary` to say what it did in the activity
// log; without one the log takes the start of the result's text.
struct MCPContext {
    QString client;
    const MCPTool& tool;
    std::optional<QString> summary;
    // The AI app's connection; null for a call from no connection (tests).
    QUuid connection = {};
};

struct MCPTool {
    QString name; // snake_case, unique in the list
    QString title;
    QString description;
    MCPJson properties = MCPJson::object();
    QStringList required;
    bool readOnly = false;
    bool destructive = false;
    bool online = false; // sends the document to the cloud service
    // Runs on the main thread; may suspend; may throw.
    std::function<QCoro::Task<MCPResult>(MCPArgs, MCPContext&)> run;
};

// A tool of the list with its flags unset: the name in ASCII, the title and description in UTF-8.
MCPTool makeMCPTool(const char* name, const char* title, const char* description,
                    MCPJson properties, QStringList required, decltype(MCPTool::run) run);

// The schema properties most tools share.
const MCPJson& pathSchema();
const MCPJson& outputSchema();
const MCPJson& pagesSchema();
MCPJson arraySchema(const QString& description, const MCPJson& items);

// The tool's "tools/list" entry. `serviceHost` is the host of the cloud service's base URL,
// named by the description of tools that use it.
MCPJson toolDescriptorJSON(const MCPTool& tool, const QString& serviceHost);

// Every tool, in list order.
std::vector<MCPTool> makeMCPToolList();

// The summary an activity entry gets from a result when the tool set none: the first 120
// characters of the first item's text.
QString resultSummary(const MCPResult& result);

// Runs a "tools/call" on the main thread and returns its result object. Checks the `mcpEnabled`
// setting first; a call that reaches a tool is logged in `activity`.
QCoro::Task<MCPJson> callMCPTool(const std::vector<MCPTool>& tools, QString name, MCPJson arguments,
                                 QString client, const Settings& settings, MCPActivity& activity,
                                 QUuid connection = {});

} // namespace parvel
