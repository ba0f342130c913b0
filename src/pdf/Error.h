#pragma once

#include "platform/Failure.h"

namespace parvel::pdf {

// A failure of the PDF layer. `kind` lets callers tell a password prompt from a broken file.
class Error : public Failure {
public:
    enum class Kind { Generic, NotAPDF, Damaged, NeedsPassword, WrongPassword, Io, Stale };

    Error(Kind kind, QString message) : Failure(std::move(message)), m_kind(kind) {}
    explicit Error(QString message) : Error(Kind::Generic, std::move(message)) {}

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace parvel::pdf
