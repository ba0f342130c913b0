/*
 * Finds out whether a newer version exists or this build must be replaced, and opens the download
 * page. Two coroutines do the asking: checkFeed reads the appcast on a schedule, at the start and
 * on request, and checkVersion asks the version endpoint at the start and when the feed can't be
 * read and no version is known. Both put their findings into the same members through setters that
 * signal only real changes. m_checking keeps feed readings from overlapping, so callers test it
 * before calling checkFeed.
 */
#include "system/Updater.h"

#include "cloud/APIClient.h"
#include "cloud/CloudEnvironment.h"
#include "platform/Browser.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "system/UpdateRules.h"

#include <QPointer>

#include <chrono>
#include <utility>

namespace parvel {
namespace {

using namespace std::chrono_literals;

constexpr int requestTimeoutMs = 60'000;
// Scheduled readings of the feed, as often as an update framework's default.
constexpr auto scheduleInterval = 24h;

std::function<void(const QUrl&)>& openURL()
{
    static std::function<void(const QUrl&)> open = [](const QUrl& url) { openInBrowser(url); };
    return open;
}

QUrl resolved(const QString& path)
{
    return cloudEnvironment().baseURL().resolved(QUrl(path));
}

APIRequest getRequest(const QUrl& url)
{
    APIRequest request;
    request.request = QNetworkRequest(url);
    request.request.setTransferTimeout(requestTimeoutMs);
    request.method = "GET";
    return request;
}

} // namespace

Updater& Updater::shared()
{
    // Held leaves the first checks to a later call of startChecks. The object is never deleted, so
    // the reference stays valid until the process ends.
    static Updater* const updater = new Updater(Settings::shared(), nullptr, FirstCheck::Held);
    return *updater;
}

void Updater::setOpenURL(std::function<void(const QUrl&)> open)
{
    openURL() = std::move(open);
}

Updater::Updater(Settings& settings, QObject* parent, FirstCheck first)
    : QObject(parent), m_settings(settings),
      m_downloadURL(cloudSiteURL(QStringLiteral("/app/mac")))
{
    const CloudEnvironment& environment = cloudEnvironment();
    // With a host other than the built-in one, the timer and the first feed reading stay off;
    // checkVersion, checkForUpdates and setBeta still send their requests.
    m_started = environment.baseURL().host() == environment.builtInHost;
    if (m_started) {
        m_schedule.setInterval(scheduleInterval);
        connect(&m_schedule, &QTimer::timeout, this, [this] {
            if (!m_checking)
                checkFeed();
        });
        m_schedule.start();
    }
    // Put off to the event loop, so the creator can connect to the signals before the checks
    // begin.
    if (first == FirstCheck::Now)
        QTimer::singleShot(0, this, &Updater::startChecks);
}

void Updater::startChecks()
{
    if (std::exchange(m_checksStarted, true))
        return;
    if (m_started && !m_checking)
        checkFeed();
    checkVersion();
}

QString Updater::feedURLString() const
{
    const CloudEnvironment& environment = cloudEnvironment();
    return resolved(updates::feedPath(environment.preferredLanguages(), environment.urlScheme))
        .toString();
}

QSet<QString> Updater::allowedChannels() const
{
    // The empty set returned otherwise still lets through items that name no channel.
    if (settingBool(m_settings, SettingKeys::betaChannel))
        return {QStringLiteral("beta")};
    return {};
}

void Updater::checkForUpdates()
{
    if (!m_checking)
        checkFeed();
    openDownloadPage();
}

void Updater::setBeta(bool on)
{
    // Stored first, because checkFeed reads the allowed channels before it starts waiting for the
    // reply.
    setSetting(m_settings, SettingKeys::betaChannel, on);
    if (!m_checking)
        checkFeed();
}

void Updater::openDownloadPage()
{
    if (openURL())
        openURL()(m_downloadURL);
}

QCoro::Task<void> Updater::checkVersion()
{
    // The updater may be destroyed while the request is under way. What is needed afterwards is
    // therefore copied to locals, and members are touched only once self is seen to be alive.
    QPointer<Updater> self(this);
    const CloudEnvironment& environment = cloudEnvironment();
    const bool beta = settingBool(m_settings, SettingKeys::betaChannel);
    APIRequest request = getRequest(resolved(updates::versionPath(beta, environment.urlScheme)));
    request.setHeader("X-App-Build", environment.appBuild.toUtf8());
    const QString expected = updates::expectedApp(environment.urlScheme);
    const qint64 running = updates::buildNumber(environment.appBuild);
    std::optional<updates::VersionReply> reply;
    try {
        auto sending = sendUncheckedAPIRequest(std::move(request));
        const APIReply answer = co_await sending;
        reply = updates::decodeVersionReply(answer.body);
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    // A reply for the other application, or none at all, changes nothing. The download address is
    // taken over before checkForUpdates below, so that the page opened is the one this reply
    // names.
    if (reply && reply->app == expected) {
        setRequired(reply->required);
        if (reply->download) {
            const QUrl download(*reply->download, QUrl::StrictMode);
            if (updates::isOpenableDownload(download))
                setDownloadURL(download);
        }
        if (reply->latest && running < reply->latest->build)
            setAvailable(reply->latest->version);
        // The page opens once per launch, whatever later answers say.
        if (m_required && !m_requiredHandled) {
            // Set before the call: the feed reading it starts may fail and lead back to
            // checkVersion, which would otherwise open the page again.
            m_requiredHandled = true;
            checkForUpdates();
        }
    }
    emit versionChecked();
}

QCoro::Task<void> Updater::checkFeed()
{
    QPointer<Updater> self(this);
    // Set before the first co_await, so the next caller sees it at once. A failed request is
    // caught below so that the flag still gets cleared; left set, it would block every later
    // reading.
    m_checking = true;
    const CloudEnvironment& environment = cloudEnvironment();
    const QSet<QString> channels = allowedChannels();
    const qint64 running = updates::buildNumber(environment.appBuild);
    const QVariant schemeKey = environment.urlScheme;
    std::optional<QList<updates::AppcastItem>> items;
    try {
        auto sending = sendUncheckedAPIRequest(getRequest(QUrl(feedURLString())));
        const APIReply answer = co_await sending;
        if (answer.status && *answer.status >= 200 && *answer.status < 300)
            items = updates::parseAppcast(answer.body);
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    m_checking = false;
    if (!items) {
        // A feed that can't be read: the version endpoint may still know of a newer version.
        if (!m_available)
            checkVersion();
    } else if (updates::pickAppcastItem(*items, schemeKey) == updates::AppcastPick::noUpdate) {
        // While an update is required, the feed may replace the version on show but doesn't clear
        // it.
        if (!m_required)
            setAvailable(std::nullopt);
    } else if (const auto best = updates::bestAppcastItem(*items, channels, running)) {
        setAvailable(best->displayVersion);
    } else if (!m_required) {
        setAvailable(std::nullopt);
    }
    emit feedChecked();
}

void Updater::setAvailable(const std::optional<QString>& value)
{
    if (m_available == value)
        return;
    // Stored before the signal, because listeners such as the banner read the value back.
    m_available = value;
    emit availableChanged();
}

void Updater::setRequired(bool value)
{
    if (m_required == value)
        return;
    m_required = value;
    emit requiredChanged();
}

void Updater::setDownloadURL(const QUrl& value)
{
    if (m_downloadURL == value)
        return;
    m_downloadURL = value;
    emit downloadURLChanged();
}

} // namespace parvel
