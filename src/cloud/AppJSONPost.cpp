/*
 * Builds a POST to a path beneath the service's base URL and sends it, leaving the reply's status
 * for the caller to judge.
 */
#include "cloud/AppJSONPost.h"

#include "cloud/CloudEnvironment.h"

namespace parvel {

QCoro::Task<APIReply> postAppJSON(QString path, QByteArray body, std::optional<QString> bearer,
                                  int timeoutMs)
{
    QUrl url = cloudEnvironment().baseURL();
    QString base = url.path();
    // setPath replaces the whole path, so the base's own is kept by joining: "/v1" and "api/x"
    // give "/v1/api/x".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    url.setPath(base + path);

    // Not the common request builder: these calls send these two headers and no others.
    APIRequest request;
    request.request = QNetworkRequest(url);
    request.request.setTransferTimeout(timeoutMs);
    request.method = "POST";
    request.setHeader("content-type", "application/json");
    if (bearer)
        request.setHeader("authorization", "Bearer " + bearer->toUtf8());
    request.body = std::move(body);
    auto sending = sendUncheckedAPIRequest(std::move(request));
    co_return co_await sending;
}

} // namespace parvel
