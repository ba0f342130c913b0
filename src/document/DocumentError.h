#pragma once

#include "platform/Failure.h"

namespace parvel {

// A failure of the document system: reading, saving or closing a document. The messages are
// the ones people know from other document-based programs.
class DocumentError : public Failure {
public:
    enum class Code {
        ReadCorruptFile,   // not a PDF, or damaged beyond repair
        ReadNoSuchFile,
        ReadNoPermission,
        ReadPasswordNeeded, // protected, and no (right) password was given
        WriteUnknown,       // the document's bytes could not be produced or written
        WriteNoPermission,
        AlreadyOpen,        // the target of a save or move is another open document
    };

    DocumentError(Code code, QString message) : Failure(std::move(message)), m_code(code) {}

    Code code() const { return m_code; }

private:
    Code m_code;
};

} // namespace parvel
