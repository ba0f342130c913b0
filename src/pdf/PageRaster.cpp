/*
 * Turns one PDF page into an upright image at a given scale. The box, rotation and scale first
 * become an affine map, and MuPDF then draws the page's contents through it into an RGB pixmap
 * while the document's mutex is held. The pixels are copied into a QImage of their own, so the
 * result outlives the pixmap.
 */
#include "pdf/PageRaster.h"

#include "pdf/Internal.h"
#include "pdf/RenderGuard.h"

#include <QCoreApplication>

#include <cstring>

namespace parvel::pdf {

using detail::Lock;

// Rotation is brought into 0..359 first, so -90 is handled as 270; a value that is no multiple of
// 90 is drawn as 0. With box (0, 0, 200, 100), rotation 90 and scale 2, (0, 0) maps to (0, 0) and
// (200, 100) to (200, 400): width and height trade places.
QTransform uprightRasterTransform(const QRectF& box, int rotation, double s)
{
    const double minX = box.x(), minY = box.y();
    const double maxX = box.x() + box.width(), maxY = box.y() + box.height();
    // Unrotated device space is (x - minX, maxY - y); turning it clockwise by the page's rotation
    // keeps the result in the positive quadrant.
    switch (((rotation % 360) + 360) % 360) {
    case 90:
        return QTransform(0, s, s, 0, -s * minY, -s * minX);
    case 180:
        return QTransform(-s, 0, 0, s, s * maxX, -s * minY);
    case 270:
        return QTransform(0, -s, -s, 0, s * maxY, s * maxX);
    default:
        return QTransform(s, 0, 0, -s, -s * minX, s * maxY);
    }
}

QImage renderUpright(const Page& page, double scale, QSize pixels)
{
    if (!page || pixels.isEmpty())
        throw Error(QCoreApplication::translate("PageRaster", "The page could not be drawn."));
    const auto& ref = *page.ref();
    // Taken before the index is read, so that the index still names this page when it is loaded
    // below.
    Lock lock(ref.doc->mutex);
    const int index = page.index();
    if (index < 0)
        throw Error(QCoreApplication::translate("PageRaster", "The page is no longer in its document."));

    const QTransform t = uprightRasterTransform(page.mediaBox(), page.rotation(), scale);
    fz_matrix ctm = {float(t.m11()), float(t.m12()), float(t.m21()), float(t.m22()), float(t.dx()),
                           float(t.dy())};
    const int w = pixels.width(), h = pixels.height();

    fz_context* c = ctx();
    fz_page* fzPage = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    // MuPDF leaves fz_try by longjmp; without fz_var, values set inside the block could be lost to
    // the cleanup.
    fz_var(fzPage);
    fz_var(pix);
    fz_var(dev);
    fz_var(ctm);
    detail::RenderGuard guard;
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        fzPage = reinterpret_cast<fz_page*>(pdf_load_page(c, ref.doc->doc, index));
        // Running the page applies its own user-to-device transform first; undo it.
        fz_rect bounds;
        fz_matrix pageCtm;
        pdf_page_transform(c, reinterpret_cast<pdf_page*>(fzPage), &bounds, &pageCtm);
        // fz_concat applies its left matrix first: page transform, its inverse, then ours.
        ctm = fz_concat(fz_invert_matrix(pageCtm), ctm);
        pix = fz_new_pixmap(c, fz_device_rgb(c), w, h, nullptr, 0);
        fz_clear_pixmap_with_value(c, pix, 255);
        dev = fz_new_draw_device(c, fz_identity, pix);
        fz_run_page_contents(c, fzPage, dev, ctm, cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_page(c, fzPage);
    }
    fz_catch(c)
    {
        fz_drop_pixmap(c, pix);
        guard.check();
        rethrow(c);
    }
    // A cookie's abort ends a run without an exception, so a page cut short arrives here, not in
    // fz_catch.
    if (guard.limitReached()) {
        fz_drop_pixmap(c, pix);
        guard.check();
    }

    QImage image(w, h, QImage::Format_RGBX8888);
    if (image.isNull()) {
        fz_drop_pixmap(c, pix);
        throw Error(QCoreApplication::translate("PageRaster", "There is not enough memory to draw the page."));
    }
    const unsigned char* src = fz_pixmap_samples(c, pix);
    const ptrdiff_t stride = fz_pixmap_stride(c, pix);
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = src + y * stride;
        uchar* out = image.scanLine(y);
        // Three bytes become four: pixel 2 is read from bytes 6 to 8 and written to 8 to 11.
        for (int x = 0; x < w; ++x) {
            out[4 * x] = in[3 * x];
            out[4 * x + 1] = in[3 * x + 1];
            out[4 * x + 2] = in[3 * x + 2];
            out[4 * x + 3] = 255;
        }
    }
    fz_drop_pixmap(c, pix);
    return image;
}

} // namespace parvel::pdf
