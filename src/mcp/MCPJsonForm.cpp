#include "mcp/MCPJsonForm.h"


#include <algorithm>
#include <stdexcept>
#include <vector>

namespace parvel {
namespace {

struct InvalidText : std::runtime_error {
    InvalidText() : std::runtime_error("not UTF-8") {}
};

bool isValidUTF8(const std::string& text)
{
    // QString's decoder replaces what it can't read; a round trip that changes the bytes had
    // something unreadable in it.
    return QString::fromStdString(text).toStdString() == text;
}

void writeString(const std::string& text, std::string& out)
{
    if (!isValidUTF8(text))
        throw InvalidText();
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void write(const MCPJson& value, int depth, std::string& out)
{
    const std::string indent(std::size_t(depth + 1) * 2, ' ');
    const std::string closing(std::size_t(depth) * 2, ' ');
    switch (value.type()) {
    case MCPJson::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        out += "{\n";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            out += indent;
            writeString(keys[i], out);
            out += " : ";
            write(value.at(keys[i]), depth + 1, out);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        out += closing + '}';
        return;
    }
    case MCPJson::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += indent;
            write(value[i], depth + 1, out);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += closing + ']';
        return;
    }
    case MCPJson::value_t::string:
        writeString(value.get_ref<const std::string&>(), out);
        return;
    default:
        // Numbers, Booleans and null read the same in every form.
        out += value.dump();
    }
}

} // namespace

QString mcpJSONText(const MCPJson& value)
{
    std::string out;
    try {
        write(value, 0, out);
    } catch (const std::exception&) {
        return QStringLiteral("{}");
    }
    return QString::fromStdString(out);
}

QString mcpDateFormat(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace parvel
