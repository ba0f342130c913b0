/*
 * Scans the raw bytes for nesting depth and hands a text to Qt's JSON reader only when it stays
 * within the limit.
 */
#include "platform/OutsideJson.h"

namespace parvel {

bool jsonNestingWithin(std::string_view text, int limit)
{
    // One pass, no recursion: this is what stands between a hostile text and the stack.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // After a backslash the next character can't end the string: in "a\"[" the bracket is
            // still text and isn't counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            // An unmatched closer at depth 0 is ignored: a negative depth would let later openers
            // go past the limit uncounted.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

QJsonDocument parseOutsideJsonDocument(const QByteArray& bytes, QJsonParseError* error)
{
    if (!jsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
        if (error) {
            error->error = QJsonParseError::DeepNesting;
            error->offset = 0;
        }
        return {};
    }
    return QJsonDocument::fromJson(bytes, error);
}

} // namespace parvel
