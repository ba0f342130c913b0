/*
 * Keeps a short local history of sent requests in the settings, and holds the rules for listing
 * requests, timing their refresh and saving signed PDFs. The history is one JSON array under a
 * single key: recording loads it, puts the new entry in front, cuts the tail and writes it all
 * back. The list functions work on the requests passed in and touch no stored state.
 * keepSignedCopy() picks a free name in a folder and removes its own file if the copy fails.
 */
#include "signrequests/SentRequests.h"

#include "platform/OutsideJson.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

using nlohmann::json;

namespace parvel {
namespace {

const QString historyKey = QStringLiteral("sentRequests");
// Applied when an entry is recorded, not when the list is loaded.
constexpr qsizetype historyLimit = 30;
// 2001-01-01 00:00:00 UTC, the history's date origin, in seconds since 1970.
constexpr double referenceEpoch = 978307200.0;

// All four members must be there with the right type; unknown extra ones are ignored and are lost
// at the next write.
std::optional<SentRequest> entryFrom(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto text = [&value](const char* key) -> std::optional<QString> {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto id = text("id");
    const auto title = text("title");
    const auto manage = text("manage");
    const auto date = value.find("date");
    if (!id || !title || !manage || date == value.end() || !date->is_number())
        return std::nullopt;
    const double seconds = date->get<double>();
    // The bound keeps the conversion in range: 1e11 seconds is about 1e14 milliseconds, well
    // inside a qint64. Larger values would make the rounding below meaningless.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e11)
        return std::nullopt;
    return SentRequest{*id, *title, *manage,
                       QDateTime::fromMSecsSinceEpoch(
                           qint64(std::llround((seconds + referenceEpoch) * 1000.0)),
                           Qt::UTC)};
}

// The inverse of entryFrom: both use the 2001 origin, so a stored 0 means midnight UTC on 1
// January 2001, and milliseconds survive as fractions.
json entryJson(const SentRequest& entry)
{
    return json{{"id", entry.id.toStdString()},
                {"title", entry.title.toStdString()},
                {"manage", entry.manage.toStdString()},
                {"date", double(entry.date.toMSecsSinceEpoch()) / 1000.0 - referenceEpoch}};
}

} // namespace

QList<SentRequest> loadSentRequests(Settings& settings)
{
    const QVariant stored = settings.value(historyKey);
    if (!stored.isValid())
        return {};
    const json array = parseOutsideJson(stored.toByteArray());
    // An unreadable history counts as an empty one, and the next recorded entry replaces it.
    if (array.is_discarded() || !array.is_array())
        return {};
    // One damaged entry costs only itself, not the whole record.
    QList<SentRequest> entries;
    for (const json& value : array)
        if (const std::optional<SentRequest> entry = entryFrom(value))
            entries.push_back(*entry);
    return entries;
}

QList<SentRequest> loadSentRequests()
{
    return loadSentRequests(Settings::shared());
}

void recordSentRequest(Settings& settings, const SentRequest& entry)
{
    QList<SentRequest> entries = loadSentRequests(settings);
    SentRequest kept = entry;
    // Nothing reads the address back, and the secret in it would let anyone who reads the
    // settings file cancel the request.
    kept.manage = withoutManageSecret(entry.manage);
    // Newest first, so the cut below drops the oldest. Entries with the same id are not merged.
    entries.prepend(kept);
    if (entries.size() > historyLimit)
        entries.resize(historyLimit);
    json array = json::array();
    for (const SentRequest& each : entries)
        array.push_back(entryJson(each));
    settings.setValue(historyKey, QByteArray::fromStdString(array.dump()));
}

void recordSentRequest(const SentRequest& entry)
{
    recordSentRequest(Settings::shared(), entry);
}

QString withoutManageSecret(const QString& address)
{
    QUrl url(address);
    if (!url.isValid() || !url.hasQuery())
        return address;
    QUrlQuery query(url);
    // Without a "k" the address goes back exactly as it came, not re-encoded.
    if (!query.hasQueryItem(QStringLiteral("k")))
        return address;
    query.removeAllQueryItems(QStringLiteral("k"));
    // A null query removes the question mark as well. With other items left they stay: "?r=1&k=2"
    // becomes "?r=1".
    if (query.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QList<SignRequest> sentRequestRows(const QList<SignRequest>& items)
{
    // Two passes put the open requests first and keep the given order within both groups: done A,
    // sent B, done C, sent D gives B, D, A.
    QList<SignRequest> rows;
    for (const SignRequest& request : items)
        if (request.status == QLatin1String("sent"))
            rows.push_back(request);
    for (const SignRequest& request : items)
        if (request.status != QLatin1String("sent"))
            rows.push_back(request);
    if (rows.size() > 3)
        rows.resize(3);
    return rows;
}

std::chrono::seconds sentRequestsWait(bool showing, std::chrono::seconds delay)
{
    // While showing, the wait is a steady 30 seconds and the growing delay is ignored.
    return showing ? std::chrono::seconds(30) : delay;
}

std::chrono::seconds nextSentRequestsDelay(std::chrono::seconds delay)
{
    // Doubles up to the cap: 5, 10, 20, 30, then 30 again. A delay of zero would stay zero.
    return std::min(delay * 2, std::chrono::seconds(30));
}

bool passesRequestFilter(const SignRequest& request, const QString& filter)
{
    if (filter == QLatin1String("open"))
        return request.status == QLatin1String("sent");
    if (filter == QLatin1String("done"))
        return request.status != QLatin1String("sent");
    // A filter other than "open" or "done" lets everything through.
    return true;
}

QList<SignRequest> filteredRequests(const QList<SignRequest>& items, const QString& filter)
{
    QList<SignRequest> kept;
    for (const SignRequest& request : items)
        if (passesRequestFilter(request, filter))
            kept.push_back(request);
    return kept;
}

QString emptyRequestsText(const QList<SignRequest>& items)
{
    // Tests the unfiltered list, so a filter that matches nothing isn't mistaken for having no
    // requests.
    if (items.isEmpty())
        return QCoreApplication::translate("SignRequestsWindow",
                                           "No requests yet. Use Ask others to sign… on any PDF.");
    return QCoreApplication::translate("SignRequestsWindow", "Nothing here.");
}

std::optional<QString> keepSignedCopy(const QString& source, const QString& folder)
{
    // Opened before a name is claimed, so an unreadable source leaves no file behind.
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QFileInfo info(source);
    const QDir target(folder);
    QString candidate = target.filePath(info.fileName());
    for (int counter = 2;; ++counter) {
        const QByteArray path = QFile::encodeName(candidate);
        // O_EXCL makes the test for a free name and the creation one step, so a file that appears
        // in between is never overwritten.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            QFile output;
            if (!output.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                ::unlink(path.constData());
                return std::nullopt;
            }
            bool written = true;
            while (written && !input.atEnd()) {
                const QByteArray chunk = input.read(1 << 20);
                // An empty chunk before the end means the read failed; it ends the loop instead of
                // spinning. An empty source skips the loop and gives an empty copy.
                written = !chunk.isEmpty() && output.write(chunk) == chunk.size();
            }
            // Flushing here brings out write errors, such as a full disk, that buffering could
            // hide until close().
            written = written && output.flush() && input.error() == QFileDevice::NoError;
            output.close();
            if (!written) {
                // Half a PDF left under a name the person sees would be worse than none.
                ::unlink(path.constData());
                return std::nullopt;
            }
            return candidate;
        }
        // Only a taken name is worth another try; a missing folder or a refused permission would
        // fail for the next name too. The counter bounds the search.
        if (errno != EEXIST || counter > 100000)
            return std::nullopt;
        // "Lease.pdf" is followed by "Lease 2.pdf". Just the last suffix is dropped, so "a.b.pdf"
        // gives "a.b 2.pdf", and numbered names end in ".pdf" whatever the source had.
        candidate = target.filePath(info.completeBaseName() + QLatin1Char(' ') +
                                    QString::number(counter) + QStringLiteral(".pdf"));
    }
}

QString signedCopiesFolder()
{
    // The path may be named without existing, hence the folder check before it is used.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::tempPath();
}

} // namespace parvel
