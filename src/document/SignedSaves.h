#pragma once

#include "document/PDFFile.h"

#include <QByteArray>

namespace parvel {

// A signed document is saved by appending its changes to the bytes it was read from (see
// PDFFile::save), so that each signature stays valid for the revision it signed.

// Whether the document may be saved over its own file: an unsigned document, a signed one whose
// changes can be appended to its file, or a redacted one, which is written whole anyway.
bool canSaveInPlace(const PDFFile& file);

// Whether the next save writes a signed document whole, so that its signatures are no longer
// valid: after a redaction, because an update appended to the signed bytes would leave what was
// redacted readable in the revision before it. The person is asked first.
bool saveBreaksSignatures(const PDFFile& file);

// Whether a certificate signature added now goes onto the document written whole, so that the
// signatures it already carries are no longer valid in the signed copy: after a redaction, or
// when its file can't take an update. The signing sheet says so before anything is written.
bool signingBreaksSignatures(const PDFFile& file);

// What a certificate signature is added to: the bytes the document was read from with its
// unsaved changes appended as an update, so that earlier signatures stay valid; a new document,
// one that can't take an update, or a redacted one, written whole. Throws DocumentError.
QByteArray bytesToSign(const PDFFile& file);

} // namespace parvel
