/*
 * Turns one link object of a service reply into a ShareLinkItem and answers questions about the
 * result. Decoding is all or nothing: the fields are read in turn and the first that doesn't fit
 * throws with its path, so no half-filled item gets out. The local helpers settle what absence
 * means, an error for a required field and an empty optional otherwise, and both date helpers
 * share one parser.
 */
#include "sharing/ShareLinkItem.h"

#include "cloud/CloudModels.h"
#include "cloud/JsonReader.h"

namespace parvel {

using nlohmann::json;

namespace {

bool requiredBool(const JsonReader& reader, const char* key)
{
    const std::optional<bool> value = reader.optBool(key);
    // failAt throws, so the dereference below is reached only with a value.
    if (!value)
        JsonReader::failAt(reader.path() + "." + key, "is missing");
    return *value;
}

QDateTime requiredDate(const JsonReader& reader, const char* key)
{
    const auto it = reader.value().find(key);
    // The path "links[0]" and the key "expiresAt" make "links[0].expiresAt", which the error then
    // names.
    const std::string path = reader.path() + "." + key;
    if (it == reader.value().end() || it->is_null())
        JsonReader::failAt(path, "is missing");
    return decodeShareLinkDate(*it, path);
}

std::optional<QDateTime> optionalDate(const JsonReader& reader, const char* key)
{
    const auto it = reader.value().find(key);
    // Only an absent or null field counts as no date; one that is present but malformed still
    // throws.
    if (it == reader.value().end() || it->is_null())
        return std::nullopt;
    return decodeShareLinkDate(*it, reader.path() + "." + key);
}

std::optional<qint64> optionalInteger(const JsonReader& reader, const char* key)
{
    const auto it = reader.value().find(key);
    if (it == reader.value().end() || it->is_null())
        return std::nullopt;
    return jsonInteger(*it, reader.path() + "." + key);
}

} // namespace

QDateTime decodeShareLinkDate(const json& value, const std::string& path)
{
    if (!value.is_string())
        JsonReader::failAt(path, "is not a date");
    const std::string text = value.get<std::string>();
    if (const std::optional<QDateTime> date = parseCloudDate(QString::fromStdString(text)))
        return *date;
    JsonReader::failAt(path, "date " + text);
}

ShareLinkItem ShareLinkItem::decode(const json& object, const std::string& path)
{
    // Checked first, so a wrong type is reported for the whole entry rather than as a missing
    // field.
    if (!object.is_object())
        JsonReader::failAt(path, "is not an object");
    const JsonReader reader(object, path);
    ShareLinkItem item;
    item.id = reader.string("id");
    item.url = reader.string("url");
    item.kind = reader.optString("kind");
    item.title = reader.optString("title");
    item.fileName = reader.optString("fileName");
    item.fileSize = reader.integer("fileSize");
    item.listed = requiredBool(reader, "listed");
    item.hasPassword = requiredBool(reader, "hasPassword");
    item.allowDownload = requiredBool(reader, "allowDownload");
    item.expiresAt = requiredDate(reader, "expiresAt");
    item.maxDownloads = optionalInteger(reader, "maxDownloads");
    item.downloads = reader.integer("downloads");
    item.views = reader.integer("views");
    item.lastViewedAt = optionalDate(reader, "lastViewedAt");
    item.createdAt = requiredDate(reader, "createdAt");
    item.state = reader.optString("state");
    return item;
}

bool ShareLinkItem::isActive(const QDateTime& now) const
{
    // A state word this program doesn't know counts as ended. The end is exclusive: at expiresAt
    // itself the link is no longer active.
    const bool inOrder = !state || *state == QLatin1String("ok");
    return inOrder && expiresAt > now;
}

std::optional<QUrl> ShareLinkItem::webURL() const
{
    const QUrl address(url, QUrl::StrictMode);
    // QUrl gives the scheme in lower case, so "HTTPS" passes too. A relative address has no scheme
    // and is refused.
    if (!address.isValid() || address.host().isEmpty() ||
        (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http")))
        return std::nullopt;
    return address;
}

QString ShareLinkItem::displayName() const
{
    if (title)
        return *title;
    if (fileName)
        return *fileName;
    return url;
}

} // namespace parvel
