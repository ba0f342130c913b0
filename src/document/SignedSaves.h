#pragma once

#include "document/PDFFile.h"

#include <QByteArray>

namespace parvel {

// A signed document is saved by appending its changes to the bytes it was read from (see
// PDFFile::save), so that each signature stays valid for the revision it signed.

// Whether saving over the document's own file keeps what was signed intact: an unsigned
// document, or a signed one whose changes can be appended to its file.
bool canSaveInPlace(const PDFFile& file);

// What a certificate signature is added to: the bytes the document was read from with its
// unsaved changes appended as an update, so that earlier signatures stay valid; a new document,
// or one that can't take an update, written whole. Throws DocumentError.
QByteArray bytesToSign(const PDFFile& file);

} // namespace parvel
