/*
 * Reads and updates an XBEL bookmark file through two C entry points, which turn their UTF-8
 * arguments into Qt types and hand them to urls() and note(). Both parse the file afresh with
 * load(), so nothing is kept between calls. Reading sorts the bookmarks by their time stamps;
 * noting changes or adds one bookmark, moves it to the end of the file and writes the whole
 * document back. The two depend on each other: urls() breaks ties by file position, which note()
 * keeps in order of use.
 */
#include "platform/recent/RecentModule.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <type_traits>

namespace parvel {
namespace {

const QString kBookmarkNS = QStringLiteral("http://www.freedesktop.org/standards/desktop-bookmarks");
const QString kMimeNS = QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info");

QString nowStamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A missing file gives a new document with an empty xbel root, so callers can rely on a root
// element being there.
QDomDocument load(const QString& path)
{
    QDomDocument doc;
    QFile file(path);
    // Namespace processing is turned on because childNS() matches by namespace and local name,
    // which the parser fills in only then.
    if (file.open(QIODevice::ReadOnly) && doc.setContent(&file, true) &&
        doc.documentElement().tagName() == QLatin1String("xbel"))
        return doc;
    doc = QDomDocument();
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = doc.createElement(QStringLiteral("xbel"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    root.setAttribute(QStringLiteral("xmlns:bookmark"), kBookmarkNS);
    root.setAttribute(QStringLiteral("xmlns:mime"), kMimeNS);
    doc.appendChild(root);
    return doc;
}

// Matches by namespace rather than by prefix, since another program may bind a different prefix to
// the same namespace; answers a null element when there is no match.
QDomElement childNS(const QDomElement& parent, const QString& ns, const QString& local)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.namespaceURI() == ns && e.localName() == local)
            return e;
    }
    return {};
}

// Fills in what is absent and leaves what is there: an existing mime-type stays even when mimeType
// differs, and other applications' entries are untouched. The DOM elements are handles onto shared
// nodes, so the changes land in doc.
void fillInfo(QDomDocument& doc, QDomElement& bookmark, const QString& mimeType, const QString& stamp)
{
    QDomElement info = bookmark.firstChildElement(QStringLiteral("info"));
    if (info.isNull())
        info = bookmark.appendChild(doc.createElement(QStringLiteral("info"))).toElement();
    QDomElement metadata = info.firstChildElement(QStringLiteral("metadata"));
    if (metadata.isNull()) {
        metadata = info.appendChild(doc.createElement(QStringLiteral("metadata"))).toElement();
        metadata.setAttribute(QStringLiteral("owner"), QStringLiteral("http://freedesktop.org"));
    }
    if (childNS(metadata, kMimeNS, QStringLiteral("mime-type")).isNull()) {
        QDomElement mime = doc.createElementNS(kMimeNS, QStringLiteral("mime:mime-type"));
        mime.setAttribute(QStringLiteral("type"), mimeType);
        metadata.appendChild(mime);
    }
    QDomElement apps = childNS(metadata, kBookmarkNS, QStringLiteral("applications"));
    if (apps.isNull()) {
        apps = doc.createElementNS(kBookmarkNS, QStringLiteral("bookmark:applications"));
        metadata.appendChild(apps);
    }
    QDomElement app;
    for (QDomElement e = apps.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.attribute(QStringLiteral("name")) == QLatin1String("Parvel"))
            app = e;
    }
    if (app.isNull()) {
        app = doc.createElementNS(kBookmarkNS, QStringLiteral("bookmark:application"));
        app.setAttribute(QStringLiteral("name"), QStringLiteral("Parvel"));
        app.setAttribute(QStringLiteral("exec"), QStringLiteral("'parvel %u'"));
        app.setAttribute(QStringLiteral("count"), 0);
        apps.appendChild(app);
    }
    app.setAttribute(QStringLiteral("modified"), stamp);
    // A new entry starts at 0 and becomes 1 here; one that stood at 4 becomes 5. A count that is
    // not a number reads as 0.
    app.setAttribute(QStringLiteral("count"), app.attribute(QStringLiteral("count")).toInt() + 1);
}

QList<QUrl> urls(const QString& path)
{
    const QDomDocument doc = load(path);
    struct Entry {
        QDateTime when;
        int order;
        QUrl url;
    };
    std::vector<Entry> entries;
    // elementsByTagName searches the whole tree, so bookmarks inside folders are found too.
    const QDomNodeList bookmarks = doc.documentElement().elementsByTagName(QStringLiteral("bookmark"));
    for (int i = 0; i < bookmarks.size(); ++i) {
        const QDomElement e = bookmarks.at(i).toElement();
        const QUrl url(e.attribute(QStringLiteral("href")));
        if (!url.isValid())
            continue;
        QString when = e.attribute(QStringLiteral("modified"));
        if (when.isEmpty())
            when = e.attribute(QStringLiteral("added"));
        entries.push_back({QDateTime::fromString(when, Qt::ISODateWithMs), i, url});
    }
    // Times have millisecond precision; within one millisecond the later entry in the file (the
    // one noted last, see note()) is the more recent.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // With equal stamps at positions 3 and 7, position 7 comes first.
        return a.when != b.when ? a.when > b.when : a.order > b.order;
    });
    QList<QUrl> out;
    for (const Entry& e : entries)
        out.append(e.url);
    return out;
}

bool note(const QString& path, const QUrl& url, const QString& mimeType)
{
    QDomDocument doc = load(path);
    QDomElement root = doc.documentElement();
    const QString href = QString::fromUtf8(url.toEncoded());
    const QString stamp = nowStamp();

    QDomElement bookmark;
    for (QDomElement e = root.firstChildElement(QStringLiteral("bookmark")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("bookmark"))) {
        // Compares parsed URLs rather than text, so two spellings that QUrl parses to the same
        // value count as one entry.
        if (QUrl(e.attribute(QStringLiteral("href"))) == url)
            bookmark = e;
    }
    if (bookmark.isNull()) {
        bookmark = doc.createElement(QStringLiteral("bookmark"));
        bookmark.setAttribute(QStringLiteral("href"), href);
        // Set just for a new entry; a repeated use changes modified and visited.
        bookmark.setAttribute(QStringLiteral("added"), stamp);
    }
    root.appendChild(bookmark); // moves an existing entry to the end: file order is use order
    bookmark.setAttribute(QStringLiteral("modified"), stamp);
    bookmark.setAttribute(QStringLiteral("visited"), stamp);
    fillInfo(doc, bookmark, mimeType, stamp);

    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the list on commit(), so a failed write
    // leaves the old list in place and answers false.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(doc.toByteArray(2));
    return out.commit();
}

} // namespace
} // namespace parvel

extern "C" {

__attribute__((visibility("default"))) int parvel_recent_urls(const char* path,
                                                              ParvelRecentFoundFn found,
                                                              void* context)
{
    // The encoded bytes are a temporary that dies once the call to found is over, so found must
    // copy the text it wants to keep.
    for (const QUrl& url : parvel::urls(QString::fromUtf8(path)))
        found(context, url.toEncoded().constData());
    return 0;
}

__attribute__((visibility("default"))) int parvel_recent_note(const char* path, const char* url,
                                                              const char* mimeType)
{
    return parvel::note(QString::fromUtf8(path), QUrl::fromEncoded(QByteArray(url)),
                        QString::fromUtf8(mimeType))
               ? 1
               : 0;
}

}

// The types the program calls these through.
static_assert(std::is_same_v<decltype(&parvel_recent_urls), ParvelRecentURLsFn>);
// A changed signature stops the build here instead of breaking a call made through the function
// pointer type.
static_assert(std::is_same_v<decltype(&parvel_recent_note), ParvelRecentNoteFn>);
