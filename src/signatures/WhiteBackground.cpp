/*
 * Fades near-white pixels one by one, with the alpha rule kept in a function of its own that needs
 * no image.
 */
#include "signatures/WhiteBackground.h"

namespace parvel {

int whiteBackgroundAlpha(int sum)
{
    // A sum of 602 is kept; 603 averages 201 and gets 54 * 255 / 55 = 250, and 765 gets 0.
    if (sum <= 602)
        return -1;
    const int average = sum / 3;
    return (255 - average) * 255 / 55;
}

QImage removeWhiteBackground(const QImage& picture)
{
    if (picture.isNull())
        return picture;
    // Premultiplied RGBA bytes, as the picture draws on a transparent canvas.
    QImage pixels = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull())
        return picture;
    for (int y = 0; y < pixels.height(); ++y) {
        uchar* row = pixels.scanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            uchar* p = row + 4 * x;
            const int a = whiteBackgroundAlpha(p[0] + p[1] + p[2]);
            if (a < 0)
                continue;
            // Rounding down keeps each colour at or below the new alpha, as premultiplied pixels
            // require.
            p[0] = uchar(p[0] * a / 255);
            p[1] = uchar(p[1] * a / 255);
            p[2] = uchar(p[2] * a / 255);
            p[3] = uchar(a);
        }
    }
    pixels.setDevicePixelRatio(picture.devicePixelRatio());
    return pixels;
}

} // namespace parvel
