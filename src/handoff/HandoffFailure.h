#pragma once

#include "platform/Failure.h"

#include <QString>

namespace parvel::Handoff {

// Why a transfer with the phone ended without its PDF. Every failure closes both streams.
class Failure : public parvel::Failure {
public:
    enum class Kind {
        streamFailed, // a stream's error, or the platform's instead of streams
        notParvel,    // wrong magic or version
        badName,      // name length outside 1 to 1,024, or not UTF-8
        tooLarge,     // byte count outside 1 to 1,000,000,000
        timedOut,     // a deadline passed
        closedEarly,  // a stream ended before its work was done
        noStreams,    // the platform gave no error but not both streams
        nothingToSend // the sender has no document bytes
    };

    static Failure streamFailed(const QString& text) { return Failure(Kind::streamFailed, text); }
    static Failure notParvel() { return Failure(Kind::notParvel); }
    static Failure badName() { return Failure(Kind::badName); }
    static Failure tooLarge() { return Failure(Kind::tooLarge); }
    static Failure timedOut() { return Failure(Kind::timedOut); }
    static Failure closedEarly() { return Failure(Kind::closedEarly); }
    static Failure noStreams() { return Failure(Kind::noStreams); }
    static Failure nothingToSend() { return Failure(Kind::nothingToSend); }

    Kind kind() const { return m_kind; }
    // The carried text of `streamFailed` (may be empty), else empty.
    const QString& text() const { return m_text; }

    // Two `streamFailed` are equal when their texts are.
    bool operator==(const Failure& other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text;
    }

    static QString messageFor(Kind kind, const QString& text = {});

private:
    explicit Failure(Kind kind, const QString& text = {})
        : parvel::Failure(messageFor(kind, text)), m_kind(kind), m_text(text)
    {
    }

    Kind m_kind;
    QString m_text;
};

} // namespace parvel::Handoff
