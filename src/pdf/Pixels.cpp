#include "pdf/Pixels.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"
#include "pdf/RenderGuard.h"

#include <algorithm>
#include <cmath>

namespace parvel::pdf {

using detail::Lock;

namespace {

// An affine map in doubles, laid out and applied like QTransform and fz_matrix (row vectors:
// x' = a x + c y + e, y' = b x + d y + f). Kept here so that drawing needs no GUI library.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // This map, then `then`.
    Affine operator*(const Affine& then) const
    {
        return {a * then.a + b * then.c,          a * then.b + b * then.d,
                c * then.a + d * then.c,          c * then.b + d * then.d,
                e * then.a + f * then.c + then.e, e * then.b + f * then.d + then.f};
    }

    Affine inverted() const
    {
        const double det = a * d - b * c;
        if (det == 0)
            return {};
        return {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
    }

    QRectF mapRect(const QRectF& r) const
    {
        const double xs[4] = {r.left(), r.right(), r.left(), r.right()};
        const double ys[4] = {r.top(), r.top(), r.bottom(), r.bottom()};
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (int i = 0; i < 4; ++i) {
            const double x = a * xs[i] + c * ys[i] + e;
            const double y = b * xs[i] + d * ys[i] + f;
            x0 = i ? std::min(x0, x) : x;
            x1 = i ? std::max(x1, x) : x;
            y0 = i ? std::min(y0, y) : y;
            y1 = i ? std::max(y1, y) : y;
        }
        return QRectF(QPointF(x0, y0), QPointF(x1, y1));
    }
};

// The map from PDF user space to the rotated, y-down space of `box` (one unit a point), the
// same as userToBoxSpace() in Render.h.
Affine userToBox(const QRectF& r, int rotation)
{
    // Flip y about the box, then turn clockwise by the page's rotation and move the result
    // back to the origin.
    const Affine flip{1, 0, 0, -1, -r.left(), maxY(r)};
    Affine turn;
    switch (rotation) {
    case 90: turn = {0, 1, -1, 0, 0, 0}; break;
    case 180: turn = {-1, 0, 0, -1, 0, 0}; break;
    case 270: turn = {0, -1, 1, 0, 0, 0}; break;
    default: break;
    }
    const QRectF turned = turn.mapRect(QRectF(0, 0, r.width(), r.height()));
    return flip * turn * Affine{1, 0, 0, 1, -turned.left(), -turned.top()};
}

void fill(Pixels& pixels, const std::array<double, 4>& rgba)
{
    const double alpha = std::clamp(rgba[3], 0.0, 1.0);
    unsigned char px[4];
    for (int i = 0; i < 4; ++i)
        px[i] = static_cast<unsigned char>(std::lround(std::clamp(i < 3 ? rgba[i] * alpha : alpha, 0.0, 1.0) * 255));
    unsigned char* bits = pixels.bits();
    const size_t count = size_t(pixels.bytesPerLine()) * size_t(pixels.height());
    if (px[0] == px[1] && px[1] == px[2] && px[2] == px[3]) {
        std::fill_n(bits, count, px[0]);
        return;
    }
    for (size_t i = 0; i < count; i += 4)
        std::copy_n(px, 4, bits + i);
}

} // namespace

Pixels renderPixels(const Page& page, const PixelOptions& options)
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

    const QRectF boxRect = options.box == PageBox::Media ? page.mediaBox() : page.cropBox();
    const Affine toBox = userToBox(boxRect, page.rotation());
    const QRectF region = options.region.value_or(boxRect);
    const QRectF device = toBox.mapRect(region);
    int width = std::max(1, int(std::ceil(device.width() * options.scale - 1e-3)));
    int height = std::max(1, int(std::ceil(device.height() * options.scale - 1e-3)));
    if (double(width) * height > 400e6)
        throw Error(QStringLiteral("The page is too large to draw at this size."));
    // user → box space → scaled → shifted so the region's corner is the pixels' origin.
    const double s = options.scale;
    const Affine m = toBox * Affine{s, 0, 0, s, -device.left() * s, -device.top() * s};
    // MuPDF runs page contents in its own space (the crop box's rotated, y-down space), so the
    // matrix handed to it starts there: undo the page's own transform first.
    const QTransform toDevice = page.userToDevice();
    const Affine pageToUser =
        Affine{toDevice.m11(), toDevice.m12(), toDevice.m21(), toDevice.m22(), toDevice.dx(), toDevice.dy()}
            .inverted();
    const Affine full = pageToUser * m;
    const fz_matrix ctm{float(full.a), float(full.b), float(full.c), float(full.d), float(full.e), float(full.f)};

    Pixels pixels(width, height);
    if (pixels.isNull())
        throw Error(QStringLiteral("There isn't enough memory to draw the page at this size."));
    fill(pixels, options.background);

    unsigned char* bits = pixels.bits();
    int stride = pixels.bytesPerLine();
    fz_var(width);
    fz_var(height);
    fz_var(bits);
    fz_var(stride);
    fz_context* c = ctx();
    fz_page* fzpage = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_var(fzpage);
    fz_var(pix);
    fz_var(dev);
    const bool annots = options.annotations;
    detail::RenderGuard guard;
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        fzpage = fz_load_page(c, &ref.doc->doc->super, index);
        // Draw straight into the pixels' memory.
        pix = fz_new_pixmap_with_data(c, fz_device_rgb(c), width, height, nullptr, 1, stride, bits);
        dev = fz_new_draw_device(c, fz_identity, pix);
        if (annots)
            fz_run_page(c, fzpage, dev, ctm, cookie);
        else
            fz_run_page_contents(c, fzpage, dev, ctm, cookie);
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
        guard.check();
        rethrow(c, "The page couldn't be drawn");
    }
    guard.check();
    return pixels;
}

} // namespace parvel::pdf
