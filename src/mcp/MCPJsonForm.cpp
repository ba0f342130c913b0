/*
 * Writes a JSON value as indented text in one of three forms. Each public JSON function picks a
 * Form and passes it to prettyJSON, where writePretty walks the value recursively and appends to
 * one string. Text escaping and scalars are left to nlohmann's dump; only the layout is made here.
 */
#include "mcp/MCPJsonForm.h"

#include <algorithm>
#include <vector>

namespace parvel {
namespace {

struct Form {
    bool sortKeys = true;
    bool escapeSlash = false;
    // Bytes that aren't UTF-8 become U+FFFD; otherwise writing fails.
    bool replaceInvalid = true;
};

std::string jsonString(const std::string& text, const Form& form)
{
    return MCPJson(text).dump(-1, ' ', false,
                              form.replaceInvalid ? MCPJson::error_handler_t::replace
                                                  : MCPJson::error_handler_t::strict);
}

// The caller has already placed the cursor, so the opening bracket gets no indent. At depth 1 the
// members start after four spaces and the closing bracket after two.
void writePretty(const MCPJson& value, const Form& form, int depth, std::string& out)
{
    const std::string indent(size_t(depth + 1) * 2, ' ');
    const std::string closing(size_t(depth) * 2, ' ');
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(it.key());
        // std::string compares bytes as unsigned values, so "Z" comes before "a" and non-ASCII
        // keys after ASCII ones.
        if (form.sortKeys)
            std::sort(keys.begin(), keys.end());
        out += "{\n";
        for (size_t i = 0; i < keys.size(); ++i) {
            out += indent + jsonString(keys[i], form) + " : ";
            writePretty(value.at(keys[i]), form, depth + 1, out);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        out += closing + "}";
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < value.size(); ++i) {
            out += indent;
            writePretty(value[i], form, depth + 1, out);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += closing + "]";
    } else if (value.is_string()) {
        out += jsonString(value.get_ref<const std::string&>(), form);
    } else {
        out += value.dump(-1, ' ', false, MCPJson::error_handler_t::replace);
    }
}

QString prettyJSON(const MCPJson& value, const Form& form)
{
    // A strict form throws on a bad text at any depth; the half-written string is then dropped
    // whole.
    try {
        std::string out;
        writePretty(value, form, 0, out);
        QString text = QString::fromStdString(out);
        // "/" only ever occurs inside strings in JSON text.
        if (form.escapeSlash)
            text.replace(QLatin1Char('/'), QStringLiteral("\\/"));
        return text;
    } catch (const std::exception&) {
        return QStringLiteral("{}");
    }
}

} // namespace

QString sortedJSONText(const MCPJson& value)
{
    return prettyJSON(value, Form{});
}

QString plainJSONText(const MCPJson& value)
{
    return prettyJSON(value, Form{.sortKeys = false, .escapeSlash = true});
}

QString mcpJSONText(const MCPJson& value)
{
    return prettyJSON(value, Form{.replaceInvalid = false});
}

QString mcpDateFormat(const QDateTime& date)
{
    // The quoted Z is literal text, so the conversion must come first: 15:05:09 at +01:00 gives
    // 14:05:09Z.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace parvel
