#include "platform/Settings.h"
#include "platform/OutsideJson.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

namespace parvel {
namespace {

// INI files lose types ("false" comes back as a string that is true when tested), so the
// store is JSON. Byte arrays and dates have no JSON form and are tagged objects instead.
constexpr auto kDataTag = "$data";
constexpr auto kDateTag = "$date";

QJsonValue toJson(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        return QJsonObject{{kDataTag, QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return QJsonObject{{kDateTag, v.toDateTime().toString(Qt::ISODateWithMs)}};
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const QVariant& item : v.toList())
            a.append(toJson(item));
        return a;
    }
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            o.insert(it.key(), toJson(it.value()));
        return o;
    }
    default:
        return QJsonValue::fromVariant(v);
    }
}

QVariant fromJson(const QJsonValue& v)
{
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        if (o.size() == 1 && o.contains(kDataTag))
            return QByteArray::fromBase64(o.value(kDataTag).toString().toLatin1());
        if (o.size() == 1 && o.contains(kDateTag))
            return QDateTime::fromString(o.value(kDateTag).toString(), Qt::ISODateWithMs);
        QVariantMap m;
        for (auto it = o.begin(); it != o.end(); ++it)
            m.insert(it.key(), fromJson(it.value()));
        return m;
    }
    if (v.isArray()) {
        QVariantList l;
        for (const QJsonValue& item : v.toArray())
            l.append(fromJson(item));
        return l;
    }
    if (v.isDouble()) {
        // Whole numbers come back as integers so that they compare equal to what was stored.
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)) && std::abs(d) < 9e15)
            return QVariant::fromValue(static_cast<qint64>(d));
        return d;
    }
    return v.toVariant();
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument doc = parseOutsideJsonDocument(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it)
        map.insert(it.key(), fromJson(it.value()));
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it)
        o.insert(it.key(), toJson(it.value()));
    return device.write(QJsonDocument(o).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
    return format;
}

} // namespace

Settings::Settings(const QString& filePath, QObject* parent)
    : QObject(parent), m_store(std::make_unique<QSettings>(filePath, jsonFormat()))
{
}

Settings::~Settings() = default;

QString Settings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Parvel/Parvel.json");
}

Settings& Settings::shared()
{
    static Settings* instance = new Settings(defaultFilePath());
    return *instance;
}

void Settings::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_defaults.insert(it.key(), it.value());
}

bool Settings::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_store->contains(key);
}

QVariant Settings::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    if (m_store->contains(key))
        return m_store->value(key);
    return m_defaults.value(key);
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    {
        QMutexLocker lock(&m_mutex);
        // QVariant equality converts across types (false == "false"), which would drop a
        // write that changes the type; only the same type and value count as unchanged.
        if (m_store->contains(key)) {
            const QVariant stored = m_store->value(key);
            if (stored.typeId() == value.typeId() && stored == value)
                return;
        }
        m_store->setValue(key, value);
        m_store->sync();
    }
    emit changed(key);
}

void Settings::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_store->contains(key))
            return;
        m_store->remove(key);
        m_store->sync();
    }
    emit changed(key);
}

bool Settings::boolValue(const QString& key, bool fallback) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : fallback;
}

int Settings::intValue(const QString& key, int fallback) const
{
    bool ok = false;
    const int v = value(key).toInt(&ok);
    return ok ? v : fallback;
}

double Settings::doubleValue(const QString& key, double fallback) const
{
    bool ok = false;
    const double v = value(key).toDouble(&ok);
    return ok ? v : fallback;
}

QString Settings::stringValue(const QString& key, const QString& fallback) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

QStringList Settings::stringList(const QString& key) const
{
    QStringList out;
    for (const QVariant& item : value(key).toList()) {
        if (item.typeId() == QMetaType::QString)
            out.append(item.toString());
    }
    return out;
}

QMetaObject::Connection Settings::observe(const QString& key, const QObject* context,
                                          std::function<void()> fn)
{
    return connect(this, &Settings::changed, context, [key, fn = std::move(fn)](const QString& k) {
        if (k == key)
            fn();
    });
}

void Settings::sync()
{
    QMutexLocker lock(&m_mutex);
    m_store->sync();
}

} // namespace parvel
