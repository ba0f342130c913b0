#include "cloud/APIClient.h"

#include "cloud/CloudEnvironment.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThreadStorage>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace parvel {
namespace {

constexpr int kTimeoutMs = 60 * 1000;
// More hops than any sane service needs; a loop ends as a failed transfer.
constexpr int kMaxRedirects = 10;

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");

bool isWebURL(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto defaultPort = [](const QUrl& url) {
        return url.scheme() == QLatin1String("https") ? 443 : 80;
    };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// Qt also raises errors for unsuccessful statuses (400 even shows as a protocol error); those
// replies have a status and the check maps them. A transfer failed when no status came back, or
// when the connection, the proxy or the response's framing failed.
bool isTransferFailure(const QNetworkReply& reply, const std::optional<int>& status)
{
    const QNetworkReply::NetworkError error = reply.error();
    const int code = int(error);
    return !status || (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure ||
           error == QNetworkReply::ProtocolUnknownError;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using ReplyHandle = std::unique_ptr<QNetworkReply, ReplyDeleter>;

ReplyHandle start(const APIRequest& request)
{
    QNetworkRequest wire = request.request;
    // Redirects are followed here, not by Qt, so that a token never follows one to another origin.
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    const bool bodyless = request.body.isEmpty() && request.method != "POST" &&
                          request.method != "PUT" && request.method != "PATCH";
    QNetworkAccessManager& access = sharedNetworkAccess();
    return ReplyHandle(bodyless ? access.sendCustomRequest(wire, request.method)
                                : access.sendCustomRequest(wire, request.method, request.body));
}

// The request to send after a redirect to `target`: the token stays only on the same origin, and
// a 303 (or a 301/302 answering a POST) turns into a GET without a body, as browsers do.
void redirect(APIRequest& request, int status, const QUrl& target)
{
    if (!sameOrigin(request.url(), target))
        request.request.setRawHeader(kAuthorization, QByteArray());
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
        if (request.method != "HEAD")
            request.method = "GET";
        request.body.clear();
        request.request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    }
    request.request.setUrl(target);
}

std::optional<int> statusOf(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

QString tr(const char* text)
{
    return QCoreApplication::translate("APIError", text);
}

} // namespace

bool mayCarrySecrets(const QUrl& url)
{
    if (!isWebURL(url))
        return false;
    return url.scheme() == QLatin1String("https") || isLoopbackHost(url.host());
}

QNetworkAccessManager& sharedNetworkAccess()
{
    // Qt's network access is bound to one thread; each thread that sends gets its own, which Qt
    // deletes with the thread (or with the application, for the main thread).
    static QThreadStorage<QNetworkAccessManager*> perThread;
    if (!perThread.hasLocalData())
        perThread.setLocalData(new QNetworkAccessManager);
    return *perThread.localData();
}

APIRequest makeAPIRequest(const QString& path, const QByteArray& method,
                          const std::optional<QString>& token)
{
    const CloudEnvironment& environment = cloudEnvironment();
    APIRequest request;
    request.request.setUrl(environment.baseURL().resolved(QUrl(path)));
    request.request.setTransferTimeout(kTimeoutMs);
    request.method = method;
    if (token)
        request.setHeader(kAuthorization, "Bearer " + token->toUtf8());
    request.setHeader("X-App-Version", environment.appVersion.toUtf8());
    request.setHeader("X-App-Build", environment.appBuild.toUtf8());
    request.setHeader("Accept-Language",
                      appLanguageCode(environment.preferredLanguages()).toLatin1());
    if (const std::optional<QString> region = environment.region())
        request.setHeader("X-App-Region", region->toUtf8());
    return request;
}

namespace {

// A request that isn't for the web, or whose token would travel in the clear, is not sent.
void refuseUnsafe(const APIRequest& request)
{
    if (!isWebURL(request.url()) ||
        (request.request.hasRawHeader(kAuthorization) && !mayCarrySecrets(request.url())))
        throw APIError::offline();
}

} // namespace

QNetworkReply* startAPITransfer(const APIRequest& request, QIODevice* body)
{
    refuseUnsafe(request);
    if (!body)
        return start(request).release();
    QNetworkRequest wire = request.request;
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    return sharedNetworkAccess().sendCustomRequest(wire, request.method, body);
}

std::optional<int> apiReplyStatus(const QNetworkReply& reply)
{
    return statusOf(reply);
}

bool isAPITransferFailure(const QNetworkReply& reply)
{
    return isTransferFailure(reply, statusOf(reply));
}

bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    return sameOrigin(a, b);
}

QCoro::Task<QByteArray> sendAPIRequest(APIRequest request)
{
    for (int hops = 0;; ++hops) {
        // Checked on every hop: a redirect may lead somewhere a token must not go.
        refuseUnsafe(request);

        ReplyHandle reply = start(request);
        co_await reply.get();
        const std::optional<int> status = statusOf(*reply);
        // TLS errors are never ignored: the transfer fails like any other.
        if (isTransferFailure(*reply, status))
            throw APIError::offline();
        const QByteArray body = reply->readAll();
        const QByteArray location = reply->rawHeader("Location");
        if (status && isRedirect(*status) && !location.isEmpty()) {
            const QUrl target = request.url().resolved(QUrl::fromEncoded(location));
            if (hops == kMaxRedirects || !isWebURL(target))
                throw APIError::offline();
            redirect(request, *status, target);
            continue;
        }
        checkAPIResponse(body, status);
        co_return body;
    }
}

QCoro::Task<APIReply> sendUncheckedAPIRequest(APIRequest request)
{
    refuseUnsafe(request);
    ReplyHandle reply = start(request);
    co_await reply.get();
    const std::optional<int> status = statusOf(*reply);
    if (isTransferFailure(*reply, status))
        throw APIError::offline();
    co_return APIReply{status, reply->readAll()};
}

void checkAPIResponse(const QByteArray& body, std::optional<int> httpStatus)
{
    if (!httpStatus)
        throw APIError::offline();
    const int status = *httpStatus;
    if (status >= 200 && status <= 299)
        return;
    const std::optional<APIErrorBody> error = APIErrorBody::decode(body);
    // 401 comes first whatever the body says: the person is signed out.
    if (status == 401)
        throw APIError::signedOut();
    if (!error)
        throw APIError::server(genericServerText(status));
    if (error->error == QLatin1String("updateRequired"))
        throw APIError::updateRequired();
    if (error->error == QLatin1String("badFiles"))
        throw APIError::badFiles(
            error->message.value_or(tr("This tool doesn't take these files.")));
    throw APIError::server(error->message.value_or(genericServerText(status)));
}

void checkAPIResponse(const QByteArray& body, const QNetworkReply& reply)
{
    checkAPIResponse(body, statusOf(reply));
}

} // namespace parvel
