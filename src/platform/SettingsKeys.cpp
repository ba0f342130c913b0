/*
 * Turns a key's description into typed reads and writes on the settings store. A reader builds the
 * full name, fetches an untyped value and, except for the plain read of an off-by-default flag,
 * checks its stored type and falls back on types it doesn't accept. Writers assert that the
 * overload fits the key's type, shorten lists that have a limit, and store under a name built the
 * same way, so both sides must pass the same suffix.
 */
#include "platform/SettingsKeys.h"

#include "platform/OutsideJson.h"
#include "platform/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantList>

namespace parvel {
namespace {

// Takes the length from the view, because a string_view need not end in a null character.
QString text(std::string_view s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Accepts only numeric types. QVariant would also convert a text "12" or a boolean true to a
// double, and those must count as unusable here.
std::optional<double> number(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

// The suffix counts only for a family: "pos:" with suffix "a" gives "pos:a", while a plain key
// ignores it.
QString SettingKey::name(QStringView suffix) const
{
    return family ? text(key) + suffix.toString() : text(key);
}

bool defaultsFlag(const Settings& settings, const QString& key)
{
    // A missing key gives an invalid variant, whose type isn't Bool, so it reads as true. A stored
    // integer 0 does too.
    const QVariant value = settings.value(key);
    return value.typeId() != QMetaType::Bool || value.toBool();
}

bool settingBool(const Settings& settings, const SettingKey& key, QStringView suffix)
{
    if (key.boolDefault)
        return defaultsFlag(settings, key.name(suffix));
    // Off by default: the plain boolean read, so that only something true switches it on.
    return settings.boolValue(key.name(suffix), false);
}

std::optional<bool> settingBoolIfSet(const Settings& settings, const SettingKey& key,
                                     QStringView suffix)
{
    // This read also sees launch defaults, so a Boolean registered there counts as set.
    const QVariant value = settings.value(key.name(suffix));
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

// Keeps a missing key apart from an unusable value. With signLook, nothing stored gives "hand", a
// stored "both" gives "both", and a stored "other" gives "text".
QString settingString(const Settings& settings, const SettingKey& key, QStringView suffix)
{
    const QString name = key.name(suffix);
    const QString fallback = key.hasDefault ? text(key.stringDefault) : QString();
    // Asks only for stored values, so the key's own default answers here, not a registered launch
    // default.
    if (!settings.contains(name))
        return fallback;
    const QVariant value = settings.value(name);
    const bool isText = value.typeId() == QMetaType::QString;
    // Without a fixed set any stored text is accepted, even an empty one.
    if (key.choices.empty())
        return isText ? value.toString() : fallback;
    if (isText) {
        const QString stored = value.toString();
        for (const std::string_view choice : key.choices) {
            if (stored == text(choice))
                return stored;
        }
    }
    return key.otherwiseAbsent ? QString() : text(key.otherwise);
}

// A stored text "200" for thumbSize is not a number here, so it reads as 150.
double settingDouble(const Settings& settings, const SettingKey& key, QStringView suffix)
{
    return number(settings.value(key.name(suffix))).value_or(key.doubleDefault);
}

QStringList settingStrings(const Settings& settings, const SettingKey& key, QStringView suffix)
{
    const QVariant value = settings.value(key.name(suffix));
    // Both list types are accepted, since a list of texts may come back as either one; toList()
    // below handles both.
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return {};
    QStringList out;
    for (const QVariant& item : value.toList()) {
        // One item that isn't text discards the whole list, not just that item.
        if (item.typeId() != QMetaType::QString)
            return {};
        out.append(item.toString());
    }
    return out;
}

// Integers in the list are widened to doubles, and one item that isn't a number voids the result.
// A stored empty list gives an empty list, which differs from nothing.
std::optional<QList<double>> settingDoubles(const Settings& settings, const SettingKey& key,
                                            QStringView suffix)
{
    const QVariant value = settings.value(key.name(suffix));
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<double> out;
    for (const QVariant& item : value.toList()) {
        const std::optional<double> n = number(item);
        if (!n)
            return std::nullopt;
        out.append(*n);
    }
    return out;
}

QByteArray settingData(const Settings& settings, const SettingKey& key, QStringView suffix)
{
    const QVariant value = settings.value(key.name(suffix));
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QString: // JSON kept as text
        return value.toString().toUtf8();
    default:
        return {};
    }
}

void setSetting(Settings& settings, const SettingKey& key, bool value, QStringView suffix)
{
    // Q_ASSERT is compiled out of release builds, so there a mismatched key would be stored with a
    // type its reader may reject.
    Q_ASSERT(key.type == SettingType::Bool);
    settings.setValue(key.name(suffix), value);
}

void setSetting(Settings& settings, const SettingKey& key, const QString& value,
                QStringView suffix)
{
    Q_ASSERT(key.type == SettingType::String);
    settings.setValue(key.name(suffix), value);
}

void setSetting(Settings& settings, const SettingKey& key, double value, QStringView suffix)
{
    Q_ASSERT(key.type == SettingType::Double);
    settings.setValue(key.name(suffix), value);
}

void setSetting(Settings& settings, const SettingKey& key, const QStringList& value,
                QStringView suffix)
{
    Q_ASSERT(key.type == SettingType::Strings);
    // Entries past the limit are dropped from the end, so callers must put those worth keeping
    // first: ten names for recentTools keep the first eight.
    QStringList list = value;
    if (key.maxItems > 0 && list.size() > key.maxItems)
        list.resize(key.maxItems);
    settings.setValue(key.name(suffix), list);
}

void setSetting(Settings& settings, const SettingKey& key, const QList<double>& value,
                QStringView suffix)
{
    Q_ASSERT(key.type == SettingType::Doubles);
    // Stored as a QVariantList because settingDoubles accepts no other list type.
    QVariantList list;
    for (const double d : value)
        list.append(d);
    settings.setValue(key.name(suffix), list);
}

void setSetting(Settings& settings, const SettingKey& key, const QByteArray& value,
                QStringView suffix)
{
    Q_ASSERT(key.type == SettingType::Data);
    // The caller's bytes are stored untouched unless they parse as an array over the limit; only
    // then is the JSON written anew. For recentRuns, 42 entries lose the last two.
    QByteArray data = value;
    if (key.maxItems > 0) {
        // A JSON list longer than the key allows keeps its first entries.
        QJsonDocument doc = parseOutsideJsonDocument(value);
        if (doc.isArray() && doc.array().size() > key.maxItems) {
            QJsonArray list = doc.array();
            while (list.size() > key.maxItems)
                list.removeLast();
            data = QJsonDocument(list).toJson(QJsonDocument::Compact);
        }
    }
    settings.setValue(key.name(suffix), data);
}

void removeSetting(Settings& settings, const SettingKey& key, QStringView suffix)
{
    settings.remove(key.name(suffix));
}

// The connection isn't handed back, so the lifetime of `context` is what ends the calls.
void observeSetting(Settings& settings, const SettingKey& key, const QObject* context,
                    std::function<void()> fn, QStringView suffix)
{
    settings.observe(key.name(suffix), context, std::move(fn));
}

} // namespace parvel
