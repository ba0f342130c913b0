/*
 * Turns the service's JSON tool catalogue into Tool values and works out the option values that go
 * with a chosen preset. ToolList::decode() parses the bytes and hands JsonReader one read function
 * per kind of object: readTool() calls on readOption() and readPresets(), which calls on
 * readPresetItem(). Later, defaultOptionValues() lays the chosen preset's settings over the given
 * values, using jsonValueText() for their text form, and missingRequiredOptions() checks the
 * result. The qHash overloads let these types serve as hash keys.
 */
#include "cloud/ToolCatalogue.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/CloudHash.h"
#include "cloud/JsonReader.h"

#include <charconv>
#include <cmath>

namespace parvel {

using nlohmann::json;

namespace {

// The loose scalar of defaults and preset settings. A boolean is tried before a number, so that
// true never becomes 1, and an object or an array is refused.
JSONValue readJSONValue(const json& value, const std::string& path)
{
    if (value.is_null())
        return JSONValue::null();
    if (value.is_boolean())
        return JSONValue::boolean(value.get<bool>());
    // Integers and fractions both become double, so 3 and 3.0 are the same value, and whole
    // numbers beyond 2^53 may be rounded.
    if (value.is_number())
        return JSONValue::number(value.get<double>());
    return JSONValue::string(jsonString(value, path));
}

ToolOption readOption(const JsonReader& r)
{
    ToolOption option;
    option.key = r.string("key");
    option.type = r.string("type");
    option.label = r.optString("label");
    option.choices = r.optStrings("choices");
    option.choiceLabels = r.optStringMap("choiceLabels");
    option.choiceHints = r.optStringMap("choiceHints");
    // A null default is no default at all (not the null case of a preset's settings).
    if (const auto it = r.value().find("default"); it != r.value().end() && !it->is_null())
        option.defaultValue = readJSONValue(*it, r.path() + ".default");
    option.min = r.optNumber("min");
    option.max = r.optNumber("max");
    option.step = r.optNumber("step");
    option.unit = r.optString("unit");
    option.required = r.optBool("required");
    return option;
}

ToolPresets::Item readPresetItem(const JsonReader& r)
{
    ToolPresets::Item item;
    item.id = r.string("id");
    item.label = r.optString("label");
    item.hint = r.optString("hint");
    // A null setting is kept as a null value; jsonValueText() later makes it an empty text.
    item.values = r.members<JSONValue>("values", readJSONValue);
    return item;
}

ToolPresets readPresets(const JsonReader& r)
{
    ToolPresets presets;
    presets.key = r.string("key");
    presets.label = r.optString("label");
    presets.defaultID = r.string("default");
    presets.estimate = r.optString("estimate");
    presets.items = r.objects("items", readPresetItem);
    // Has the shape of an item but is kept apart: defaultOptionValues() searches only the items,
    // so it never applies these values.
    presets.custom = r.optObject("custom", readPresetItem);
    return presets;
}

Tool readTool(const JsonReader& r)
{
    Tool tool;
    tool.slug = r.string("slug");
    tool.name = r.string("name");
    tool.nameFr = r.string("nameFr");
    tool.desc = r.string("desc");
    tool.descFr = r.string("descFr");
    tool.family = r.string("family");
    tool.categories = r.strings("categories");
    tool.mode = r.string("mode");
    tool.accept = r.strings("accept");
    tool.minFiles = r.integer("minFiles");
    tool.maxFiles = r.integer("maxFiles");
    tool.output = r.string("output");
    tool.options = r.objects("options", readOption);
    tool.editor = r.optBool("editor");
    tool.presets = r.optObject("presets", readPresets);
    return tool;
}

bool prefersFrench(const QStringList& languages)
{
    // Only the exact code "fr" selects the French texts; any other language gets name and desc.
    return appLanguageCode(languages) == QLatin1String("fr");
}

} // namespace

QString jsonValueText(const JSONValue& value)
{
    if (const QString* text = value.stringValue())
        return *text;
    if (const bool* b = value.boolValue())
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    if (const double* number = value.numberValue()) {
        const double x = *number;
        // Whole numbers print without a fraction: 3.0 gives "3" and -0.0 gives "0". The upper
        // bound is 2^63, one more than qint64 holds, hence "<" there and ">=" below. NaN fails the
        // first test and infinity the range, so neither reaches the cast.
        if (std::trunc(x) == x && x >= -9223372036854775808.0 && x < 9223372036854775808.0)
            return QString::number(qint64(x));
        // Shortest text that reads back as the same double ("0.5", "12.75", "1e+300").
        char buffer[32];
        // The longest shortest form of a double takes 24 characters, so 32 always suffice. No
        // terminator is written, so the length comes from result.ptr.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }
    // A null value becomes an empty text, which missingRequiredOptions() counts as missing.
    return QString();
}

QString Tool::localizedName(const QStringList& preferredLanguages) const
{
    return prefersFrench(preferredLanguages) ? nameFr : name;
}

QString Tool::localizedDesc(const QStringList& preferredLanguages) const
{
    return prefersFrench(preferredLanguages) ? descFr : desc;
}

QString Tool::localizedName() const
{
    return localizedName(cloudEnvironment().preferredLanguages());
}

QString Tool::localizedDesc() const
{
    return localizedDesc(cloudEnvironment().preferredLanguages());
}

ToolList ToolList::decode(const QByteArray& bytes)
{
    const JsonReader r = JsonReader::parse(bytes);
    ToolList list;
    // The service's own figure, not compared with the number of tools read; use the list's size
    // for indexing.
    list.count = r.integer("count");
    list.tools = r.objects("tools", readTool);
    list.errors = r.optStringMap("errors");
    return list;
}

OptionValues defaultOptionValues(const Tool& tool, const OptionValues& values)
{
    if (!tool.presets)
        return values;
    const auto chosen = values.constFind(tool.presets->key);
    // With no preset chosen the values come back unchanged; the preset's defaultID is not applied
    // here.
    if (chosen == values.constEnd())
        return values;
    for (const ToolPresets::Item& item : tool.presets->items) {
        if (item.id != *chosen)
            continue;
        OptionValues result = values;
        // The preset wins over a value already given. If the preset key is "level" and item
        // "small" sets dpi to 72, then level=small, dpi=300 becomes level=small, dpi=72.
        for (auto it = item.values.begin(); it != item.values.end(); ++it)
            result.insert(it.key(), jsonValueText(it.value()));
        return result;
    }
    // An id that matches no item changes nothing, and the id itself stays among the values.
    return values;
}

std::vector<ToolOption> missingRequiredOptions(const Tool& tool, const OptionValues& values)
{
    // Checked after the preset is applied, so an option the preset fills in is not reported.
    const OptionValues sent = defaultOptionValues(tool, values);
    std::vector<ToolOption> missing;
    // A value of spaces alone counts as missing, and an option without a "required" flag as
    // optional. The option's own defaultValue is not consulted: without a value it is still
    // reported.
    for (const ToolOption& option : tool.options)
        if (option.required.value_or(false) && sent.value(option.key).trimmed().isEmpty())
            missing.push_back(option);
    return missing;
}

size_t qHash(const JSONValue& value, size_t seed) noexcept
{
    // The kind is mixed in first, so that false, 0 and null start from different seeds.
    seed = QtPrivate::QHashCombine()(seed, value.m_value.index());
    if (const QString* text = value.stringValue())
        return ::qHash(*text, seed);
    if (const double* number = value.numberValue())
        return ::qHash(*number == 0 ? 0.0 : *number, seed); // 0 and -0 are equal, so hash alike
    if (const bool* b = value.boolValue())
        return ::qHash(*b, seed);
    return seed;
}

// Equal options must hash alike, so a field listed here must also take part in the type's
// equality; the same holds for the overloads below.
size_t qHash(const ToolOption& o, size_t seed) noexcept
{
    return cloudhash::fields(seed, o.key, o.type, o.label, o.choices, o.choiceLabels, o.choiceHints,
                             o.defaultValue, o.min, o.max, o.step, o.unit, o.required);
}

size_t qHash(const ToolPresets::Item& item, size_t seed) noexcept
{
    return cloudhash::fields(seed, item.id, item.label, item.hint, item.values);
}

size_t qHash(const ToolPresets& p, size_t seed) noexcept
{
    return cloudhash::fields(seed, p.key, p.label, p.defaultID, p.estimate, p.items, p.custom);
}

size_t qHash(const Tool& t, size_t seed) noexcept
{
    return cloudhash::fields(seed, t.slug, t.name, t.nameFr, t.desc, t.descFr, t.family,
                             t.categories, t.mode, t.accept, t.minFiles, t.maxFiles, t.output,
                             t.options, t.editor, t.presets);
}

} // namespace parvel
