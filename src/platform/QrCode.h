#pragma once

#include <QImage>
#include <QString>

namespace parvel {

// `text` (its UTF-8 bytes, as they are) as a QR code at error correction level M: black modules
// of `modulePixels` square pixels on white, with `margin` white modules all round. The QR
// library is opened the first time a code is drawn, never at start. Null when the text is empty,
// too long for a code, or the library is missing.
QImage qrCodeImage(const QString& text, int modulePixels, int margin);

} // namespace parvel
