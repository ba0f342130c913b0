#include "signrequests/SignRequests.h"

#include "cloud/APIError.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/CloudTransfer.h"
#include "cloud/JsonReader.h"
#include "platform/OutsideJson.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace parvel {

using nlohmann::json;

namespace SignRequests {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SignRequests", text);
}

bool isSuccess(const std::optional<int>& status)
{
    return status && *status >= 200 && *status <= 299;
}

// A whole number of a reply ("reminded": 2); a number with no fraction counts too.
std::optional<qint64> wholeNumber(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->is_number_unsigned()
                   ? qint64(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
                   : it->get<qint64>();
    if (it->is_number_float()) {
        const double number = it->get<double>();
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9e15)
            return qint64(number);
    }
    return std::nullopt;
}

// An optional text field of a create reply; present with another type, the reply is unreadable.
std::optional<QString> replyText(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw SignRequestError::failed();
    return QString::fromStdString(it->get<std::string>());
}

QList<SignRequest> decodeList(const QByteArray& body)
{
    const json reply = parseOutsideJson(body);
    if (!reply.is_object())
        throw SignRequestError::failed();
    const auto requests = reply.find("requests");
    if (requests == reply.end() || !requests->is_array())
        throw SignRequestError::failed();
    QList<SignRequest> out;
    out.reserve(qsizetype(requests->size()));
    try {
        for (std::size_t i = 0; i < requests->size(); ++i)
            out.append(SignRequest::decode((*requests)[i], "requests[" + std::to_string(i) + "]"));
    } catch (const CloudDecodingError&) {
        throw SignRequestError::failed();
    }
    return out;
}

// The secret travels in a header: one that could end the header line is not sent anywhere.
bool isHeaderSafe(const QString& text)
{
    return std::none_of(text.cbegin(), text.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QCoro::Task<QString> downloadSignedCopy(SignRequest request)
{
    if (!request.download)
        throw SignRequestError::failed();
    const QUrl url(*request.download, QUrl::StrictMode);
    // The address comes with the reply; the copy is taken from the service itself and nowhere
    // else, so a reply can't send this machine to fetch from any address it likes.
    if (!url.isValid() || !isSameOrigin(url, cloudEnvironment().baseURL()))
        throw SignRequestError::failed();
    APIRequest get;
    get.request.setUrl(url);
    get.request.setTransferTimeout(60 * 1000);
    get.method = "GET";
    CloudDownload download =
        co_await downloadToTempFile(get, QStringLiteral("am-download-") + newCloudUUID());
    if (download.status != 200)
        throw SignRequestError::failed();

    // The folder is usually there from an earlier download of the same request.
    const QString folder = cloudTempDir() + u'/' + signedCopyFolderName(request.id);
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    const QString target = folder + u'/' + signedCopyFileName(request.title);
    QFile::remove(target);
    download.file->moveTo(target);
    co_return download.file->keep();
}

} // namespace

QString newBoundary()
{
    return QStringLiteral("pv-") + newCloudUUID();
}

QString trimmedField(const QString& text)
{
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

json fieldPlacements(int signerCount, int pages)
{
    const int page = std::max(pages - 1, 0);
    json fields = json::array();
    for (int i = 0; i < signerCount; ++i) {
        // One row further down per signer; from the 12th signer on they share the last row.
        const double y = std::max(double(i) * -0.075 + 0.86, 0.05);
        fields.push_back({{"type", "signature"},
                          {"signer", i},
                          {"page", page},
                          {"x", 0.08},
                          {"y", y},
                          {"w", 0.32},
                          {"h", 0.055}});
        fields.push_back({{"type", "date"},
                          {"signer", i},
                          {"page", page},
                          {"x", 0.44},
                          {"y", y + 0.02},
                          {"w", 0.18},
                          {"h", 0.03}});
    }
    return fields;
}

json createMeta(const QString& title, const QList<SignPerson>& signers, const QString& message,
                bool ordered, bool idCheck, int pages, int days, const QString& lang)
{
    json people = json::array();
    for (const SignPerson& person : signers)
        people.push_back({{"name", trimmedField(person.name).toStdString()},
                          {"email", trimmedField(person.email).toStdString()},
                          {"idCheck", idCheck}});
    return json{{"title", title.toStdString()},
                {"message", message.toStdString()},
                {"ordered", ordered},
                {"days", days},
                {"lang", lang.toStdString()},
                {"signers", std::move(people)},
                {"fields", fieldPlacements(int(signers.size()), pages)}};
}

QByteArray multipartBody(const QString& boundary, const QByteArray& metaJSON, const QString& title,
                         const QByteArray& pdf)
{
    // The file name sits inside a quoted header value: a quote would end it and a line break
    // would end the header.
    QString fileName = title;
    fileName.replace(u'"', u'\'').replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray delimiter = "--" + boundary.toUtf8();
    QByteArray body;
    body.reserve(pdf.size() + metaJSON.size() + 512);
    body += delimiter + "\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n";
    body += metaJSON + "\r\n";
    body += delimiter + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            fileName.toUtf8() + ".pdf\"\r\nContent-Type: application/pdf\r\n\r\n";
    body += pdf + "\r\n";
    body += delimiter + "--\r\n";
    return body;
}

std::optional<QString> managePath(const QString& id)
{
    // "." and ".." read as steps in the path even when encoded, so the request would reach
    // another endpoint.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return std::nullopt;
    return QStringLiteral("/api/sign/manage/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

Created createdFromReply(std::optional<int> status, const QByteArray& body)
{
    if (status == 401)
        throw SignRequestError::signIn();
    const json reply = parseOutsideJson(body);
    if (!reply.is_object())
        throw SignRequestError::failed();
    const std::optional<QString> error = replyText(reply, "error");
    const std::optional<QString> id = replyText(reply, "id");
    const std::optional<QString> manage = replyText(reply, "manage");
    if (error == QLatin1String("badSigners") || error == QLatin1String("badEmail"))
        throw SignRequestError::badSigners();
    // Only a successful answer made a request; an error page that happens to carry an id did not.
    if (error || !isSuccess(status) || !id || !manage)
        throw SignRequestError::failed();
    return Created{*id, *manage};
}

int remindedFromReply(const json& reply)
{
    if (const std::optional<qint64> reminded = wholeNumber(reply, "reminded");
        reminded && *reminded != 0)
        return int(std::clamp<qint64>(*reminded, INT_MIN, INT_MAX));
    const auto tooSoon = reply.find("tooSoon");
    const bool waiting =
        (tooSoon != reply.end() && tooSoon->is_boolean() && tooSoon->get<bool>()) ||
        wholeNumber(reply, "tooSoon").value_or(0) > 0;
    if (waiting)
        throw SignRequestError::tooSoon();
    return 0;
}

QString signedCopyFolderName(const QString& id)
{
    QString name = QStringLiteral("signed-");
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
            u == u'-' || u == u'_')
            name += c;
    }
    return name;
}

QString signedCopyFileName(const QString& title)
{
    QString stem;
    stem.reserve(title.size());
    for (const QChar c : title) {
        if (c == u'/' || c == u':')
            stem += u'-';
        else if (c.category() != QChar::Other_Control)
            stem += c;
    }
    const QString suffix = QStringLiteral(" (") + tr("signed") + QStringLiteral(").pdf");
    // A file name holds at most 255 bytes; the title gives way, never the suffix, and a
    // character is never cut in half.
    while (!stem.isEmpty() && (stem + suffix).toUtf8().size() > 255)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem + suffix;
}

QCoro::Task<QList<SignRequest>> list(std::optional<QString> token)
{
    if (!token)
        throw SignRequestError::signIn();
    const APIReply reply = co_await sendUncheckedAPIRequest(
        makeAPIRequest(QStringLiteral("/api/app/sign"), "GET", token));
    if (reply.status == 401)
        throw SignRequestError::signIn();
    // An error page is not an empty list: the views would show "no requests" for requests that
    // exist.
    if (!isSuccess(reply.status))
        throw SignRequestError::failed();
    co_return decodeList(reply.body);
}

QCoro::Task<Created> create(QByteArray pdf, QString title, QList<SignPerson> signers,
                            QString message, bool ordered, bool idCheck, int pages, int days,
                            std::optional<QString> token)
{
    if (!token)
        throw SignRequestError::signIn();
    const QByteArray meta = QByteArray::fromStdString(
        createMeta(title, signers, message, ordered, idCheck, pages, days, appLanguageCode())
            .dump());
    const QString boundary = newBoundary();
    APIRequest request = makeAPIRequest(QStringLiteral("/api/app/sign"), "POST", token);
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    // Qt sends a request again by itself when the connection goes before an answer; the key
    // makes that second arrival the same request at the service, so nobody is e-mailed twice.
    request.setHeader("Idempotency-Key", newCloudUUID().toUtf8());
    request.body = multipartBody(boundary, meta, title, pdf);
    APIReply reply;
    try {
        reply = co_await sendUncheckedAPIRequest(std::move(request));
    } catch (const APIError&) {
        throw SignRequestError::failed();
    }
    co_return createdFromReply(reply.status, reply.body);
}

QCoro::Task<json> manage(SignRequest request, json body)
{
    const std::optional<QString> secret = request.manageSecret();
    const std::optional<QString> path = managePath(request.id);
    if (!secret || !path || !isHeaderSafe(*secret))
        throw SignRequestError::failed();
    APIRequest post = makeAPIRequest(*path, "POST", std::nullopt);
    // The secret is as good as the account's token for this request: never in the clear.
    if (!mayCarrySecrets(post.url()))
        throw SignRequestError::failed();
    post.setHeader("x-sign-secret", secret->toUtf8());
    post.setHeader("Content-Type", "application/json");
    post.body = QByteArray::fromStdString(body.dump());
    APIReply reply;
    try {
        reply = co_await sendUncheckedAPIRequest(std::move(post));
    } catch (const APIError&) {
        throw SignRequestError::failed();
    }
    json answer = parseOutsideJson(reply.body);
    if (answer.is_object()) {
        const auto error = answer.find("error");
        if (error != answer.end() && error->is_string()) {
            const std::string word = error->get<std::string>();
            if (word == "closed" || word == "expired" || word == "notTheirTurn")
                throw SignRequestError::closed();
            throw SignRequestError::failed();
        }
    }
    // Anything but a successful JSON object didn't do what was asked, whatever it says.
    if (!isSuccess(reply.status) || !answer.is_object())
        throw SignRequestError::failed();
    co_return answer;
}

QCoro::Task<int> remind(SignRequest request, std::optional<int> signer)
{
    json body = {{"action", "remind"}};
    if (signer)
        body["signer"] = *signer;
    const json reply = co_await manage(std::move(request), std::move(body));
    co_return remindedFromReply(reply);
}

QCoro::Task<void> cancel(SignRequest request)
{
    // Built apart: GCC 12 mishandles a braced initialiser inside a co_await.
    json body = {{"action", "cancel"}};
    co_await manage(std::move(request), std::move(body));
}

} // namespace SignRequests

QCoro::Task<QString> SignRequest::downloadSigned() const
{
    // The coroutine works on its own copy: the caller's value may go while it waits.
    return SignRequests::downloadSignedCopy(*this);
}

} // namespace parvel
