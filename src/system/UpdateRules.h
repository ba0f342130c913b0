#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace parvel::updates {

// The query of the update feed: "/api/app/appcast?lang=en" ("fr" for a French speaker), with
// "&app=pdf" for this application's scheme.
QString feedPath(const QStringList& preferredLanguages, const QString& scheme);
// The query of the version endpoint on the stable or the beta channel.
QString versionPath(bool beta, const QString& scheme);
// The application the service names in its replies: "pdf" for this one, "mac" for the other.
QString expectedApp(const QString& scheme);

// A build number as the running build states it: decimal, an optional sign; 0 when it isn't one.
qint64 buildNumber(const QString& text);

// The version endpoint's reply. A reply without "required", or whose "latest" lacks its version
// or build, is no reply at all.
struct VersionReply {
    struct Latest {
        QString version;
        qint64 build = 0;
        bool operator==(const Latest&) const = default;
    };
    bool required = false;
    std::optional<Latest> latest;
    std::optional<QString> download;
    QString app = QStringLiteral("mac"); // absent in the reply: the other application's
    bool operator==(const VersionReply&) const = default;
};
std::optional<VersionReply> decodeVersionReply(const QByteArray& body);

// The page a reply may send the person to: https, or plain http on this machine's loopback (the
// local service). Anything else keeps the page the program had.
bool isOpenableDownload(const QUrl& url);

// One item of the update feed.
struct AppcastItem {
    std::optional<QString> title;
    QString displayVersion;
    qint64 build = 0;
    QString channel; // empty: every channel
    bool operator==(const AppcastItem&) const = default;
};
// The feed's items, read by a parser that takes no document type declaration (so no entity of
// the feed's own making), no deeper nesting than a feed needs and no more than a few hundred
// items. Nothing when the feed isn't one.
std::optional<QList<AppcastItem>> parseAppcast(const QByteArray& feed);

// The feed filter: every item's title must begin with the product's name and a blank ("Parvel "
// when the build's scheme key is the text "parvel", else "Ambrel "). One that doesn't, or has no
// title, makes the whole feed yield no update.
enum class AppcastPick { leaveToChecker, noUpdate };
AppcastPick pickAppcastItem(const QList<AppcastItem>& items, const QVariant& schemeKey);

// The newest item on an allowed channel that is newer than the running build.
std::optional<AppcastItem> bestAppcastItem(const QList<AppcastItem>& items,
                                           const QSet<QString>& allowedChannels,
                                           qint64 runningBuild);

} // namespace parvel::updates
