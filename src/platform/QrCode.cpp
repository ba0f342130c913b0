/*
 * Turns text into a QR image through a libqrencode opened at run time. The two functions found
 * there encode the bytes and free the result, and the dark modules are then painted over a white
 * image.
 */
#include "platform/QrCode.h"

#include "platform/LoadableModule.h"

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace parvel {
namespace {

struct QrLibrary {
    // Stays the first member: the pointers below are initialized from it, in declaration order.
    SystemLibrary library{"libqrencode.so.4"};
    decltype(&QRcode_encodeData) encodeData =
        library.function<decltype(QRcode_encodeData)>("QRcode_encodeData");
    decltype(&QRcode_free) free = library.function<decltype(QRcode_free)>("QRcode_free");
};

const QrLibrary* qrLibrary()
{
    // Built once, so a function not found on the first call stays missing until the program ends.
    static const QrLibrary qr;
    return qr.encodeData && qr.free ? &qr : nullptr;
}

} // namespace

QImage qrCodeImage(const QString& text, int modulePixels, int margin)
{
    const QByteArray bytes = text.toUtf8();
    const QrLibrary* qr = bytes.isEmpty() ? nullptr : qrLibrary();
    if (!qr)
        return {};
    // Eight-bit mode takes the bytes as they are, whatever the text holds.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        qr->encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                       0, QR_ECLEVEL_M),
        qr->free);
    if (!code || code->width <= 0)
        return {};
    // The margin counts on both sides: 21 modules with margin 4 make 29, at 3 pixels each an image
    // 87 pixels wide.
    const int modules = code->width + 2 * margin;
    QImage image(modules * modulePixels, modules * modulePixels, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of each module byte tells dark from light.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            const int left = (x + margin) * modulePixels;
            const int top = (y + margin) * modulePixels;
            // One byte is one pixel here, but rows are padded to four bytes (87 pixels take 88),
            // so each row's start comes from scanLine.
            for (int row = top; row < top + modulePixels; ++row)
                std::memset(image.scanLine(row) + left, 0, size_t(modulePixels));
        }
    }
    return image;
}

} // namespace parvel
