#pragma once

#include "platform/Failure.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parvel {

// A failure of the cloud client. Its message is what a person reads: the service's or the
// raiser's own text where there is one, else a fixed sentence in the person's language.
class APIError : public Failure {
public:
    enum class Kind { tool, badFiles, server, failed, signedOut, offline, updateRequired };

    // A tool's own error code and message (raised by the tool engine and the job runner).
    static APIError tool(const QString& code, const QString& message);
    static APIError badFiles(const QString& text);
    static APIError server(const QString& text);
    // A failure the raiser describes (the job runner).
    static APIError failed(const QString& text);
    static APIError signedOut();
    static APIError offline();
    static APIError updateRequired();

    Kind kind() const { return m_kind; }
    // The tool's code for `tool`, empty otherwise.
    const QString& code() const { return m_code; }
    // The text carried by `tool`, `badFiles`, `server` and `failed`, empty otherwise.
    const QString& text() const { return m_text; }

    // Same kind and equal payloads.
    bool operator==(const APIError& other) const
    {
        return m_kind == other.m_kind && m_code == other.m_code && m_text == other.m_text;
    }

private:
    APIError(Kind kind, QString code, QString text);

    Kind m_kind;
    QString m_code;
    QString m_text;
};

QString apiErrorMessage(const APIError& error);

// "Something went wrong on our side (502). Try again in a minute."
QString genericServerText(int status);

// The JSON body the service sends with an unsuccessful status.
struct APIErrorBody {
    QString error;
    std::optional<QString> message;

    bool operator==(const APIErrorBody&) const = default;

    // Nothing when the bytes are not JSON or carry no text "error".
    static std::optional<APIErrorBody> decode(const QByteArray& bytes);
    QByteArray encode() const;
};

} // namespace parvel
