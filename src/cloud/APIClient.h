#pragma once

#include "cloud/APIError.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace parvel {

// One request to the cloud service: the URL and headers, the method and the body. The builder
// fills in the URL, the fixed headers and the token; the caller sets "Content-Type", the body and
// any other header.
struct APIRequest {
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;

    QUrl url() const { return request.url(); }
    QByteArray header(const QByteArray& name) const { return request.rawHeader(name); }
    void setHeader(const QByteArray& name, const QByteArray& value)
    {
        request.setRawHeader(name, value);
    }
};

// A request for `path` (relative to the service's base URL, query allowed:
// "/api/files?view=recent") with the application's headers, and "Authorization: Bearer <token>"
// when a token is given, even an empty one. A path that begins with "/" replaces any path the base
// URL has.
APIRequest makeAPIRequest(const QString& path, const QByteArray& method,
                          const std::optional<QString>& token);

// Sends the request and gives the body of a successful reply. A transfer that fails, for any
// reason, is `offline`; an unsuccessful status is mapped by checkAPIResponse. Nothing is retried.
QCoro::Task<QByteArray> sendAPIRequest(APIRequest request);

// What came back, unchecked: the status (absent when the reply was not an HTTP response) and the
// body. For the few calls that read the status themselves.
struct APIReply {
    std::optional<int> status;
    QByteArray body;
};

// Sends the request once and gives the reply without checking it; redirects are not followed. A
// transfer that fails is `offline`, and so is a token that would travel in the clear.
QCoro::Task<APIReply> sendUncheckedAPIRequest(APIRequest request);

// Throws the APIError that a reply stands for; a 2xx status passes without looking at the body.
// `httpStatus` is absent when the reply was not an HTTP response.
void checkAPIResponse(const QByteArray& body, std::optional<int> httpStatus);
void checkAPIResponse(const QByteArray& body, const QNetworkReply& reply);

// Starts a transfer whose body is streamed from `body` (open for reading, kept alive by the caller
// until the reply ends) or, without one, taken from the request. Redirects are not followed. The
// caller owns the reply. Throws `offline` for a request that must not be sent.
QNetworkReply* startAPITransfer(const APIRequest& request, QIODevice* body = nullptr);
// The reply's HTTP status; nothing when it was not an HTTP response.
std::optional<int> apiReplyStatus(const QNetworkReply& reply);
// Whether the transfer itself failed: no status came back, or the connection or framing broke.
bool isAPITransferFailure(const QNetworkReply& reply);

// Whether two URLs share scheme, host and port (default ports included).
bool isSameOrigin(const QUrl& a, const QUrl& b);

// The network access shared by every cloud transfer of the calling thread.
QNetworkAccessManager& sharedNetworkAccess();

// Whether a request that carries a secret may go to `url`: over https, or plain http to this
// machine's loopback (the local emulator). Anything else would put the secret on the wire in the
// clear.
bool mayCarrySecrets(const QUrl& url);

} // namespace parvel
