#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parvel::pdf {

// A signed PDF stays signed only while the bytes each signature covers stay as they are: its
// changes have to be appended to the file as an incremental update (a new cross-reference
// section after the old ones), never written as a new file.

// Whether the document holds a signed signature field.
bool hasSignatures(const Document& document);

// Whether the document's changes can be appended to the bytes it was opened from: it was read
// from a file or from bytes, and MuPDF didn't have to repair it to read it (a repaired file's
// objects no longer sit where its cross-reference table says).
bool canAppendUpdate(const Document& document);

// The bytes the document was opened from, then one incremental update holding every change made
// since; the bytes alone when nothing changed. Throws Error.
QByteArray writeUpdateToBytes(const Document& document);

// The same, written atomically to `path` (a temporary file beside it, then a rename). The file
// keeps the access rights of the one it replaces. Throws Error.
void writeUpdateToFile(const Document& document, const QString& path);

// `document` written after `base` as an incremental update; none when MuPDF can't append one.
std::optional<QByteArray> appendUpdate(const Document& document, const QByteArray& base);

} // namespace parvel::pdf
