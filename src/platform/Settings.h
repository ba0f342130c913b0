#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace parvel {

// The program's user defaults. Values keep their types on disk (a stored false reads back as a
// boolean false), launch defaults answer only for keys that were never stored, and every write
// that changes a value announces its key. Safe to read from any thread; the change signal is
// delivered on the thread the store lives on. Stores over the same file in one process share
// their values. A change is in memory at once and reaches the file soon after, written on a
// thread of its own (changes made meanwhile go in the same write); sync() writes it now.
class Settings : public QObject {
    Q_OBJECT
public:
    // A store over the given file. The shared store uses the program's own file.
    explicit Settings(const QString& filePath, QObject* parent = nullptr);
    ~Settings() override;

    static Settings& shared();
    static QString defaultFilePath();

    void registerDefaults(const QVariantMap& defaults);

    bool contains(const QString& key) const; // stored, not a default
    QVariant value(const QString& key) const;  // stored, else the default, else invalid
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    bool boolValue(const QString& key, bool fallback = false) const;
    int intValue(const QString& key, int fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    QStringList stringList(const QString& key) const;

    // Calls fn on the store's thread whenever `key` changes, for as long as `context` lives.
    QMetaObject::Connection observe(const QString& key, const QObject* context,
                                    std::function<void()> fn);

    // Writes what changed to the file before it returns.
    void sync();

signals:
    void changed(const QString& key);

private:
    struct Store;
    static std::shared_ptr<Store> storeFor(const QString& filePath);

    std::shared_ptr<Store> m_store;
    mutable QMutex m_mutex; // guards m_defaults
    QVariantMap m_defaults;
};

} // namespace parvel
