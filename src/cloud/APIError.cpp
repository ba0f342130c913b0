/*
 * Builds the cloud client's failures and the text shown for them. The factories fix a kind with
 * its payload and go through the private constructor, which works out the message by way of
 * messageFor. apiErrorMessage runs the same mapping again later from the stored kind and text.
 * APIErrorBody reads and writes the service's JSON error body, from which the response check picks
 * one of these errors.
 */
#include "cloud/APIError.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/JsonReader.h"

#include <QCoreApplication>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("APIError", text);
}

QString messageFor(APIError::Kind kind, const QString& text)
{
    // There is no default case, so compilers that warn about unhandled enumerators can point at a
    // newly added kind. The return after the switch covers a value outside the enumeration.
    switch (kind) {
    case APIError::Kind::tool:
    case APIError::Kind::badFiles:
    case APIError::Kind::server:
    case APIError::Kind::failed:
        return text;
    case APIError::Kind::signedOut:
        return tr("Sign in to run tools.");
    case APIError::Kind::offline:
        return tr("No connection to %1. Check your internet and try again.")
            .arg(cloudEnvironment().builtInHost);
    case APIError::Kind::updateRequired:
        return tr("This version of Ambrel is too old to run tools. Update it to keep going.");
    }
    return text;
}

} // namespace

// The base is initialized before the members, so messageFor reads `text` before it is moved into
// m_text.
APIError::APIError(Kind kind, QString code, QString text)
    : Failure(messageFor(kind, text)), m_kind(kind), m_code(std::move(code)),
      m_text(std::move(text))
{
}

APIError APIError::tool(const QString& code, const QString& message)
{
    return APIError(Kind::tool, code, message);
}

APIError APIError::badFiles(const QString& text)
{
    return APIError(Kind::badFiles, {}, text);
}

APIError APIError::server(const QString& text)
{
    return APIError(Kind::server, {}, text);
}

APIError APIError::failed(const QString& text)
{
    return APIError(Kind::failed, {}, text);
}

APIError APIError::signedOut()
{
    return APIError(Kind::signedOut, {}, {});
}

APIError APIError::offline()
{
    return APIError(Kind::offline, {}, {});
}

APIError APIError::updateRequired()
{
    return APIError(Kind::updateRequired, {}, {});
}

QString apiErrorMessage(const APIError& error)
{
    // Looked up again so that the text follows the language in force when it is shown.
    return messageFor(error.kind(), error.text());
}

QString genericServerText(int status)
{
    return tr("Something went wrong on our side (%1). Try again in a minute.").arg(status);
}

// Only CloudDecodingError becomes an empty result; any other exception passes through to the
// caller.
std::optional<APIErrorBody> APIErrorBody::decode(const QByteArray& bytes)
{
    try {
        const JsonReader reader = JsonReader::parse(bytes);
        return APIErrorBody{reader.string("error"), reader.optString("message")};
    } catch (const CloudDecodingError&) {
        return std::nullopt;
    }
}

QByteArray APIErrorBody::encode() const
{
    // An absent message leaves its key out instead of writing null.
    nlohmann::json body = {{"error", error.toStdString()}};
    if (message)
        body["message"] = message->toStdString();
    return QByteArray::fromStdString(body.dump());
}

} // namespace parvel
