#pragma once

#include "cloud/CloudModels.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace parvel {

// The reply of the token exchange: the long-lived device token and this computer's id.
struct DeviceToken {
    QString token;
    std::optional<QString> device;
};

// What the session request came to: an access token, or the service's clock to retry with.
struct SessionReply {
    enum class Kind { granted, clockSkew };
    Kind kind = Kind::granted;
    QString accessToken;     // granted
    double serverTimeMs = 0; // clockSkew: the service's clock, ms since 1970

    static SessionReply granted(QString token) { return {Kind::granted, std::move(token), 0}; }
    static SessionReply clockSkew(double serverTimeMs)
    {
        return {Kind::clockSkew, {}, serverTimeMs};
    }
};

// The signed-in account. Throws APIError, or CloudDecodingError for a reply of the wrong shape.
QCoro::Task<Me> fetchMe(std::optional<QString> token);

// Trades the browser's sign-in code and the PKCE verifier for the device token, registering this
// computer's name, system and public key.
QCoro::Task<DeviceToken> signInExchange(QString code, QString verifier,
                                        std::optional<QString> token);

// A short-lived access token for a time stamp signed with this computer's key. The clock offset
// (ms) is 0 on a first attempt.
QCoro::Task<SessionReply> refreshAccessSession(QString device, std::optional<QString> deviceToken,
                                               double clockOffsetMs);

// The time stamp sent with a session request: now plus the offset, rounded half away from zero.
// Nothing when the sum is not a finite number that fits 64 bits.
std::optional<qint64> sessionTimestamp(double nowMs, double clockOffsetMs);

// How this computer introduces itself: its host name ("computer" when it has none), and the
// system's name and version.
QString deviceName();
QString operatingSystemText();

} // namespace parvel
