#pragma once

#include "pdf/TextEngineDocument.h"

#include <QByteArray>
#include <QDateTime>
#include <QRectF>
#include <QString>

#include <optional>

namespace parvel::pdf {

// What a file to be signed needs: the page the signature goes on, where it shows (none: an
// invisible signature) and the signer's details.
struct SignatureRequest {
    int page = 0;
    std::optional<QRectF> rect; // PDF user space, lower-left origin
    QString name;
    std::optional<QString> reason;
    std::optional<QString> location;
    QDateTime signingTime; // the signature dictionary's /M
};

// The room /Contents leaves for the signature, in bytes: twice as many hex zeros are written. A
// CMS with one 4096-bit RSA certificate needs under 3 KB.
constexpr int kSignatureRoom = 8192;

// The document with a signature field ready for a signer: the field (/FT /Sig) is a widget on
// the requested page and its value is a signature dictionary whose /ByteRange holds placeholder
// nines ("[0 9999999999 9999999999 9999999999]") and whose /Contents is a hex string of zeros.
// Both are the last of their kind in the file, as the signer looks for them from the end.
//
// The field is appended as an incremental update when the document can take one, so signatures
// already in the file keep covering the bytes they signed; otherwise the file is written anew.
// The engine's own document is not changed. Throws Error.
QByteArray prepareSignature(const TextEngineDocument& document, const SignatureRequest& request);

} // namespace parvel::pdf
