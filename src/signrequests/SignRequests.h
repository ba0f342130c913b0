#pragma once

#include "cloud/APIClient.h"
#include "signrequests/SignRequest.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <optional>

namespace parvel {

// The cloud service's signature-request endpoints. Every call is one request and one reply;
// nothing is retried and nothing is kept between calls. Failures are SignRequestError, except
// where a call says it passes an error on (a transfer that failed is APIError::offline).
namespace SignRequests {

// The new request's id and its tracking address.
struct Created {
    QString id;
    QString manage;
    bool operator==(const Created&) const = default;
};

// The signed-in account's requests, in the service's order. `signIn` without a token or when
// the service says signed out; `failed` for an unsuccessful status or a reply that doesn't
// decode; a failed transfer is passed on.
QCoro::Task<QList<SignRequest>> list(std::optional<QString> token);

// Sends `pdf` to `signers` (in signing order) for signature. `badSigners` when the service
// refuses a name or an address; `signIn`, `failed` otherwise as for list (a failed transfer
// included).
QCoro::Task<Created> create(QByteArray pdf, QString title, QList<SignPerson> signers,
                            QString message, bool ordered, bool idCheck, int pages, int days,
                            std::optional<QString> token);

// Sends `body` (a JSON object) to the request's management endpoint with the request's own
// secret, and gives the service's reply object. `failed` without a secret (nothing is sent), for
// a failed transfer and for any reply but a successful JSON object; `closed` when the service
// says the request is closed, expired or not the signer's turn.
QCoro::Task<nlohmann::json> manage(SignRequest request, nlohmann::json body);

// Reminds one signer (by `idx`), or without one everybody whose turn it is; gives how many were
// reminded. `tooSoon` when nobody was because the last reminder is too recent.
QCoro::Task<int> remind(SignRequest request, std::optional<int> signer);

// Cancels the request.
QCoro::Task<void> cancel(SignRequest request);

// The pieces of a create, apart so that they can be checked byte for byte.

// Two placements per signer, signature then date, on the last page (0 for an empty document),
// one row lower for each signer down to a floor.
nlohmann::json fieldPlacements(int signerCount, int pages);
// The "meta" part's object.
nlohmann::json createMeta(const QString& title, const QList<SignPerson>& signers,
                          const QString& message, bool ordered, bool idCheck, int pages, int days,
                          const QString& lang);
// The whole multipart body: the metadata's JSON, then the PDF as "<title>.pdf".
QByteArray multipartBody(const QString& boundary, const QByteArray& metaJSON, const QString& title,
                         const QByteArray& pdf);
// "pv-" and an upper-case UUID.
QString newBoundary();
// Space separators and tabs (not line breaks) trimmed from both ends.
QString trimmedField(const QString& text);

// "/api/sign/manage/" and the id as one percent-encoded path segment; nothing for an id that
// can't be one segment ("", ".", "..").
std::optional<QString> managePath(const QString& id);

// What a create's reply stands for, or the error it maps to.
Created createdFromReply(std::optional<int> status, const QByteArray& body);
// What a remind's reply object stands for: the count, or `tooSoon`.
int remindedFromReply(const nlohmann::json& reply);

// The folder a request's signed copy goes to: "signed-" and the id with only ASCII letters,
// digits, "-" and "_" kept.
QString signedCopyFolderName(const QString& id);
// "<title> (signed).pdf" with "/" and ":" as "-", control characters dropped, cut to fit a file
// name.
QString signedCopyFileName(const QString& title);

} // namespace SignRequests

} // namespace parvel
