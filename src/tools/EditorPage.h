#pragma once

#include <QJsonArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What a web tool window sends to and accepts from the service's tool page. Kept apart from the
// web engine itself so that every rule can be checked without one.
namespace parvel::EditorPage {

// The most a page is handed in one delivery, all files together (decimal bytes).
inline constexpr qint64 kDeliveryLimit = 80'000'000;

// The token with everything but letters, digits, "_", "-" and "." removed, so it can sit in a
// quoted script literal.
QString sanitizedToken(const QString& token);

// Whether a document at `url` may hold the account's token: only a page served over http or
// https from the service's own origin. data: and blob: documents never qualify.
bool mayHoldToken(const QUrl& url, const QUrl& service);

// The script that sets the token in a live page, guarded so that it only lands in a document of
// the service's origin.
QString applyTokenScript(const std::optional<QString>& token, const QUrl& service);
// Run at the start of every main-frame document: the token (under the same guard) and a fetch
// that adds it to the page's own calls under "/api/".
QString tokenAndFetchScript(const std::optional<QString>& token, const QUrl& service);
// Hides the site's chrome so the window shows just the tool.
QString tidyScript(const QString& privacyText);

// The files as the page's items ({name, type, b64}), in order; unreadable files are skipped.
// None when the total is 0 or over the limit, or when nothing could be read.
std::optional<QJsonArray> fileItems(const QStringList& files, qint64 limit = kDeliveryLimit);
// Waits for the page's framework to own its file input, then hands it the items.
QString deliveryScript(const QJsonArray& items);

enum class Navigation { link, form, backForward, reload, other };
enum class Decision { allow, cancel, openOutside, loadHere };

// A navigation of the window's page: the tool page itself and script-driven moves on its host
// stay; everything else goes to the browser.
Decision decideNavigation(const QUrl& url, bool mainFrame, Navigation kind, const QUrl& page);
// A request for a new window: same host (or a blob) loads here, others go to the browser.
Decision decideNewWindow(const QUrl& url, const QUrl& page);
// Only web pages and mail addresses are handed to the desktop; other schemes could start any
// program registered for them.
bool mayOpenOutside(const QUrl& url);

// The MIME type named by a file's extension, or "application/octet-stream".
QString mimeTypeFor(const QString& file);

} // namespace parvel::EditorPage
