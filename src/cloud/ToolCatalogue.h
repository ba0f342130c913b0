#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace parvel {

// Option values as they travel through the application and to the service: text by option key.
using OptionValues = QMap<QString, QString>;

// One JSON scalar: an option's default or a preset's setting.
class JSONValue {
public:
    JSONValue() = default; // null
    static JSONValue string(QString text)
    {
        return JSONValue(Value(std::in_place_index<0>, std::move(text)));
    }
    static JSONValue number(double x) { return JSONValue(Value(std::in_place_index<1>, x)); }
    static JSONValue boolean(bool b) { return JSONValue(Value(std::in_place_index<2>, b)); }
    static JSONValue null() { return JSONValue(Value(std::in_place_index<3>)); }

    bool isString() const { return m_value.index() == 0; }
    bool isNumber() const { return m_value.index() == 1; }
    bool isBool() const { return m_value.index() == 2; }
    bool isNull() const { return m_value.index() == 3; }
    const QString* stringValue() const { return std::get_if<0>(&m_value); }
    const double* numberValue() const { return std::get_if<1>(&m_value); }
    const bool* boolValue() const { return std::get_if<2>(&m_value); }

    // Same case and equal payloads; numbers compare numerically, so 0 equals -0.
    bool operator==(const JSONValue&) const = default;

private:
    using Value = std::variant<QString, double, bool, std::monostate>;
    explicit JSONValue(Value value) : m_value(std::move(value)) {}
    friend size_t qHash(const JSONValue& value, size_t seed) noexcept;

    Value m_value{std::in_place_index<3>};
};

// The text form of a value: a whole number without a point ("2", "-7", "0" for -0.0), other
// numbers in their shortest exact form ("0.5"), "true"/"false", and "" for null.
QString jsonValueText(const JSONValue& value);

struct ToolOption {
    QString key;
    QString type;
    std::optional<QString> label;
    std::optional<QStringList> choices;
    std::optional<QMap<QString, QString>> choiceLabels;
    std::optional<QMap<QString, QString>> choiceHints;
    std::optional<JSONValue> defaultValue; // JSON key "default"; a JSON null reads as absent
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> step;
    std::optional<QString> unit;
    std::optional<bool> required;

    bool operator==(const ToolOption&) const = default;
};

struct ToolPresets {
    struct Item {
        QString id;
        std::optional<QString> label;
        std::optional<QString> hint;
        QMap<QString, JSONValue> values; // a JSON null here is the null case, not an absence

        bool operator==(const Item&) const = default;
    };

    QString key;
    std::optional<QString> label;
    QString defaultID; // JSON key "default"
    std::optional<QString> estimate;
    std::vector<Item> items;
    std::optional<Item> custom;

    bool operator==(const ToolPresets&) const = default;
};

struct Tool {
    QString slug;
    QString name;
    QString nameFr;
    QString desc;
    QString descFr;
    QString family;
    QStringList categories;
    QString mode;
    QStringList accept;
    qint64 minFiles = 0;
    qint64 maxFiles = 0;
    QString output;
    std::vector<ToolOption> options;
    std::optional<bool> editor;
    std::optional<ToolPresets> presets;

    const QString& id() const { return slug; }

    // The French name or description when the first preferred language is French, else English.
    // Read on each call, so a change of the system language shows at once.
    QString localizedName() const;
    QString localizedDesc() const;
    QString localizedName(const QStringList& preferredLanguages) const;
    QString localizedDesc(const QStringList& preferredLanguages) const;

    bool operator==(const Tool&) const = default;
};

// The catalogue reply. `count` is what the service reports; it is not checked against `tools`.
struct ToolList {
    qint64 count = 0;
    std::vector<Tool> tools;
    std::optional<QMap<QString, QString>> errors;

    // All or nothing: one malformed tool or option fails the whole reply (CloudDecodingError).
    static ToolList decode(const QByteArray& bytes);
};

// The values with the settings of the chosen preset written in: the preset is the item of
// `presets.items` whose id is the value under `presets.key`. Without presets, without that entry,
// or when no item matches (the hand-set "custom" choice included), the values come back as given.
OptionValues defaultOptionValues(const Tool& tool, const OptionValues& values);

// The options marked required that would be sent empty: a run without them can only fail.
std::vector<ToolOption> missingRequiredOptions(const Tool& tool, const OptionValues& values);

size_t qHash(const JSONValue& value, size_t seed = 0) noexcept;
size_t qHash(const ToolOption& option, size_t seed = 0) noexcept;
size_t qHash(const ToolPresets::Item& item, size_t seed = 0) noexcept;
size_t qHash(const ToolPresets& presets, size_t seed = 0) noexcept;
size_t qHash(const Tool& tool, size_t seed = 0) noexcept;

} // namespace parvel
