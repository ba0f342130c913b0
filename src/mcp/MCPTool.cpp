/*
 * Reads the arguments of tool calls leniently, describes the tools to AI apps and runs one by
 * name. makeMCPToolList joins the groups into one list, and toolDescriptorJSON turns a tool into
 * what a client sees. callMCPTool finds the tool, hands it the arguments as MCPArgs with a context
 * it may leave a summary in, logs the outcome and returns JSON. Tools report trouble by throwing,
 * and callMCPTool turns that into an error result.
 */
#include "mcp/MCPTool.h"

#include "mcp/MCPActivity.h"
#include "mcp/MCPCloudTools.h"
#include "mcp/MCPEditingTools.h"
#include "mcp/MCPEmailTools.h"
#include "mcp/MCPFormTools.h"
#include "mcp/MCPPageTools.h"
#include "mcp/MCPPrivacyTools.h"
#include "mcp/MCPReadingTools.h"
#include "mcp/MCPSignTools.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QTextBoundaryFinder>

#include <charconv>
#include <cmath>
#include <limits>

namespace parvel {
namespace {

// JSON booleans count as the numbers 1 and 0, as they do for the AI apps' own JSON libraries.
bool isNumberLike(const MCPJson& v)
{
    return v.is_number() || v.is_boolean();
}

// Call it only after isNumberLike: for a string or an object, get<double> throws.
double numberOf(const MCPJson& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    return v.get<double>();
}

// One sign at most: "+-3" is not a number.
bool dropPlusSign(std::string_view& s)
{
    // from_chars refuses a leading plus sign, so it is removed here. "+5" becomes "5", "-3" passes
    // unchanged, and "+" or an empty text is refused.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        return !s.empty() && s.front() != '+' && s.front() != '-';
    }
    return !s.empty();
}

std::optional<long long> wholeDecimal(std::string_view s)
{
    if (!dropPlusSign(s))
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be used up: "12" gives 12, while "12a", "3.5" and " 4" give nothing, as
    // does a number too large for long long.
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

std::optional<double> decimalNumber(std::string_view s)
{
    // from_chars never reads the locale's decimal separator, nor leading white space.
    if (!dropPlusSign(s))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // "2.5" and "1e3" are read whole; "2,5" stops at the comma and gives nothing.
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

QString firstCharacters(const QString& text, int count)
{
    // Counts what a reader sees as characters, not UTF-16 units, so an emoji or an accented letter
    // is never cut in half. Past the last boundary the position turns negative, which means that
    // the text is short enough to return whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    while (characters < count && finder.toNextBoundary() >= 0)
        ++characters;
    return finder.position() < 0 ? text : text.left(finder.position());
}

MCPJson schemaProperty(const char* type, const char* description)
{
    return MCPJson{{"type", type}, {"description", description}};
}

} // namespace

std::string dumpMCPJson(const MCPJson& value)
{
    // Compact output on one line. With replace, invalid UTF-8 becomes the replacement character;
    // the default handler would throw.
    return value.dump(-1, ' ', false, MCPJson::error_handler_t::replace);
}

// The pointer leads into raw, so it holds only while raw lives unchanged. Arguments that aren't an
// object read as if every key were absent.
const MCPJson* MCPArgs::find(const char* key) const
{
    if (!raw.is_object())
        return nullptr;
    const auto it = raw.find(key);
    return it == raw.end() ? nullptr : &*it;
}

std::optional<QString> MCPArgs::string(const char* key) const
{
    const MCPJson* v = find(key);
    // An empty string counts as absent, so a caller's value_or default applies to it too.
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<long long> MCPArgs::intValue(const char* key) const
{
    const MCPJson* v = find(key);
    if (!v)
        return std::nullopt;
    // Must come before the is_number_integer test, which is true for unsigned values as well:
    // there a value above the long long maximum would wrap to a negative one.
    if (v->is_number_unsigned()) {
        const auto u = v->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v->is_number_integer())
        return v->get<long long>();
    if (isNumberLike(*v)) {
        // Fractions are cut towards zero: 3.9 gives 3 and -3.9 gives -3. The range test below is
        // written as a negation so that NaN fails it too.
        const double d = std::trunc(numberOf(*v));
        // A value no integer can hold reads as absent rather than as some wrapped number.
        if (!(d >= -9.2e18 && d <= 9.2e18))
            return std::nullopt;
        return static_cast<long long>(d);
    }
    // Strings are stricter than numbers: "3" gives 3, but "3.9" gives nothing.
    if (v->is_string())
        return wholeDecimal(v->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> MCPArgs::doubleValue(const char* key) const
{
    const MCPJson* v = find(key);
    if (!v)
        return std::nullopt;
    if (isNumberLike(*v))
        return numberOf(*v);
    if (v->is_string())
        return decimalNumber(v->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<bool> MCPArgs::boolValue(const char* key) const
{
    const MCPJson* v = find(key);
    if (!v)
        return std::nullopt;
    if (isNumberLike(*v))
        return numberOf(*v) != 0;
    if (v->is_string()) {
        const QString s = QString::fromStdString(v->get<std::string>()).toLower();
        // Any other string is false, not absent, so it overrides a default of true in the caller.
        return s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1");
    }
    return std::nullopt;
}

// A single string counts as a list of one, since callers may send either form. Items that aren't
// strings are skipped.
QStringList MCPArgs::strings(const char* key) const
{
    const MCPJson* v = find(key);
    QStringList out;
    if (!v)
        return out;
    if (v->is_string())
        out << QString::fromStdString(v->get<std::string>());
    else if (v->is_array()) {
        for (const MCPJson& item : *v) {
            if (item.is_string())
                out << QString::fromStdString(item.get<std::string>());
        }
    }
    return out;
}

// All or nothing, unlike strings(): one item that isn't an object empties the result, so no caller
// acts on part of a list.
std::vector<MCPJson> MCPArgs::objects(const char* key) const
{
    const MCPJson* v = find(key);
    if (!v || !v->is_array())
        return {};
    std::vector<MCPJson> out;
    for (const MCPJson& item : *v) {
        if (!item.is_object())
            return {};
        out.push_back(item);
    }
    return out;
}

// Returns a copy; an absent key, a value of another type and an empty object look the same to the
// caller.
MCPJson MCPArgs::dictionary(const char* key) const
{
    const MCPJson* v = find(key);
    return v && v->is_object() ? *v : MCPJson::object();
}

MCPJson textContentItem(const QString& text)
{
    return MCPJson{{"type", "text"}, {"text", text.toStdString()}};
}

// The type is fixed, so the bytes must already be PNG. Base64 is needed because JSON can't carry
// raw bytes.
MCPJson imageContentItem(const QByteArray& png)
{
    return MCPJson{
        {"type", "image"}, {"data", png.toBase64().toStdString()}, {"mimeType", "image/png"}};
}

MCPResult MCPResult::text(const QString& text)
{
    return MCPResult{{textContentItem(text)}, false};
}

MCPResult MCPResult::error(const QString& text)
{
    return MCPResult{{textContentItem(text)}, true};
}

// A tool's failure travels as a normal result with isError set, so the AI app can read the
// message.
MCPJson MCPResult::toJson() const
{
    MCPJson items = MCPJson::array();
    for (const MCPJson& item : content)
        items.push_back(item);
    return MCPJson{{"content", std::move(items)}, {"isError", isError}};
}

const MCPJson& pathSchema()
{
    // Built on the first call and shared afterwards, so it doesn't depend on the order in which
    // other files' globals are set up.
    static const MCPJson schema = schemaProperty(
        "string", "Absolute path of the PDF (~ allowed), e.g. one from list_open_documents.");
    return schema;
}

const MCPJson& outputSchema()
{
    static const MCPJson schema =
        schemaProperty("string", "Optional: where to save the result (a .pdf path or a folder). "
                                 "Default: a new file next to the original.");
    return schema;
}

const MCPJson& pagesSchema()
{
    static const MCPJson schema =
        schemaProperty("string", "Pages, e.g. \"1-3, 5\" (1-based). Empty = all pages.");
    return schema;
}

// Sets only these fields; readOnly, destructive and online keep the defaults of MCPTool until the
// caller changes them.
MCPTool makeMCPTool(const char* name, const char* title, const char* description,
                    MCPJson properties, QStringList required, decltype(MCPTool::run) run)
{
    MCPTool tool;
    tool.name = QString::fromLatin1(name);
    tool.title = QString::fromUtf8(title);
    tool.description = QString::fromUtf8(description);
    tool.properties = std::move(properties);
    tool.required = std::move(required);
    tool.run = std::move(run);
    return tool;
}

MCPJson arraySchema(const QString& description, const MCPJson& items)
{
    return MCPJson{{"type", "array"}, {"description", description.toStdString()}, {"items", items}};
}

MCPJson toolDescriptorJSON(const MCPTool& tool, const QString& serviceHost)
{
    const QString where = tool.online
                              ? QStringLiteral(" Uses ") + serviceHost +
                                    QStringLiteral(" (the document is sent to Ambrel's servers).")
                              : QStringLiteral(" Runs on this computer.");
    MCPJson required = MCPJson::array();
    for (const QString& name : tool.required)
        required.push_back(name.toStdString());
    // A tool without arguments may have null properties, but JSON Schema wants an object there.
    const MCPJson properties = tool.properties.is_object() ? tool.properties : MCPJson::object();
    return MCPJson{
        {"name", tool.name.toStdString()},
        {"title", tool.title.toStdString()},
        {"description", (tool.description + where).toStdString()},
        {"inputSchema",
         {{"type", "object"}, {"properties", properties}, {"required", std::move(required)}}},
        {"annotations",
         {{"title", tool.title.toStdString()},
          {"readOnlyHint", tool.readOnly},
          {"destructiveHint", tool.destructive},
          {"openWorldHint", tool.online},
          {"idempotentHint", tool.readOnly}}},
    };
}

std::vector<MCPTool> makeMCPToolList()
{
    // The eight groups (reading, editing, pages, forms, signing, privacy, cloud, e-mail) join
    // here in that order.
    std::vector<MCPTool> tools;
    // The braced list gives auto a single type, so each group function needs the same signature.
    // The tools are moved out of members, which is dropped after each round.
    for (auto group : {readingTools, editingTools, pageTools, formTools, signTools, privacyTools,
                       cloudTools, emailTools}) {
        std::vector<MCPTool> members = group();
        tools.insert(tools.end(), std::make_move_iterator(members.begin()),
                     std::make_move_iterator(members.end()));
    }
    return tools;
}

QString resultSummary(const MCPResult& result)
{
    if (result.content.empty())
        return {};
    const MCPJson& first = result.content.front();
    const auto text = first.find("text");
    // A result that starts with an image has no text and gives an empty summary.
    if (!first.is_object() || text == first.end() || !text->is_string())
        return {};
    return firstCharacters(QString::fromStdString(text->get<std::string>()), 120);
}

// The name, arguments and client are taken by value because the coroutine may outlast the caller's
// own. tools, settings and activity are references used across the suspension, so they must live
// until the task ends.
QCoro::Task<MCPJson> callMCPTool(const std::vector<MCPTool>& tools, QString name, MCPJson arguments,
                                 QString client, const Settings& settings, MCPActivity& activity,
                                 QUuid connection)
{
    // Read on each call, so turning the switch off holds from the next call on; a tool already
    // running isn't stopped. This return and the one for an unknown name come before any logging.
    if (!settingBool(settings, SettingKeys::mcpEnabled)) {
        co_return MCPResult::error(
            QStringLiteral("Parvel's connection to AI apps is turned off. Ask the person to "
                           "turn on Parvel › Settings › AI apps › Let AI apps use Parvel."))
            .toJson();
    }
    const auto tool =
        std::find_if(tools.begin(), tools.end(), [&](const MCPTool& t) { return t.name == name; });
    if (tool == tools.end())
        co_return MCPResult::error(QStringLiteral("No tool named ") + name + QLatin1Char('.'))
            .toJson();

    // The arguments go to the tool only: they can hold passwords, so neither the log nor any
    // message repeats them.
    MCPContext context{client, *tool, std::nullopt, connection};
    QString failure;
    try {
        auto run = tool->run(MCPArgs{std::move(arguments)}, context);
        const MCPResult result = co_await run;
        // A tool that sets its own summary keeps its reply out of the log; otherwise the first 120
        // characters of the reply's text are logged.
        activity.add(client, name, context.summary.value_or(resultSummary(result)),
                     !result.isError);
        co_return result.toJson();
    } catch (const std::exception& error) {
        failure = describe(error);
    } catch (...) {
        failure = QStringLiteral("The tool stopped with an unknown error.");
    }
    // Both handlers end here, so the log and the AI app get the same text. A summary the tool set
    // before it threw is not used, and the message of a thrown exception must not hold anything
    // private.
    activity.add(client, name, failure, false);
    co_return MCPResult::error(failure).toJson();
}

} // namespace parvel
