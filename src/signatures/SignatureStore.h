#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace parvel {

// The person's saved signatures: PNG files in the data folder's "Signatures", newest first.
// Nothing here reports an error: an unreadable folder lists as empty, a failed write or removal
// is ignored and the list is read again.
//
// Linux file systems need not report a file's birth time, so the store keeps its own record of
// when each file was saved ("saved.json" beside them); a file without a record (one that a sync
// brought in) counts from its modification time.
class SignatureStore : public QObject {
    Q_OBJECT
public:
    // The one store of the process, made on first use on the main thread.
    static SignatureStore& shared();
    // A store over another folder (tests).
    explicit SignatureStore(const QString& dir, QObject* parent = nullptr);

    // The saved signature files, newest first.
    const QStringList& items() const { return m_items; }
    QString dir() const { return m_dir; }

    void reload();
    // Writes a new "<UUID>.png", reads the folder again and starts a sync. Nothing when the image
    // can't be encoded.
    std::optional<QString> save(const QImage& image);
    void remove(QString path); // by value: callers may pass one of items()
    // One pass with the account's cloud files, when signed in.
    QCoro::Task<void> sync();

    // The newest saved signature that can be read, or a null image.
    QImage newest() const;

    // The pass that brings the folder in step with the account's cloud files: (bearer, account
    // key, folder) → whether local files changed. Until one is installed there is nothing to
    // sync with.
    using SyncPass =
        std::function<QCoro::Task<bool>(std::optional<QString>, std::optional<QString>, QString)>;
    static void setSyncPass(SyncPass pass);

signals:
    void itemsChanged();

private:
    static QString folder();
    void startSync();
    void record(const QString& name, qint64 when);
    void forget(const QString& name);
    QHash<QString, qint64> recorded() const;

    QString m_dir;
    QStringList m_items;
};

} // namespace parvel
