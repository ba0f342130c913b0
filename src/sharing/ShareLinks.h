#pragma once

#include "cloud/APIClient.h"
#include "platform/Failure.h"
#include "sharing/ShareLinkItem.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace parvel {

// The failures of every share-link operation, each with its message.
class ShareLinkError : public Failure {
public:
    enum class Kind {
        signIn,
        paused,
        listedPassword,
        notFound, // the link has ended
        noSuchLink, // the service knows no link of the account by that id
        failed,
        // The upload went through, but the new link couldn't be read back: it exists, and shows
        // in the account's list.
        madeNotShown,
    };

    explicit ShareLinkError(Kind kind);
    static ShareLinkError signIn() { return ShareLinkError(Kind::signIn); }
    static ShareLinkError paused() { return ShareLinkError(Kind::paused); }
    static ShareLinkError listedPassword() { return ShareLinkError(Kind::listedPassword); }
    static ShareLinkError notFound() { return ShareLinkError(Kind::notFound); }
    static ShareLinkError noSuchLink() { return ShareLinkError(Kind::noSuchLink); }
    static ShareLinkError failed() { return ShareLinkError(Kind::failed); }
    static ShareLinkError madeNotShown() { return ShareLinkError(Kind::madeNotShown); }

    Kind kind() const { return m_kind; }
    bool operator==(const ShareLinkError& other) const { return m_kind == other.m_kind; }

    // The message of a kind, in the person's language.
    static QString messageFor(Kind kind);

private:
    Kind m_kind;
};

// What the views show for a failed operation: the error's own message, else the `failed` one.
QString shareLinkFailureText(const std::exception& error);

// The share links of the signed-in account, over the service's "/api/app/share": make one from a
// PDF, list them, revoke one. Every call is one exchange (create is two: the upload, then the
// list that holds the new link); nothing is kept between calls, and the caller brings the token.
namespace ShareLinks {

// A request to the share endpoint with its own headers: the token only when one is given, the
// app's version, "fr" or "en", and the source the service reads.
APIRequest request(const QByteArray& method, const std::optional<QString>& token);

// Uploads `pdf` as "<name>.pdf" with `options` (and `title` when not empty) and gives the new
// link as the service lists it. `signIn` without a token (nothing sent); `madeNotShown` when the
// upload succeeded but the list that follows failed or lacks the new link; otherwise the errors
// of the reply check.
QCoro::Task<ShareLinkItem> create(QByteArray pdf, QString name, std::optional<QString> title,
                                  ShareLinkOptions options, std::optional<QString> token);

// The account's links in the service's order. `signIn` without a token (nothing sent). A link
// that doesn't decode is left out so that the others can still be seen and revoked; a reply
// that isn't a list of links at all is `failed`.
QCoro::Task<QList<ShareLinkItem>> list(std::optional<QString> token);

// Ends the link `id`. Sent even without a token: the service's refusal becomes `signIn`.
QCoro::Task<void> revoke(QString id, std::optional<QString> token);

// Sends a request and gives the body of a reply that passed errorFromBody. A transfer that fails
// is `failed`.
QCoro::Task<QByteArray> send(APIRequest request);

// Throws the error a reply stands for; nothing for a 2xx. `status` is absent when the reply was
// not an HTTP response.
void errorFromBody(const QByteArray& body, std::optional<int> status);

// The pieces of a create, apart so that they can be checked byte for byte.

// "pv-" and an upper-case UUID.
QString newBoundary();
// The multipart body of a create: the option parts, then the PDF as "files".
QByteArray createBody(const QString& boundary, const QByteArray& pdf, const QString& name,
                      const std::optional<QString>& title, const ShareLinkOptions& options);
// The new link's id from a create's reply; `failed` when there is none.
QString createdId(const QByteArray& body);
// The links of a list's reply (see list).
QList<ShareLinkItem> decodeList(const QByteArray& body);

// The QR code of `text` (its UTF-8 bytes, error correction M), 10 pixels per module, with a
// device pixel ratio of 2 so that it is half as large in points. A null image when the text
// can't be encoded.
QImage qrImage(const QString& text);

} // namespace ShareLinks

// Appends one text part: the boundary line, the part's name, a blank line and the value as it
// is, each line ended by CR LF.
void appendMultipartField(const QString& name, const QString& value, QByteArray& body,
                          const QString& boundary);

} // namespace parvel
