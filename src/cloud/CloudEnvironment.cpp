/*
 * Keeps one process-wide environment that the site, host and language lookups consult when called,
 * so they follow whatever was installed last. The system functions supply its defaults from the
 * locale. The first preferred language alone decides between French and English, which also picks
 * the site's French pages.
 */
#include "cloud/CloudEnvironment.h"

#include <QLocale>
#include <QRegularExpression>

namespace parvel {
namespace {

CloudEnvironment& installed()
{
    // Built on first use, so a lookup before any installation gets the defaults.
    static CloudEnvironment environment;
    return environment;
}

} // namespace

const CloudEnvironment& cloudEnvironment()
{
    return installed();
}

void setCloudEnvironment(CloudEnvironment environment)
{
    installed() = std::move(environment);
}

QUrl cloudSiteURL(const QString& path)
{
    const CloudEnvironment& environment = cloudEnvironment();
    if (environment.siteURL)
        return environment.siteURL(path);
    const QString prefixed =
        appLanguageCode(environment.preferredLanguages()) == QLatin1String("fr") ? "/fr" + path
                                                                                 : path;
    // A path that begins with "/" replaces the base's own path: with a base path of "/v1",
    // "/fr/app" stays "/fr/app".
    return environment.baseURL().resolved(QUrl(prefixed));
}

QString cloudHostName(const QUrl& url)
{
    if (url.host().isEmpty())
        return cloudEnvironment().builtInHost;
    return url.port() < 0 ? url.host() : url.host() + u':' + QString::number(url.port());
}

QStringList CloudEnvironment::systemPreferredLanguages()
{
    return QLocale::system().uiLanguages();
}

std::optional<QString> CloudEnvironment::systemRegion()
{
    // QLocale fills in a likely territory for a bare language ("fr" becomes France), so the
    // locale name as the environment gives it decides whether there is a region at all.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first variable that isn't empty decides, even when it names no region: LC_ALL "C"
        // hides a LANG of "fr_CA".
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return regionOfLocaleName(name);
    }
    return std::nullopt;
}

std::optional<QString> regionOfLocaleName(const QString& localeName)
{
    // The region is two letters or three digits: "es-419" gives "419", while "zh_Hans_CN" doesn't
    // match.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z]{2,3}[_-]([A-Za-z]{2}|[0-9]{3})(?:[.@].*)?$"));
    const QRegularExpressionMatch match = pattern.match(localeName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toUpper();
}

QString appLanguageCode(const QStringList& preferredLanguages)
{
    const bool french =
        !preferredLanguages.isEmpty() && preferredLanguages.first().startsWith(QLatin1String("fr"));
    return french ? QStringLiteral("fr") : QStringLiteral("en");
}

QString appLanguageCode()
{
    return appLanguageCode(cloudEnvironment().preferredLanguages());
}

} // namespace parvel
