#pragma once

#include <QString>

#include <exception>
#include <string>

namespace parvel {

// The base of every error the program throws for a person to read: the message is a short
// sentence that says what failed (and, where it helps, what to do next).
class Failure : public std::exception {
public:
    explicit Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// What went wrong, for a message line: a Failure's own message, else the error's text.
inline QString describe(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const Failure*>(&error))
        return failure->message();
    return QString::fromUtf8(error.what());
}

} // namespace parvel
