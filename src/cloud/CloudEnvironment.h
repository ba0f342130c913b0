#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace parvel {

// What the cloud client needs to know about the application it runs in. The application shell
// owns these values (its configuration sits above this layer), so it installs them once at
// start-up, before the first request; tests install their own.
struct CloudEnvironment {
    // The service's base URL, read again for every request so a changed setting takes effect
    // with the next one.
    std::function<QUrl()> baseURL = [] { return QUrl(); };
    // The person's preferred languages, most preferred first ("fr-CA", "en-US", …).
    std::function<QStringList()> preferredLanguages = systemPreferredLanguages;
    // The region of the current locale ("FR"), or nothing when the locale names none.
    std::function<std::optional<QString>()> region = systemRegion;
    QString appVersion = QStringLiteral("0");
    QString appBuild = QStringLiteral("0");
    // The host of the service's built-in address, named when there is no connection.
    QString builtInHost;
    // The application's own URL scheme, which the browser returns sign-ins to.
    QString urlScheme = QStringLiteral("parvel");
    // The absolute URL of a page of the service's web site ("/app/authorize"); unset, the page
    // is taken from the base URL, under "/fr" for a French speaker.
    std::function<QUrl(const QString&)> siteURL;
    // The tool engine's version, empty until the engine has reported one.
    std::function<QString()> engineVersion = [] { return QString(); };

    static QStringList systemPreferredLanguages();
    static std::optional<QString> systemRegion();
};

const CloudEnvironment& cloudEnvironment();

// The web page `path` (beginning with "/") of the service's site, per the installed environment.
QUrl cloudSiteURL(const QString& path);
// The host of a service address as a person reads it, with its port when it names one; the
// built-in host for an address without a host.
QString cloudHostName(const QUrl& url);
void setCloudEnvironment(CloudEnvironment environment);

// "fr" when the first preferred language is French in any region, "en" otherwise (also for an
// empty list). Sent as "Accept-Language", as the catalogue's "lang" and as a job's "lang" option.
QString appLanguageCode(const QStringList& preferredLanguages);
QString appLanguageCode();

// The region part of a POSIX locale name ("fr_CA.UTF-8@euro" gives "CA"); nothing for "C",
// "POSIX" or a bare language such as "fr".
std::optional<QString> regionOfLocaleName(const QString& localeName);

} // namespace parvel
