/*
 * Bridges the pixel renderer and Qt: page pixels become a QImage, at a free scale or a given
 * resolution, and user space maps onto the upright page box.
 */
#include "pdf/Render.h"

#include "pdf/Document.h"

#include <cmath>
#include <cstdlib>

namespace parvel::pdf {


QTransform userToBoxSpace(const Page& page, PageBox box)
{
    const QRectF r = box == PageBox::Media ? page.mediaBox() : page.cropBox();
    // Flip y about the box, then turn clockwise by the page's rotation and move the result
    // back to the origin.
    QTransform flip(1, 0, 0, -1, -r.left(), maxY(r));
    QTransform turn;
    turn.rotate(page.rotation());
    // At a rotation of 90, a 612 by 792 box lands on x from -792 to 0, so the final translation
    // adds 792 to x.
    const QRectF turned = turn.mapRect(QRectF(0, 0, r.width(), r.height()));
    return flip * turn * QTransform::fromTranslate(-turned.left(), -turned.top());
}

QImage render(const Page& page, const RenderOptions& options)
{
    PixelOptions plain;
    plain.scale = options.scale;
    plain.region = options.region;
    plain.box = options.box;
    plain.annotations = options.annotations;
    const QColor bg = options.background.toRgb();
    plain.background = {bg.redF(), bg.greenF(), bg.blueF(), bg.alphaF()};
    Pixels pixels = renderPixels(page, plain);
    // Read before release(), because the order in which a call's arguments are evaluated isn't
    // fixed.
    const int width = pixels.width();
    const int height = pixels.height();
    const int stride = pixels.bytesPerLine();
    return QImage(pixels.release(), width, height, stride, QImage::Format_RGBA8888_Premultiplied,
                  [](void* bits) { std::free(bits); }, nullptr);
}

QImage renderAtDpi(const Page& page, double dpi)
{
    RenderOptions options;
    // User space has 72 points to the inch, so 144 dpi gives a scale of 2.
    options.scale = dpi / 72.0;
    QImage image = render(page, options);
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    // The default background is opaque white, so dropping alpha loses nothing.
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace parvel::pdf
