#include "platform/Settings.h"
#include "platform/OutsideJson.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <cstdlib>
#include <map>
#include <optional>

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

// The stored values, or nothing when the file is there but isn't a settings file.
std::optional<QVariantMap> readJson(const QByteArray& bytes)
{
    QVariantMap map;
    if (bytes.trimmed().isEmpty())
        return map;
    QJsonParseError error;
    const QJsonDocument doc = parseOutsideJsonDocument(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it)
        map.insert(it.key(), fromJson(it.value()));
    return map;
}

QByteArray writeJson(const QVariantMap& map)
{
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it)
        o.insert(it.key(), toJson(it.value()));
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Keys are stored as earlier versions stored them: without doubled, leading or trailing slashes.
QString normalizedKey(const QString& key)
{
    QString out;
    out.reserve(key.size());
    for (const QChar ch : key) {
        if (ch == u'/' && (out.isEmpty() || out.endsWith(u'/')))
            continue;
        out.append(ch);
    }
    if (out.endsWith(u'/'))
        out.chop(1);
    return out;
}

} // namespace

// The values of one settings file, shared by every store over it in this process. Changes are
// written by a thread of their own from a copy of the values taken when the write starts, so
// neither readers nor writers wait for the disk; changes made while a write waits its turn go in
// that same write.
struct Settings::Store {
    explicit Store(QString filePath) : path(std::move(filePath))
    {
        writer.setMaxThreadCount(1);
        QFile file(path);
        if (!file.exists())
            return;
        std::optional<QVariantMap> read;
        if (file.open(QIODevice::ReadOnly))
            read = readJson(file.readAll());
        if (read)
            values = std::move(*read);
        else
            damaged = true; // kept as it is rather than written over
    }

    ~Store()
    {
        writer.waitForDone();
        write();
    }

    // Called with `mutex` held.
    void changedLocked()
    {
        ++version;
        if (queued || damaged)
            return;
        queued = true;
        writer.start([this] { write(); });
    }

    // Writes the values as they are now, unless the file already has them.
    void write()
    {
        QMutexLocker fileLock(&fileMutex);
        QVariantMap snapshot;
        quint64 taken = 0;
        {
            QMutexLocker lock(&mutex);
            queued = false;
            if (damaged || written == version)
                return;
            snapshot = values; // shared, not copied, until the next change
            taken = version;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(writeJson(snapshot)) < 0 ||
            !file.commit()) {
            qWarning("Parvel: the settings couldn't be written to %s: %s", qPrintable(path),
                     qPrintable(file.errorString()));
            return; // tried again with the next change
        }
        QMutexLocker lock(&mutex);
        written = std::max(written, taken);
    }

    const QString path;
    QMutex mutex; // guards what follows
    QVariantMap values;
    quint64 version = 0;
    quint64 written = 0;
    bool queued = false;
    bool damaged = false;
    QMutex fileMutex; // one write at a time, in order
    QThreadPool writer;
};

std::shared_ptr<Settings::Store> Settings::storeFor(const QString& filePath)
{
    static QMutex mutex;
    static std::map<QString, std::weak_ptr<Settings::Store>> stores;
    const QString path = QFileInfo(filePath).absoluteFilePath();
    QMutexLocker lock(&mutex);
    std::erase_if(stores, [](const auto& entry) { return entry.second.expired(); });
    if (std::shared_ptr<Settings::Store> store = stores[path].lock())
        return store;
    auto store = std::make_shared<Settings::Store>(path);
    stores[path] = store;
    return store;
}

Settings::Settings(const QString& filePath, QObject* parent)
    : QObject(parent), m_store(storeFor(filePath))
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
    // Kept to the end of the program, whose last changes are written as it ends.
    static Settings* instance = [] {
        auto* settings = new Settings(defaultFilePath());
        std::atexit([] { shared().sync(); });
        return settings;
    }();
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
    QMutexLocker lock(&m_store->mutex);
    return m_store->values.contains(normalizedKey(key));
}

QVariant Settings::value(const QString& key) const
{
    {
        QMutexLocker lock(&m_store->mutex);
        const auto it = m_store->values.constFind(normalizedKey(key));
        if (it != m_store->values.cend())
            return it.value();
    }
    QMutexLocker lock(&m_mutex);
    return m_defaults.value(key);
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    {
        QMutexLocker lock(&m_store->mutex);
        // QVariant equality converts across types (false == "false"), which would drop a
        // write that changes the type; only the same type and value count as unchanged.
        const QString k = normalizedKey(key);
        const auto it = m_store->values.constFind(k);
        if (it != m_store->values.cend() && it.value().typeId() == value.typeId() &&
            it.value() == value)
            return;
        m_store->values.insert(k, value);
        m_store->changedLocked();
    }
    emit changed(key);
}

void Settings::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_store->mutex);
        if (m_store->values.remove(normalizedKey(key)) == 0)
            return;
        m_store->changedLocked();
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
    m_store->write();
}

} // namespace parvel
