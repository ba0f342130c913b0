#pragma once

#include "cloud/CloudModels.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace parvel {

class Session;
class Settings;
class UserNotificationCenter;

// The PDFs the phone app uploads to the account's folder "From iPhone": the newest of them for
// the start page, a notification for each new arrival, and opening one (downloaded into
// Downloads/"Parvel from iPhone" first). It only reads the cloud folder. Background work: a
// failure empties the list and is retried at the next refresh. Main thread.
class PhoneInbox : public QObject {
    Q_OBJECT
public:
    static inline const QString folderName = QStringLiteral("From iPhone");
    static constexpr int keptFiles = 8;
    static constexpr int notifiedAtOnce = 3;
    static constexpr std::chrono::seconds refreshInterval{90};

    struct Hooks {
        // The bearer token while signed in; nothing while signed out.
        std::function<QCoro::Task<std::optional<QString>>()> bearer;
        // Brings the program forward and opens the file as a document.
        std::function<void(const QString& path)> open;
        // The system beep, for a phone file that can't be downloaded.
        std::function<void()> beep;
        // Where opened phone files are kept.
        std::function<QString()> folder;
        // What else runs when the program starts and whenever it becomes active, after the
        // inbox's refresh: the pull of the person's details (activation only), then the sync
        // of the saved signatures.
        std::function<QCoro::Task<void>()> pullMyDetails;
        std::function<void()> syncSignatures;
    };

    // The program's inbox, over the shared settings, account and notifications; made on first
    // use. Its hooks are set once at start-up (`install`).
    static PhoneInbox& shared();
    static void install(Hooks hooks);

    PhoneInbox(Settings& settings, UserNotificationCenter& notifications, Hooks hooks,
               QObject* parent = nullptr);

    // Starts refreshing: now, every 90 s and whenever the program becomes active. Once.
    void start();
    // Once started, refreshes (and syncs the signatures) whenever `session` becomes signed in:
    // its stored credentials come in after the first window is up, so the start's own refresh
    // may have run signed out.
    void follow(Session& session);
    bool isStarted() const { return m_timer != nullptr; }

    // Reads the phone folder again, notifies new arrivals and updates `files`. One refresh runs
    // at a time: asked for while one runs, another runs once after it.
    QCoro::Task<void> refresh();

    // The newest phone PDFs, newest first, at most 8.
    const std::vector<CloudFile>& files() const { return m_files; }
    // Opens the file of `files` with this id; an id no longer among them does nothing.
    void open(const QString& id);
    // Opens a phone file: the copy downloaded earlier for this id when it is still there, else
    // a fresh download. A download that fails beeps and opens nothing.
    QCoro::Task<void> openPhoneFile(CloudFile file);
    // Posts the notification for one file.
    void notifyPhoneFile(const CloudFile& file);

signals:
    void filesChanged();
    // A refresh (with any asked for while it ran) has ended.
    void refreshed();

private:
    QCoro::Task<void> refreshOnce();
    QCoro::Task<void> refreshThenSync(bool activation);
    void setFiles(std::vector<CloudFile> files);

    Settings& m_settings;
    UserNotificationCenter& m_notifications;
    Hooks m_hooks;
    std::vector<CloudFile> m_files;
    QTimer* m_timer = nullptr;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    // The local copy of each phone file opened, by cloud id: an upload under an old name never
    // opens the copy of another.
    std::map<QString, QString> m_localCopies;
};

} // namespace parvel
