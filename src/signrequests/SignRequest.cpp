/*
 * Turns the service's JSON for signature requests into values, and gives failed request operations
 * their texts. SignRequest::decode reads one request and hands each entry of its "signers" to
 * Signer::decode; both go through the small readers at the top, which treat an absent member and a
 * null one alike. Fields the request can't do without throw with the path of the bad field, while
 * a signer's dates, reason and flags fall back to defaults. Addresses stay plain text during
 * decoding and are parsed when asked for, by urlQueryValue and webPageURL.
 */
#include "signrequests/SignRequest.h"

#include "cloud/CloudModels.h"
#include "cloud/JsonReader.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>

#include <climits>
#include <cmath>
#include <limits>

namespace parvel {

using nlohmann::json;

namespace {

// Never returns, so the readers below may use a value straight after their checks, with no else
// branch.
[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    JsonReader::failAt(path, what);
}

// Extends the path that an error names: "requests[0]" and "title" give "requests[0].title".
std::string child(const std::string& path, const char* key)
{
    return path + "." + key;
}

// The member `key`, or nothing when it is absent or null: the service leaves out and nulls
// optional fields alike.
const json* present(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into `object` itself, so the result is good only while that JSON value lives
    // unchanged.
    return &*it;
}

QString requiredText(const json& object, const char* key, const std::string& path)
{
    const json* value = present(object, key);
    if (!value)
        fail(child(path, key), "is missing");
    if (!value->is_string())
        fail(child(path, key), "is not text");
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> optionalText(const json& object, const char* key, const std::string& path)
{
    const json* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        fail(child(path, key), "is not text");
    return QString::fromStdString(value->get<std::string>());
}

// An absent date gives nothing, but one that is present and unreadable fails the decode, unlike in
// lenientDate.
std::optional<QDateTime> optionalDate(const json& object, const char* key, const std::string& path)
{
    const json* value = present(object, key);
    if (!value)
        return std::nullopt;
    return decodeSignRequestDate(*value, child(path, key));
}

// A signer's dates, reason and flags are informative: a value of the wrong form reads as unset,
// so one odd field doesn't hide the whole request.
std::optional<QDateTime> lenientDate(const json& object, const char* key)
{
    const json* value = present(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return parseCloudDate(QString::fromStdString(value->get<std::string>()));
}

std::optional<bool> lenientBool(const json& object, const char* key)
{
    const json* value = present(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// A whole number that fits an int: an integer, or a number with no fraction (2.0).
std::optional<int> wholeNumber(const json& value)
{
    if (value.is_number_integer()) {
        // Each integer is compared in its own signedness: a huge unsigned value read as signed
        // first could turn negative and pass. 2147483647 fits, 2147483648 gives nothing.
        const bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                : value.get<std::int64_t>() >= INT_MIN && value.get<std::int64_t>() <= INT_MAX;
        if (fits)
            return int(value.get<std::int64_t>());
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range is checked before the cast because converting a double outside int's range is
        // undefined. 2.0 gives 2, while 2.5 and 1e10 give nothing.
        if (std::isfinite(number) && number == std::trunc(number) && number >= INT_MIN &&
            number <= INT_MAX)
            return int(number);
    }
    return std::nullopt;
}

// The context and the English text together are the key of a translation, so changing either one
// loses the translated message.
QString tr(const char* text)
{
    return QCoreApplication::translate("SignRequestError", text);
}

} // namespace

QDateTime decodeSignRequestDate(const json& value, const std::string& path)
{
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (const std::optional<QDateTime> date = parseCloudDate(text))
            return *date;
        fail(path, "date " + value.get<std::string>());
    }
    // Numbers, booleans and null end here as well; a number is not taken as a timestamp.
    fail(path, "is not a date");
}

SignRequest::Signer SignRequest::Signer::decode(const json& object, const std::string& path)
{
    if (!object.is_object())
        fail(path, "is not an object");
    Signer signer;
    // Without an index the signer keeps 0. One that is present must be a whole int, because a
    // reminder names the signer by it and a wrong guess would reach someone else.
    if (const json* idx = present(object, "idx")) {
        const std::optional<int> number = wholeNumber(*idx);
        if (!number)
            fail(child(path, "idx"), "is not a whole number");
        signer.idx = *number;
    }
    signer.name = requiredText(object, "name", path);
    // A missing address becomes empty text, but one of another type still fails the signer and
    // with it the request.
    signer.email = optionalText(object, "email", path).value_or(QString());
    signer.status = requiredText(object, "status", path);
    signer.sentAt = lenientDate(object, "sentAt");
    signer.viewedAt = lenientDate(object, "viewedAt");
    signer.signedAt = lenientDate(object, "signedAt");
    signer.declinedAt = lenientDate(object, "declinedAt");
    signer.remindedAt = lenientDate(object, "remindedAt");
    if (const json* reason = present(object, "declineReason"); reason && reason->is_string())
        signer.declineReason = QString::fromStdString(reason->get<std::string>());
    signer.turn = lenientBool(object, "turn").value_or(false);
    // Falls back to `turn`, so `turn` has to be read first: with "turn" true and no "canRemind",
    // the signer can be reminded.
    signer.canRemind = lenientBool(object, "canRemind").value_or(signer.turn);
    return signer;
}

SignRequest SignRequest::decode(const json& object, const std::string& path)
{
    if (!object.is_object())
        fail(path, "is not an object");
    SignRequest request;
    request.id = requiredText(object, "id", path);
    request.title = requiredText(object, "title", path);
    request.status = requiredText(object, "status", path);
    request.manage = requiredText(object, "manage", path);
    const json* created = present(object, "createdAt");
    if (!created)
        fail(child(path, "createdAt"), "is missing");
    request.createdAt = decodeSignRequestDate(*created, child(path, "createdAt"));
    request.completedAt = optionalDate(object, "completedAt", path);
    request.canceledAt = optionalDate(object, "canceledAt", path);
    request.expiresAt = optionalDate(object, "expiresAt", path);
    const json* ordered = present(object, "ordered");
    // There is no default for the signing order: an absent value, 0 or "true" as text all fail the
    // request.
    if (!ordered || !ordered->is_boolean())
        fail(child(path, "ordered"), "is not a Boolean");
    request.ordered = ordered->get<bool>();
    const json* signers = present(object, "signers");
    if (!signers || !signers->is_array())
        fail(child(path, "signers"), "is not an array");
    // An empty array passes and leaves the request without signers. A signer that throws ends the
    // whole decode, with a path such as "requests[0].signers[1].name".
    for (std::size_t i = 0; i < signers->size(); ++i)
        request.signers.append(
            Signer::decode((*signers)[i], child(path, "signers") + "[" + std::to_string(i) + "]"));
    request.download = optionalText(object, "download", path);
    request.verify = optionalText(object, "verify", path);
    return request;
}

int SignRequest::signedCount() const
{
    int count = 0;
    for (const Signer& signer : signers)
        count += signer.status == QLatin1String("signed") ? 1 : 0;
    return count;
}

std::optional<QString> SignRequest::manageSecret() const
{
    return urlQueryValue(manage, QStringLiteral("k"));
}

std::optional<QUrl> SignRequest::trackingURL() const
{
    return webPageURL(manage);
}

std::optional<QUrl> SignRequest::recordURL() const
{
    return webPageURL(verify);
}

std::optional<QString> urlQueryValue(const QString& address, const QString& name)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    // The query is split while still encoded and each piece is decoded afterwards, so an escaped
    // "&" or "=" stays part of its value: "k=a%26b&x=1" gives "a&b" for "k".
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray itemName = equals < 0 ? item : item.left(equals);
        if (QUrl::fromPercentEncoding(itemName) != name)
            continue;
        // The first item with the name decides, even without a value: "k&k=1" gives nothing for
        // "k".
        if (equals < 0)
            return std::nullopt;
        // Only the first "=" separates name and value, so "k=a=b" gives "a=b".
        return QUrl::fromPercentEncoding(item.mid(equals + 1));
    }
    return std::nullopt;
}

std::optional<QUrl> webPageURL(const std::optional<QString>& address)
{
    if (!address)
        return std::nullopt;
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

// The message is looked up once, when the error is made, and handed to the base class. messageFor
// is static, so it can run before `m_kind` is set.
SignRequestError::SignRequestError(Kind kind) : Failure(messageFor(kind)), m_kind(kind) {}

QString SignRequestError::messageFor(Kind kind)
{
    switch (kind) {
    case Kind::signIn:
        return tr("Sign in to send documents for signature.");
    case Kind::badSigners:
        return tr("Check each name and email address.");
    case Kind::tooSoon:
        return tr("A reminder went out less than 10 minutes ago. Try again a little later.");
    case Kind::closed:
        return tr("This request is closed: nothing more to send.");
    // Leaves the switch for the general text below. As there is no default label, compilers can
    // warn when a new kind is not handled here.
    case Kind::failed:
        break;
    }
    return tr("The request couldn't be sent. Try again in a moment.");
}

QString signRequestFailureText(const std::exception& error)
{
    // The cast finds a Failure of any derived class behind the plain exception reference. Other
    // exceptions, and a Failure with an empty message, get the general text instead of their
    // technical one.
    if (const auto* failure = dynamic_cast<const Failure*>(&error);
        failure && !failure->message().isEmpty())
        return failure->message();
    return SignRequestError::messageFor(SignRequestError::Kind::failed);
}

void postSignRequestsChanged()
{
    NotificationCenter::shared().post(Notification::SignRequestsChanged);
}

} // namespace parvel
