#include "app/Configuration.h"

#include "app/BuildInfo.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QHostAddress>
#include <QLocale>

namespace parvel {
namespace {

QVariantMap buildInfo()
{
    QVariantMap info;
    const auto put = [&info](const char* key, const char* value) {
        if (value[0] != '\0')
            info.insert(QString::fromLatin1(key), QString::fromUtf8(value));
    };
    put("CFBundleShortVersionString", PARVEL_INFO_VERSION);
    put("CFBundleVersion", PARVEL_INFO_BUILD);
    put("AMURLScheme", PARVEL_INFO_URL_SCHEME);
    put("AMDefaultBaseURL", PARVEL_INFO_DEFAULT_BASE_URL);
    return info;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A value of the wrong type, an unparsable one or one that fails the scheme test is skipped
// silently: it is not reported and not removed.
std::optional<QUrl> acceptable(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    // QUrl lower-cases the scheme; the test is on the scheme as written.
    const QString text = value.toString();
    const QString writtenScheme = text.section(QLatin1Char(':'), 0, 0);
    if (writtenScheme != QLatin1String("http") && writtenScheme != QLatin1String("https"))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !isAcceptableServiceURL(url))
        return std::nullopt;
    return url;
}

QString stringOr(const QVariantMap& info, const char* key, const QString& fallback)
{
    const QVariant v = info.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

} // namespace

const QVariantMap& infoDictionary()
{
    static const QVariantMap info = buildInfo();
    return info;
}

bool isAcceptableServiceURL(const QUrl& url)
{
    // The scheme is compared as written: "https" and "http" only ("httpx" is not a web URL).
    const QString scheme = url.scheme();
    if (url.host().isEmpty())
        return false;
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl serviceBaseURL(const Settings& settings, const QVariantMap& info)
{
    if (const auto url = acceptable(settings.value(SettingKeys::baseURL.name())))
        return *url;
    if (const auto url = acceptable(info.value(QStringLiteral("AMDefaultBaseURL"))))
        return *url;
    return QUrl(QStringLiteral(PARVEL_BUILTIN_BASE_URL));
}

QUrl serviceBaseURL()
{
    // PARVEL_BASE_URL points one session at another service (scripts/run: the local emulator)
    // without touching the person's settings; it passes the same test as the setting.
    if (const auto url = acceptable(qEnvironmentVariable("PARVEL_BASE_URL")))
        return *url;
    return serviceBaseURL(Settings::shared(), infoDictionary());
}

QString urlScheme(const QVariantMap& info)
{
    return stringOr(info, "AMURLScheme", QStringLiteral("ambrel"));
}

QString urlScheme()
{
    static const QString scheme = urlScheme(infoDictionary()); // thread-safe one-time init
    return scheme;
}

QUrl siteURL(const QString& path, const QUrl& base, const QStringList& preferredLanguages)
{
    const bool french =
        !preferredLanguages.isEmpty() && preferredLanguages.first().startsWith(QLatin1String("fr"));
    const QString reference = (french ? QStringLiteral("/fr") : QString()) + path;
    return base.resolved(QUrl(reference));
}

QUrl siteURL(const QString& path)
{
    return siteURL(path, serviceBaseURL(), QLocale::system().uiLanguages());
}

QString appVersion(const QVariantMap& info)
{
    return stringOr(info, "CFBundleShortVersionString", QStringLiteral("0"));
}

QString appBuild(const QVariantMap& info)
{
    return stringOr(info, "CFBundleVersion", QStringLiteral("0"));
}

QString appVersion()
{
    return appVersion(infoDictionary());
}

QString appBuild()
{
    return appBuild(infoDictionary());
}

CloudEnvironment cloudEnvironmentOfThisBuild()
{
    CloudEnvironment environment;
    environment.baseURL = [] { return serviceBaseURL(); };
    environment.appVersion = appVersion();
    environment.appBuild = appBuild();
    environment.builtInHost = QUrl(QStringLiteral(PARVEL_BUILTIN_BASE_URL)).host();
    environment.urlScheme = urlScheme();
    environment.siteURL = [](const QString& path) { return siteURL(path); };
    return environment;
}

} // namespace parvel
