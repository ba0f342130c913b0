/*
 * Turns one JSON object of a reply into an AIAction and sorts actions by what they refer to.
 * decodeAIAction first insists on an object with a string kind, then hands each known key to the
 * read overload picked by the type of the target field, so that type decides which JSON is
 * accepted. A bad value throws, so a caller gets a whole action or none. The dispatcher uses the
 * two kind queries at the end to pick block edits and to leave actions out when the document has
 * changed.
 */
#include "ai/AIAction.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace parvel {

namespace {

using nlohmann::json;

[[noreturn]] void wrongType(const char* key)
{
    throw AIDecodeError(std::string("The action's \"") + key + "\" has the wrong type.");
}

// The value under `key`, or null when the key is missing.
const json* present(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // The pointer leads into `object`, so it is good only while that object lives unchanged.
    return &*it;
}

void read(const json& object, const char* key, std::optional<QString>& out)
{
    if (const json* v = present(object, key)) {
        if (!v->is_string())
            wrongType(key);
        out = QString::fromStdString(v->get<std::string>());
    }
}

void read(const json& object, const char* key, std::optional<double>& out)
{
    if (const json* v = present(object, key)) {
        // Integers count as numbers here: 12 is read as 12.0, while a quoted "12" is refused.
        if (!v->is_number())
            wrongType(key);
        const double d = v->get<double>();
        // A number too large for a double parses as infinity: refuse it before anything uses it.
        if (!std::isfinite(d))
            wrongType(key);
        out = d;
    }
}

void read(const json& object, const char* key, std::optional<bool>& out)
{
    if (const json* v = present(object, key)) {
        if (!v->is_boolean())
            wrongType(key);
        out = v->get<bool>();
    }
}

void read(const json& object, const char* key, std::optional<int>& out)
{
    if (const json* v = present(object, key)) {
        if (v->is_number_integer()) {
            // Checked in the widest type first, so that a huge number never wraps into range.
            if (v->is_number_unsigned()) {
                // For example 4294967297 is refused here, where a plain cast to int could have
                // made it 1.
                const auto u = v->get<std::uint64_t>();
                if (u > std::uint64_t(std::numeric_limits<int>::max()))
                    wrongType(key);
                out = int(u);
                return;
            }
            // Parsed negative numbers come this way; -3000000000 lies below the smallest int and
            // is refused.
            const auto i = v->get<std::int64_t>();
            if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
                wrongType(key);
            out = int(i);
            return;
        }
        // A whole number written with a decimal point ("2.0") reads as that number.
        if (v->is_number_float()) {
            const double d = v->get<double>();
            // Comparing with trunc refuses 2.5. The bounds come before the cast because converting
            // an out-of-range double to int is undefined.
            if (std::isfinite(d) && d == std::trunc(d) &&
                d >= double(std::numeric_limits<int>::min()) &&
                d <= double(std::numeric_limits<int>::max())) {
                out = int(d);
                return;
            }
        }
        wrongType(key);
    }
}

} // namespace

AIAction decodeAIAction(const json& object)
{
    if (!object.is_object())
        throw AIDecodeError("An action is not a JSON object.");
    AIAction a;
    const json* kind = present(object, "kind");
    if (!kind)
        throw AIDecodeError("An action has no kind.");
    if (!kind->is_string())
        wrongType("kind");
    // The kind is not checked against a list: an unknown one decodes, and the dispatcher's phases
    // pass it over.
    a.kind = QString::fromStdString(kind->get<std::string>());
    read(object, "page", a.page);
    read(object, "id", a.id);
    read(object, "text", a.text);
    read(object, "find", a.find);
    read(object, "field", a.field);
    read(object, "value", a.value);
    read(object, "x", a.x);
    read(object, "top", a.top);
    read(object, "width", a.width);
    read(object, "size", a.size);
    read(object, "bold", a.bold);
    read(object, "dx", a.dx);
    read(object, "dy", a.dy);
    read(object, "degrees", a.degrees);
    read(object, "to", a.to);
    read(object, "style", a.style);
    read(object, "color", a.color);
    read(object, "shape", a.shape);
    read(object, "filled", a.filled);
    read(object, "url", a.url);
    read(object, "title", a.title);
    read(object, "tool", a.tool);
    read(object, "after", a.after);
    read(object, "weight", a.weight);
    read(object, "slant", a.slant);
    read(object, "align", a.align);
    read(object, "family", a.family);
    read(object, "height", a.height);
    return a;
}

const QList<QString>& blockActionKinds()
{
    static const QList<QString> kinds{"replaceInText", "replaceText", "deleteText",
                                      "moveText",      "placeText",   "styleText"};
    return kinds;
}

bool AIAction::refersToDocument() const
{
    // Kinds such as "fillField", "openTool" and "undo" are in neither list, so they are still
    // carried out on a document that changed meanwhile.
    static const QList<QString> pageKinds{
        "mark",       "drawShape",  "removeMarks", "addLink",  "addBookmark",   "redactText",
        "insertText", "rotatePage", "deletePage",  "movePage", "duplicatePage", "insertBlankPage"};
    return blockActionKinds().contains(kind) || pageKinds.contains(kind);
}

} // namespace parvel
