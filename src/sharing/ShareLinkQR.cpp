#include "sharing/ShareLinks.h"

#include "platform/QrCode.h"

namespace parvel::ShareLinks {

QImage qrImage(const QString& text)
{
    // One module of white around the code; the card it is drawn on adds the rest of the quiet
    // zone.
    QImage image = qrCodeImage(text, 10, 1);
    if (!image.isNull())
        image.setDevicePixelRatio(2.0);
    return image;
}

} // namespace parvel::ShareLinks
