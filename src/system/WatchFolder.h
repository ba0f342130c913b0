#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace parvel {

class Settings;

// Watches one folder ("watchFolder") every 4 seconds and opens, or compresses into a copy
// beside it, each PDF that newly turns up there. Handled paths are remembered in "watchSeen",
// so a file is handled once, across launches too.
class WatchFolder : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Opens a file in a document window.
        std::function<void(const QString& path)> open;
        // Compresses a file on this computer and answers the output's path, which the watcher
        // moves; none when the local engine can't or the run failed.
        std::function<QCoro::Task<std::optional<QString>>(QString path)> compress;
        // Removes what the run left once its output was moved (or couldn't be).
        std::function<void(const QString& output)> discard;
    };

    WatchFolder(Settings& settings, Hooks hooks, QObject* parent = nullptr);

    // The application's watcher, made by install at start-up; null before.
    static WatchFolder* installed();
    static void install(Settings& settings, Hooks hooks, QObject* owner);

    // The watched folder, none when nothing is watched.
    std::optional<QString> watchFolder() const;
    // (Re)starts watching; with nothing watched, stops.
    void startWatchFolder();
    bool isWatching() const { return m_timer.isActive(); }
    // One scan of `folder`.
    void scanWatchFolder(const QString& folder);

    // The folder's PDFs (not those of its subfolders), hidden ones included.
    static QStringList listPDFs(const QString& folder);
    // "Scan 12.pdf" → "<folder>/Scan 12 (compressed).pdf".
    static QString compressedName(const QString& path);
    // Replaces the destination only once the whole output is beside it under another name.
    static bool moveOver(const QString& output, const QString& destination);

    static constexpr int kScanMilliseconds = 4000;
    static constexpr int kSeenLimit = 2000;

signals:
    void compressed(const QString& path);

private:
    QCoro::Task<> compressWatchedFile(QString path);
    void storeSeen(QStringList seen);

    Settings& m_settings;
    Hooks m_hooks;
    QTimer m_timer;
    QString m_folder;
    // A file still being written changes between scans: it is handled once it holds still.
    struct Sighting {
        qint64 size = -1;
        qint64 modified = 0;
    };
    QHash<QString, Sighting> m_pending;
};

} // namespace parvel
