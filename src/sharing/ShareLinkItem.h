#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace parvel {

// One share link as the cloud service reports it. Only read: the program never writes one back.
struct ShareLinkItem {
    QString id;  // the service's id; the key for revoking
    QString url; // the link's address as the service wrote it
    std::optional<QString> kind;
    std::optional<QString> title;
    std::optional<QString> fileName;
    qint64 fileSize = 0;
    bool listed = false; // public: search engines may list it
    bool hasPassword = false;
    bool allowDownload = true; // false: view only
    QDateTime expiresAt;
    std::optional<qint64> maxDownloads;
    qint64 downloads = 0;
    qint64 views = 0;
    std::optional<QDateTime> lastViewedAt;
    QDateTime createdAt;
    std::optional<QString> state; // absent or "ok": in order; anything else: no longer works

    bool operator==(const ShareLinkItem&) const = default;

    // One link object of a reply. A required field that is absent, null or of another type, and
    // a date that isn't an internet date-time, fail with CloudDecodingError naming the field.
    static ShareLinkItem decode(const nlohmann::json& object, const std::string& path);

    // Whether the link still works at `now`: its state is in order and it ends after `now`.
    bool isActive(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // The address as one a browser, the clipboard or a QR code may be given: http or https with
    // a host. A reply could name any scheme, and handing a "file:" or an application's own
    // scheme to the desktop on a click would be the service driving this machine.
    std::optional<QUrl> webURL() const;

    // What the link is called in lists: its title, else its file's name, else its address.
    QString displayName() const;
};

// What the person chooses for a new link.
struct ShareLinkOptions {
    QString password; // empty: none
    int days = 7;
    bool allowDownload = true;
    bool listed = false; // never sent as true together with a password
    bool notifyMe = false;
    QString to; // "Send to" as typed

    bool operator==(const ShareLinkOptions&) const = default;
};

// A date of the service: one JSON string in the internet date-time form, with or without
// fractional seconds. Anything else throws CloudDecodingError ("date <text>").
QDateTime decodeShareLinkDate(const nlohmann::json& value, const std::string& path);

} // namespace parvel
