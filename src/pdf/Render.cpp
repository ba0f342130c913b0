#include "pdf/Render.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"

#include <cmath>

namespace parvel::pdf {

using detail::Lock;

QTransform userToBoxSpace(const Page& page, PageBox box)
{
    const QRectF r = box == PageBox::Media ? page.mediaBox() : page.cropBox();
    // Flip y about the box, then turn clockwise by the page's rotation and move the result
    // back to the origin.
    QTransform flip(1, 0, 0, -1, -r.left(), maxY(r));
    QTransform turn;
    turn.rotate(page.rotation());
    const QRectF turned = turn.mapRect(QRectF(0, 0, r.width(), r.height()));
    return flip * turn * QTransform::fromTranslate(-turned.left(), -turned.top());
}

QImage render(const Page& page, const RenderOptions& options)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to draw."));
    if (!(options.scale > 0) || options.scale > 64)
        throw Error(QStringLiteral("A page can't be drawn at that size."));
    const auto& ref = *page.ref();
    Lock lock(ref.doc->mutex);
    const int index = page.index();
    if (index < 0)
        throw Error(Error::Kind::Stale, QStringLiteral("The page is no longer in its document."));

    const QTransform toBox = userToBoxSpace(page, options.box);
    const QRectF boxRect = options.box == PageBox::Media ? page.mediaBox() : page.cropBox();
    const QRectF region = options.region.value_or(boxRect);
    const QRectF device = toBox.mapRect(region);
    int width = std::max(1, int(std::ceil(device.width() * options.scale - 1e-3)));
    int height = std::max(1, int(std::ceil(device.height() * options.scale - 1e-3)));
    fz_var(width);
    fz_var(height);
    if (double(width) * height > 400e6)
        throw Error(QStringLiteral("The page is too large to draw at this size."));
    // user → box space → scaled → shifted so the region's corner is the image's origin.
    const QTransform m = toBox * QTransform::fromScale(options.scale, options.scale) *
                         QTransform::fromTranslate(-device.left() * options.scale,
                                                   -device.top() * options.scale);
    // MuPDF runs page contents in its own space (the crop box's rotated, y-down space), so the
    // matrix handed to it starts there: undo the page's own transform first.
    const QTransform pageToUser = page.userToDevice().inverted();
    const QTransform full = pageToUser * m;
    const fz_matrix ctm{float(full.m11()), float(full.m12()), float(full.m21()),
                        float(full.m22()), float(full.dx()),  float(full.dy())};

    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    const QColor bg = options.background;
    image.fill(QColor::fromRgbF(bg.redF() * bg.alphaF(), bg.greenF() * bg.alphaF(),
                                bg.blueF() * bg.alphaF(), bg.alphaF()));

    fz_context* c = ctx();
    fz_page* fzpage = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_var(fzpage);
    fz_var(pix);
    fz_var(dev);
    const bool annots = options.annotations;
    fz_try(c)
    {
        fzpage = fz_load_page(c, &ref.doc->doc->super, index);
        // Draw straight into the image's memory.
        pix = fz_new_pixmap_with_data(c, fz_device_rgb(c), width, height, nullptr, 1,
                                      static_cast<int>(image.bytesPerLine()), image.bits());
        dev = fz_new_draw_device(c, fz_identity, pix);
        if (annots)
            fz_run_page(c, fzpage, dev, ctm, nullptr);
        else
            fz_run_page_contents(c, fzpage, dev, ctm, nullptr);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_pixmap(c, pix);
        fz_drop_page(c, fzpage);
    }
    fz_catch(c)
    {
        rethrow(c, "The page couldn't be drawn");
    }
    return image;
}

QImage renderAtDpi(const Page& page, double dpi)
{
    RenderOptions options;
    options.scale = dpi / 72.0;
    QImage image = render(page, options);
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace parvel::pdf
