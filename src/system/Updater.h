#pragma once

#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace parvel {

class Settings;

// What the program knows about newer versions. Linux programs are installed and updated by the
// package manager, so nothing here downloads or installs: the update feed and the version
// endpoint are read, `available` and `required` say what they found, and a person who asks for
// an update gets the download page in the browser.
class Updater : public QObject {
    Q_OBJECT
public:
    // Whether the first checks go out as the event loop starts, or wait for startChecks().
    enum class FirstCheck { Now, Held };

    // The one instance, made on first use with the program's settings. Its first checks wait
    // for startChecks(): the program's start decides when (after its first page is on screen).
    static Updater& shared();
    // How pages open (the browser by default; tests replace it).
    static void setOpenURL(std::function<void(const QUrl&)> open);

    explicit Updater(Settings& settings, QObject* parent = nullptr,
                     FirstCheck first = FirstCheck::Now);

    // Sends the first checks of an updater made with FirstCheck::Held; later calls do nothing.
    // The scheduled readings keep their times, counted from the updater's making.
    void startChecks();
    bool checksStarted() const { return m_checksStarted; }
    const std::optional<QString>& available() const { return m_available; }
    bool required() const { return m_required; }
    const QUrl& downloadURL() const { return m_downloadURL; }

    // The person asked: the feed is read again and the download page opens.
    void checkForUpdates();
    // Stores the beta choice and, unless a check is under way, reads the feed again.
    void setBeta(bool on);
    // One question to the version endpoint; whatever goes wrong leaves everything as it was.
    QCoro::Task<void> checkVersion();
    // One reading of the update feed.
    QCoro::Task<void> checkFeed();
    QString feedURLString() const;
    QSet<QString> allowedChannels() const;
    bool sessionInProgress() const { return m_checking; }
    // Whether feed checks run by themselves: only against the production service, so a test
    // server set through the settings never drives them.
    bool started() const { return m_started; }

signals:
    void availableChanged();
    void requiredChanged();
    void downloadURLChanged();
    // A version query or a feed reading ended, however it ended.
    void versionChecked();
    void feedChecked();

private:
    void setAvailable(const std::optional<QString>& value);
    void setRequired(bool value);
    void setDownloadURL(const QUrl& value);
    void openDownloadPage();

    Settings& m_settings;
    std::optional<QString> m_available;
    bool m_required = false;
    QUrl m_downloadURL;
    bool m_started = false;
    bool m_checking = false;
    bool m_requiredHandled = false; // the download page opened for a required update
    bool m_checksStarted = false;
    QTimer m_schedule;
};

} // namespace parvel
