#include "sharing/ShareLinks.h"

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace parvel::ShareLinks {

QImage qrImage(const QString& text)
{
    constexpr int kModulePixels = 10;
    // One module of white around the code; the card it is drawn on adds the rest of the quiet
    // zone.
    constexpr int kMargin = 1;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return {};
    // Eight-bit mode takes the bytes as they are, whatever the text holds.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                          0, QR_ECLEVEL_M),
        QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int modules = code->width + 2 * kMargin;
    QImage image(modules * kModulePixels, modules * kModulePixels, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of each module byte tells dark from light.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            const int left = (x + kMargin) * kModulePixels;
            const int top = (y + kMargin) * kModulePixels;
            for (int row = top; row < top + kModulePixels; ++row)
                std::memset(image.scanLine(row) + left, 0, kModulePixels);
        }
    }
    image.setDevicePixelRatio(2.0);
    return image;
}

} // namespace parvel::ShareLinks
