#pragma once

#include "cloud/APIError.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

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

// Throws the APIError that a reply stands for; a 2xx status passes without looking at the body.
// `httpStatus` is absent when the reply was not an HTTP response.
void checkAPIResponse(const QByteArray& body, std::optional<int> httpStatus);
void checkAPIResponse(const QByteArray& body, const QNetworkReply& reply);

// The network access shared by every cloud transfer of the calling thread.
QNetworkAccessManager& sharedNetworkAccess();

// Whether a request that carries a secret may go to `url`: over https, or plain http to this
// machine's loopback (the local emulator). Anything else would put the secret on the wire in the
// clear.
bool mayCarrySecrets(const QUrl& url);

} // namespace parvel
