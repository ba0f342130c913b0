/*
 * Makes the account calls: reading the signed-in account, trading a sign-in code for a device
 * token, and trading a device token plus a signed time stamp for an access token. The first two go
 * through sendAPIRequest, which throws on an unsuccessful status, so they decode only successful
 * bodies. The session call uses the unchecked send and reads the status itself, because a clock
 * error is a result there: the caller gets the service's time and can call again with an offset.
 */
#include "cloud/AccountAPI.h"

#include "cloud/APIClient.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/JsonReader.h"
#include "cloud/MacKey.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>

#include <nlohmann/json.hpp>

#include <cmath>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("AccountAPI", text);
}

QByteArray compact(const nlohmann::json& body)
{
    return QByteArray::fromStdString(body.dump());
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The session reply, read strictly; a reply of another shape counts as none.
struct SessionBody {
    std::optional<QString> error;
    std::optional<double> serverTime;
    std::optional<QString> access;
};

// A decoding error in one field discards the whole body. The session call then treats a 200 as a
// server error, and a 400 does not sign the person out.
std::optional<SessionBody> decodeSessionBody(const QByteArray& bytes)
{
    try {
        const JsonReader r = JsonReader::parse(bytes);
        return SessionBody{
            r.optString("error"), r.optNumber("serverTime"),
            r.optObject("access", [](const JsonReader& a) { return a.string("token"); })};
    } catch (const CloudDecodingError&) {
        return std::nullopt;
    }
}

} // namespace

QString deviceName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? tr("computer") : name;
}

QString operatingSystemText()
{
    return QSysInfo::prettyProductName();
}

std::optional<qint64> sessionTimestamp(double nowMs, double clockOffsetMs)
{
    const double ts = std::round(nowMs + clockOffsetMs); // halves away from zero
    // ±2^63 is the edge of the 64-bit range; the double next to it already fits.
    if (!std::isfinite(ts) || ts >= 9223372036854775808.0 || ts < -9223372036854775808.0)
        return std::nullopt;
    // The range check has to come first, since converting an out-of-range double to an integer is
    // undefined. For example, 1700000000000 with an offset of -2500.4 gives 1699999997499.6, which
    // is sent as 1699999997500.
    return qint64(ts);
}

QCoro::Task<Me> fetchMe(std::optional<QString> token)
{
    const QByteArray body = co_await sendAPIRequest(makeAPIRequest("/api/app/me", "GET", token));
    co_return Me::decode(body);
}

QCoro::Task<DeviceToken> signInExchange(QString code, QString verifier,
                                        std::optional<QString> token)
{
    APIRequest request = makeAPIRequest("/api/app/token", "POST", token);
    request.setHeader("Content-Type", "application/json");
    // Loaded before the send, so if this throws, the sign-in code has not gone out.
    const QString macKey = loadOrCreateMacKey().publicKeyText();
    const nlohmann::json body = {
        {"code", utf8(code)},
        {"verifier", utf8(verifier)},
        {"name", utf8(deviceName())},
        {"version", utf8(cloudEnvironment().appVersion)},
        {"os", utf8(operatingSystemText())},
        {"macKey", utf8(macKey)},
        {"platform", "mac"},
    };
    request.body = compact(body);
    const QByteArray reply = co_await sendAPIRequest(std::move(request));
    const JsonReader r = JsonReader::parse(reply);
    co_return DeviceToken{r.string("token"), r.optString("device")};
}

QCoro::Task<SessionReply> refreshAccessSession(QString device, std::optional<QString> deviceToken,
                                               double clockOffsetMs)
{
    APIRequest request = makeAPIRequest("/api/app/session", "POST", deviceToken);
    request.setHeader("Content-Type", "application/json");
    const std::optional<qint64> ts =
        sessionTimestamp(double(QDateTime::currentMSecsSinceEpoch()), clockOffsetMs);
    if (!ts)
        throw APIError::server(tr("The service's clock is too far from this computer's."));
    // For device "d1" at 1700000000000 the signed text is "d1.1700000000000". The body must carry
    // the same `ts`, or the signature would not match the time stamp sent with it.
    const QString signedText = device + QLatin1Char('.') + QString::number(*ts);
    // Both load the key; a failure here reaches the caller and nothing is sent.
    const QString sig = signWithMacKey(signedText);
    const QString macKey = loadOrCreateMacKey().publicKeyText();
    request.body = compact({{"ts", *ts}, {"sig", utf8(sig)}, {"macKey", utf8(macKey)}});

    const APIReply reply = co_await sendUncheckedAPIRequest(std::move(request));
    // 0 stands for a missing status; it equals none of the codes tested below, so such a reply can
    // still end as a server error.
    const int status = reply.status.value_or(0);
    const std::optional<SessionBody> body = decodeSessionBody(reply.body);
    if (status == 200 && body && body->access)
        co_return SessionReply::granted(*body->access);
    // Tested whatever the status and ahead of the sign-out check, so a 400 or 401 that reports a
    // clock error with the service's time leads to a retry. Without that time, the same reply
    // signs the person out.
    if (body && body->error == QLatin1String("clock") && body->serverTime)
        co_return SessionReply::clockSkew(*body->serverTime);
    // A 400 signs out only when the service itself says so; a proxy's or a gateway's 400 says
    // nothing about the device token.
    if (status == 401 || (status == 400 && body && body->error))
        throw APIError::signedOut();
    if (status == 426)
        throw APIError::updateRequired();
    // Also reached by a 200 that brought no access token.
    throw APIError::server(genericServerText(status));
}

} // namespace parvel
