/*
 * Makes the decisions of the update check in functions that use no network and keep no state
 * between calls. One group builds request paths and the expected application name from the URL
 * scheme, another decodes the version reply and the feed, and the last chooses from the decoded
 * feed. For a feed the order is parseAppcast, then pickAppcastItem on the full list, then
 * bestAppcastItem, which doesn't look at titles itself. Unusable input is reported as an empty
 * optional or as 0.
 */
#include "system/UpdateRules.h"

#include "cloud/APIClient.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/JsonReader.h"

#include <QXmlStreamReader>

namespace parvel::updates {
namespace {

bool isThisApp(const QString& scheme)
{
    return scheme == QLatin1String("parvel");
}

// A feed is rss > channel > item > field: a few levels. Anything much deeper, longer or larger
// is not a feed this service writes.
constexpr int maxFeedDepth = 8;
constexpr int maxFeedItems = 500;
constexpr qsizetype maxFeedBytes = 2 * 1024 * 1024;
// An identifier that is compared as text, not fetched; the feed's declaration must match it
// character for character.
const QString appcastNamespace = QStringLiteral("https://ambrel.app/xml/appcast");

} // namespace

QString feedPath(const QStringList& preferredLanguages, const QString& scheme)
{
    QString path = QStringLiteral("/api/app/appcast?lang=") + appLanguageCode(preferredLanguages);
    if (isThisApp(scheme))
        path += QStringLiteral("&app=pdf");
    return path;
}

QString versionPath(bool beta, const QString& scheme)
{
    QString path = QStringLiteral("/api/app/version?channel=") +
                   (beta ? QStringLiteral("beta") : QStringLiteral("stable"));
    if (isThisApp(scheme))
        path += QStringLiteral("&app=pdf");
    return path;
}

QString expectedApp(const QString& scheme)
{
    return isThisApp(scheme) ? QStringLiteral("pdf") : QStringLiteral("mac");
}

qint64 buildNumber(const QString& text)
{
    bool ok = false;
    // Text such as "1.2", or a number beyond 64 bits, gives 0, and any positive build in the feed
    // then counts as newer.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

std::optional<VersionReply> decodeVersionReply(const QByteArray& body)
{
    try {
        const JsonReader reader = JsonReader::parse(body);
        VersionReply reply;
        const std::optional<bool> required = reader.optBool("required");
        if (!required)
            return std::nullopt;
        reply.required = *required;
        reply.latest = reader.optObject("latest", [](const JsonReader& latest) {
            return VersionReply::Latest{latest.string("version"), latest.integer("build")};
        });
        reply.download = reader.optString("download");
        // Without "app" the default "mac" stays, so such a reply doesn't match an expected "pdf".
        if (const std::optional<QString> app = reader.optString("app"))
            reply.app = *app;
        return reply;
    } catch (const CloudDecodingError&) {
        return std::nullopt;
    }
}

bool isOpenableDownload(const QUrl& url)
{
    return url.isValid() && mayCarrySecrets(url);
}

std::optional<QList<AppcastItem>> parseAppcast(const QByteArray& feed)
{
    if (feed.size() > maxFeedBytes)
        return std::nullopt;
    QXmlStreamReader xml(feed);
    xml.setNamespaceProcessing(true);
    QList<AppcastItem> items;
    std::optional<AppcastItem> item;
    int depth = 0;
    bool sawRSS = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return std::nullopt;
        case QXmlStreamReader::StartElement: {
            // Depth counts the open elements: rss is 1, channel 2, an item 3 and its fields 4.
            // Fields are taken at depth 4 while an item is open, so the channel's own title, at
            // depth 3, is not mistaken for an item's.
            if (++depth > maxFeedDepth)
                return std::nullopt;
            const QStringView name = xml.name();
            if (depth == 1) {
                if (name != QLatin1String("rss"))
                    return std::nullopt;
                sawRSS = true;
            } else if (depth == 3 && name == QLatin1String("item")) {
                if (items.size() >= maxFeedItems)
                    return std::nullopt;
                item.emplace();
            } else if (depth == 4 && item) {
                const bool ours = xml.namespaceUri() == appcastNamespace;
                if (name == QLatin1String("title") && xml.namespaceUri().isEmpty()) {
                    item->title = xml.readElementText(QXmlStreamReader::SkipChildElements);
                    // readElementText has already consumed the end tag, so no EndElement follows
                    // to lower the count. Without this step the item's own end would be met at
                    // depth 4 and the item would be lost.
                    --depth;
                } else if (ours && name == QLatin1String("version")) {
                    item->displayVersion = xml.readElementText(QXmlStreamReader::SkipChildElements);
                    --depth;
                } else if (ours && name == QLatin1String("build")) {
                    bool ok = false;
                    item->build = xml.readElementText(QXmlStreamReader::SkipChildElements)
                                      .trimmed()
                                      .toLongLong(&ok);
                    // One malformed build rejects the whole feed, while an item with no build
                    // element keeps 0.
                    if (!ok)
                        return std::nullopt;
                    --depth;
                } else if (ours && name == QLatin1String("channel")) {
                    item->channel =
                        xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                    --depth;
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (depth == 3 && item && xml.name() == QLatin1String("item")) {
                items << *item;
                item.reset();
            }
            --depth;
            break;
        default: break;
        }
    }
    // A feed cut off midway ends the loop with an error set, and the items read so far are dropped
    // with it.
    if (xml.hasError() || !sawRSS)
        return std::nullopt;
    return items;
}

AppcastPick pickAppcastItem(const QList<AppcastItem>& items, const QVariant& schemeKey)
{
    // The type is tested as well as the text, since a QVariant of another type could convert to
    // the same string.
    const bool ours = schemeKey.typeId() == QMetaType::QString &&
                      schemeKey.toString() == QLatin1String("parvel");
    const QString prefix = ours ? QStringLiteral("Parvel ") : QStringLiteral("Ambrel ");
    // A missing title becomes an empty string, which fails the prefix. An empty list passes, and
    // bestAppcastItem then finds nothing in it.
    for (const AppcastItem& item : items)
        if (!item.title.value_or(QString()).startsWith(prefix))
            return AppcastPick::noUpdate;
    return AppcastPick::leaveToChecker;
}

std::optional<AppcastItem> bestAppcastItem(const QList<AppcastItem>& items,
                                           const QSet<QString>& allowedChannels,
                                           qint64 runningBuild)
{
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel))
            continue;
        // Strictly greater, so the first of several equal builds wins. With build 40 running and
        // items 41, 43 and a beta 45, an empty channel set gives 43, and allowing "beta" gives 45.
        if (item.build > runningBuild && (!best || item.build > best->build))
            best = item;
    }
    return best;
}

} // namespace parvel::updates
