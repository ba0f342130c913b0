#pragma once

#include "platform/Failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace parvel {

// A request for other people's signatures, as the cloud service reports it. Only read: the
// program never writes one back. Decoding follows the service's reply field by field; a request
// that doesn't decode fails the whole reply that holds it (CloudDecodingError).
struct SignRequest {
    struct Signer {
        int idx = 0; // position in the request as sent; the index a reminder names
        QString name;
        QString email;
        QString status; // "sent", "viewed", "signed", "declined", or not invited yet
        std::optional<QDateTime> sentAt;
        std::optional<QDateTime> viewedAt;
        std::optional<QDateTime> signedAt;
        std::optional<QDateTime> declinedAt;
        std::optional<QDateTime> remindedAt;
        std::optional<QString> declineReason;
        bool turn = false;      // the service waits for this signer now
        bool canRemind = false; // a reminder may go to this signer now

        bool operator==(const Signer&) const = default;

        // One signer object; odd optional fields give their defaults instead of failing.
        static Signer decode(const nlohmann::json& object, const std::string& path);
    };

    QString id;
    QString title;
    QString status; // "sent", "completed", "declined", "canceled", "expired", or other
    QDateTime createdAt;
    std::optional<QDateTime> completedAt;
    std::optional<QDateTime> canceledAt;
    std::optional<QDateTime> expiresAt;
    bool ordered = false;
    QList<Signer> signers;
    QString manage; // the tracking page; its "k" query item is the management secret
    std::optional<QString> download;
    std::optional<QString> verify;

    bool operator==(const SignRequest&) const = default;

    static SignRequest decode(const nlohmann::json& object, const std::string& path);

    // How many signers have signed (status exactly "signed").
    int signedCount() const;
    // The management secret from the "k" item of `manage`'s query: nothing without such an item
    // or when it has no "=", the empty text for "k=". Never shown or logged.
    std::optional<QString> manageSecret() const;

    // The tracking and record pages as addresses a browser may be given: only http and https
    // (a reply could name any scheme, and opening a "file:" or an application's own scheme on a
    // click would be the service driving this machine).
    std::optional<QUrl> trackingURL() const;
    std::optional<QUrl> recordURL() const;

    // Fetches the signed copy into "signed-<id>" of Parvel's private temporary folder, as
    // "<title> (signed).pdf", replacing an earlier download there; gives the file's path. Only
    // from the service's own scheme, host and port.
    QCoro::Task<QString> downloadSigned() const;
};

// A date of the service: the internet date-time form, a zone required, fractional seconds
// allowed. Throws CloudDecodingError ("date <text>") for anything else.
QDateTime decodeSignRequestDate(const nlohmann::json& value, const std::string& path);

// The value of the first query item named exactly `name` in `address`: nothing when there is
// none, when the item has no "=" or when the address doesn't parse; percent-escapes decoded and
// "+" left as it is.
std::optional<QString> urlQueryValue(const QString& address, const QString& name);

// An address from the service that may be handed to the browser: http or https with a host.
std::optional<QUrl> webPageURL(const std::optional<QString>& address);

// One editable signer row of a new request. `id` only tells rows apart; it is never sent.
struct SignPerson {
    QUuid id = QUuid::createUuid();
    QString name;
    QString email;

    bool operator==(const SignPerson&) const = default;
};

// The failures of every signature-request operation, each with its message.
class SignRequestError : public Failure {
public:
    enum class Kind { signIn, badSigners, tooSoon, closed, failed };

    explicit SignRequestError(Kind kind);
    static SignRequestError signIn() { return SignRequestError(Kind::signIn); }
    static SignRequestError badSigners() { return SignRequestError(Kind::badSigners); }
    static SignRequestError tooSoon() { return SignRequestError(Kind::tooSoon); }
    static SignRequestError closed() { return SignRequestError(Kind::closed); }
    static SignRequestError failed() { return SignRequestError(Kind::failed); }

    Kind kind() const { return m_kind; }
    bool operator==(const SignRequestError& other) const { return m_kind == other.m_kind; }

    // The message of a kind, in the person's language.
    static QString messageFor(Kind kind);

private:
    Kind m_kind;
};

// What the views show for a failed request operation: the error's own message, else the
// `failed` message.
QString signRequestFailureText(const std::exception& error);

// Tells the views that a signature request was created (ParvelSignRequestsChanged, no
// information). The request sheet and the AI apps' tool post it after a successful create.
void postSignRequestsChanged();

} // namespace parvel
