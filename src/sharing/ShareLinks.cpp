#include "sharing/ShareLinks.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/CloudTransfer.h"
#include "cloud/JsonReader.h"
#include "platform/OutsideJson.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace parvel {

using nlohmann::json;

namespace {

Q_LOGGING_CATEGORY(shareLog, "parvel.sharelinks")

constexpr int kTimeoutMs = 120 * 1000;

QString tr(const char* text)
{
    return QCoreApplication::translate("ShareLinkError", text);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

ShareLinkError::ShareLinkError(Kind kind) : Failure(messageFor(kind)), m_kind(kind) {}

QString ShareLinkError::messageFor(Kind kind)
{
    switch (kind) {
    case Kind::signIn:
        return tr("Sign in to share a PDF as a link.");
    case Kind::paused:
        return tr("Sharing is paused for a moment. Try again shortly.");
    case Kind::listedPassword:
        return tr("A public link can't have a password.");
    case Kind::notFound:
    case Kind::noSuchLink: // a link of the person's own list that the service lost has ended too
        return tr("This link has ended.");
    case Kind::madeNotShown:
        return tr("Your link was made, but it couldn't be shown here. Find it in My Links.");
    case Kind::failed:
        break;
    }
    return tr("The link couldn't be made. Check your connection and try again.");
}

QString shareLinkFailureText(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const Failure*>(&error);
        failure && !failure->message().isEmpty())
        return failure->message();
    return ShareLinkError::messageFor(ShareLinkError::Kind::failed);
}

void appendMultipartField(const QString& name, const QString& value, QByteArray& body,
                          const QString& boundary)
{
    body += "--" + boundary.toUtf8() + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
    body += value.toUtf8() + "\r\n";
}

namespace ShareLinks {

APIRequest request(const QByteArray& method, const std::optional<QString>& token)
{
    const CloudEnvironment& environment = cloudEnvironment();
    APIRequest out;
    // An absolute path: a path in the base URL is replaced, not extended.
    out.request.setUrl(environment.baseURL().resolved(QUrl(QStringLiteral("/api/app/share"))));
    out.request.setTransferTimeout(kTimeoutMs);
    out.method = method;
    if (token)
        out.setHeader("Authorization", "Bearer " + token->toUtf8());
    out.setHeader("X-App-Version", environment.appVersion.toUtf8());
    out.setHeader("Accept-Language",
                  appLanguageCode(environment.preferredLanguages()).toLatin1());
    // The service tells the apps' links apart by this; it stays the word it was given.
    out.setHeader("X-Share-Source", "mac");
    return out;
}

void errorFromBody(const QByteArray& body, std::optional<int> status)
{
    if (status == 401)
        throw ShareLinkError::signIn();
    if (status && *status >= 200 && *status <= 299)
        return;
    const json reply = parseOutsideJson(body);
    if (!reply.is_object())
        throw ShareLinkError::failed();
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_string())
        throw ShareLinkError::failed();
    const std::string code = error->get<std::string>();
    if (code == "paused")
        throw ShareLinkError::paused();
    if (code == "listedPassword")
        throw ShareLinkError::listedPassword();
    if (code == "notFound")
        throw ShareLinkError::noSuchLink();
    if (code == "expired")
        throw ShareLinkError::notFound();
    throw ShareLinkError::failed();
}

QCoro::Task<QByteArray> send(APIRequest request)
{
    APIReply reply;
    try {
        reply = co_await sendUncheckedAPIRequest(std::move(request));
    } catch (const APIError&) {
        // No connection, a time-out, or a token that would have gone out in the clear.
        throw ShareLinkError::failed();
    }
    errorFromBody(reply.body, reply.status);
    co_return reply.body;
}

QString newBoundary()
{
    return QStringLiteral("pv-") + newCloudUUID();
}

QByteArray createBody(const QString& boundary, const QByteArray& pdf, const QString& name,
                      const std::optional<QString>& title, const ShareLinkOptions& options)
{
    QByteArray body;
    body.reserve(pdf.size() + 1024);
    appendMultipartField(QStringLiteral("kind"), QStringLiteral("pdf"), body, boundary);
    appendMultipartField(QStringLiteral("days"), QString::number(options.days), body, boundary);
    appendMultipartField(QStringLiteral("allowDownload"), boolText(options.allowDownload), body,
                         boundary);
    // A password makes the link private whatever the switch says.
    appendMultipartField(QStringLiteral("listed"),
                         boolText(options.listed && options.password.isEmpty()), body, boundary);
    if (!options.password.isEmpty())
        appendMultipartField(QStringLiteral("password"), options.password, body, boundary);
    if (options.notifyMe)
        appendMultipartField(QStringLiteral("notify"), QStringLiteral("me"), body, boundary);
    if (const QString to = options.to.trimmed(); !to.isEmpty())
        appendMultipartField(QStringLiteral("to"), to, body, boundary);
    if (title && !title->isEmpty())
        appendMultipartField(QStringLiteral("title"), *title, body, boundary);

    // The file name sits in a quoted header value: a quote would end it and a line break would
    // end the header.
    QString fileName = name;
    fileName.replace(u'"', u'\'').replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray delimiter = "--" + boundary.toUtf8();
    body += delimiter + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
            fileName.toUtf8() + ".pdf\"\r\nContent-Type: application/pdf\r\n\r\n";
    body += pdf + "\r\n";
    body += delimiter + "--\r\n";
    return body;
}

QString createdId(const QByteArray& body)
{
    const json reply = parseOutsideJson(body);
    if (!reply.is_object())
        throw ShareLinkError::failed();
    const auto id = reply.find("id");
    if (id == reply.end() || !id->is_string())
        throw ShareLinkError::failed();
    return QString::fromStdString(id->get<std::string>());
}

QList<ShareLinkItem> decodeList(const QByteArray& body)
{
    const json reply = parseOutsideJson(body);
    if (!reply.is_object())
        throw ShareLinkError::failed();
    const auto links = reply.find("links");
    if (links == reply.end() || !links->is_array())
        throw ShareLinkError::failed();
    QList<ShareLinkItem> out;
    out.reserve(qsizetype(links->size()));
    for (std::size_t i = 0; i < links->size(); ++i) {
        // One odd link mustn't hide the others: they would no longer be revocable here.
        try {
            out.append(ShareLinkItem::decode((*links)[i], "links[" + std::to_string(i) + "]"));
        } catch (const CloudDecodingError& error) {
            qCWarning(shareLog) << "left out a link that doesn't decode:" << error.detail();
        }
    }
    return out;
}

QCoro::Task<ShareLinkItem> create(QByteArray pdf, QString name, std::optional<QString> title,
                                  ShareLinkOptions options, std::optional<QString> token)
{
    if (!token)
        throw ShareLinkError::signIn();
    const QString boundary = newBoundary();
    APIRequest post = request("POST", token);
    post.setHeader("content-type", "multipart/form-data; boundary=" + boundary.toUtf8());
    // Qt sends a request again by itself when the connection goes before an answer; the key
    // makes that second arrival the same upload at the service, so no second link is made.
    post.setHeader("Idempotency-Key", newCloudUUID().toUtf8());
    post.body = createBody(boundary, pdf, name, title, options);
    pdf.clear();
    const QByteArray reply = co_await send(std::move(post));
    const QString id = createdId(reply);

    // From here on the link exists: whatever goes wrong must not read as "not made", or the
    // person would upload the document again.
    QList<ShareLinkItem> links;
    try {
        links = co_await list(token);
    } catch (const std::exception&) {
        throw ShareLinkError::madeNotShown();
    }
    for (const ShareLinkItem& link : std::as_const(links))
        if (link.id == id)
            co_return link;
    throw ShareLinkError::madeNotShown();
}

QCoro::Task<QList<ShareLinkItem>> list(std::optional<QString> token)
{
    if (!token)
        throw ShareLinkError::signIn();
    const QByteArray body = co_await send(request("GET", token));
    co_return decodeList(body);
}

QCoro::Task<void> revoke(QString id, std::optional<QString> token)
{
    APIRequest del = request("DELETE", token);
    del.setHeader("content-type", "application/json");
    del.body = QByteArray::fromStdString(json{{"id", id.toStdString()}}.dump());
    co_await send(std::move(del));
}

} // namespace ShareLinks

} // namespace parvel
