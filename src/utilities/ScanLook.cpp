/*
 * Turns the pages of a document into JPEG pictures that look scanned and gathers them in a new
 * PDF. makeScannedPDF hands pages to worker threads one at a time and awaits each, which keeps
 * them in order. On the worker, renderScanned draws the page, turns it, blurs it, colours it on
 * white paper, then adds noise and a black ring, each step working on the last one's result. A
 * page that fails is left out; no PDF is returned when it can't be begun or finished.
 */
#include "utilities/ScanLook.h"

#include "pdf/Error.h"
#include "pdf/JpegPages.h"
#include "pdf/Render.h"
#include "utilities/NoiseTexture.h"

#include <QBuffer>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace parvel {
namespace {

// Past this a page is drawn at a lower scale (4 bytes a pixel: about 256 MB for the picture).
constexpr double kMaxPixels = 64e6;

// Rounds halves away from zero, as the picture's size in pixels is worked out.
int roundedPixels(double value)
{
    return int(std::lround(value));
}

// A colour step: each channel becomes row · (r, g, b) + its bias.
struct ColorMatrix {
    // The defaults change nothing, so a step that sets only its rows keeps a bias of zero.
    std::array<std::array<double, 3>, 3> rows{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::array<double, 3> bias{0, 0, 0};

    // This step applied after `first`.
    ColorMatrix after(const ColorMatrix& first) const
    {
        // The product of the rows, with the first bias carried through this step's rows. A factor
        // of 2 with bias 0.1, followed by a factor of 3 with bias 0.2, gives a factor of 6 and a
        // bias of 3 · 0.1 + 0.2 = 0.5.
        ColorMatrix out;
        for (size_t r = 0; r < 3; ++r) {
            double shifted = bias[r];
            for (size_t c = 0; c < 3; ++c) {
                double sum = 0;
                for (size_t k = 0; k < 3; ++k)
                    sum += rows[r][k] * first.rows[k][c];
                out.rows[r][c] = sum;
                shifted += rows[r][c] * first.bias[c];
            }
            out.bias[r] = shifted;
        }
        return out;
    }
};

ColorMatrix scaleMatrix(double factor, double bias = 0)
{
    ColorMatrix m;
    m.rows = {{{factor, 0, 0}, {0, factor, 0}, {0, 0, factor}}};
    m.bias = {bias, bias, bias};
    return m;
}

// The grey, brightness, yellowish and contrast steps, in that order, as one matrix: the steps
// are affine and nothing is clamped between them.
std::optional<ColorMatrix> colorSteps(const ScanSettings& s)
{
    // Stays empty when every setting is neutral, and colorOnPaper then skips the matrix work.
    std::optional<ColorMatrix> all;
    const auto then = [&all](const ColorMatrix& step) { all = all ? step.after(*all) : step; };
    if (s.gray) {
        ColorMatrix grey;
        // Each row's weights add up to 1, so white stays white and black stays black.
        grey.rows = {{{0.2126, 0.7152, 0.0722}, {0.2126, 0.7152, 0.0722}, {0.2126, 0.7152, 0.0722}}};
        then(grey);
    }
    if (s.brightness != 1)
        then(scaleMatrix(s.brightness));
    if (s.yellowish > 0) {
        // The share of the original colour that is kept: at a yellowish of 1 or more it is 0 and
        // the sepia is full; near 0 the matrix is almost the identity. At 0.5 the first row is
        // 0.6965, 0.3845, 0.0945.
        const double a = 1 - std::min(s.yellowish, 1.0);
        ColorMatrix sepia;
        sepia.rows = {{{0.393 + 0.607 * a, 0.769 - 0.769 * a, 0.189 - 0.189 * a},
                       {0.349 - 0.349 * a, 0.686 + 0.314 * a, 0.168 - 0.168 * a},
                       {0.272 - 0.272 * a, 0.534 - 0.534 * a, 0.131 + 0.869 * a}}};
        then(sepia);
    }
    // The bias keeps mid-grey fixed. A contrast of 1.2 gives a bias of -0.1, so 0.5 stays 0.5
    // while 0.8 becomes 0.86.
    if (s.contrast != 1)
        then(scaleMatrix(s.contrast, 0.5 - 0.5 * s.contrast));
    return all;
}

// The page turned about its centre by `degrees` clockwise, sampled bilinearly; what the turn
// uncovers is transparent. Premultiplied RGBA in and out.
QImage turned(const QImage& source, double degrees)
{
    const int w = source.width(), h = source.height();
    QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
    out.fill(Qt::transparent);
    const double theta = degrees * M_PI / 180.0;
    const double cosT = std::cos(theta), sinT = std::sin(theta);
    const double cx = w / 2.0, cy = h / 2.0;
    const uchar* src = source.constBits();
    const qsizetype srcStride = source.bytesPerLine();
    // Outside the picture every channel reads 0, alpha included. As the colours are premultiplied,
    // blending with such a texel fades an edge without darkening its colour.
    const auto texel = [&](int x, int y, int channel) -> double {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0;
        return src[y * srcStride + x * 4 + channel];
    };
    for (int y = 0; y < h; ++y) {
        uchar* row = out.scanLine(y);
        const double dy = y + 0.5 - cy;
        for (int x = 0; x < w; ++x) {
            // Adding 0.5 takes the pixel's centre, and the 0.5 subtracted below goes back to an
            // index: with no turn, sx is exactly x.
            const double dx = x + 0.5 - cx;
            // On screen (y down) a clockwise turn; each output pixel reads where it came from.
            const double sx = cx + dx * cosT + dy * sinT - 0.5;
            const double sy = cy - dx * sinT + dy * cosT - 0.5;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            // An index of -1 is let through because its right or lower neighbour, at 0, can still
            // contribute. Further out all four texels are outside, and the pixel keeps its
            // transparent fill.
            if (x0 < -1 || y0 < -1 || x0 >= w || y0 >= h)
                continue;
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 4; ++c) {
                const double top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
                const double bottom = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
                row[x * 4 + c] = uchar(std::clamp(std::lround(top * (1 - fy) + bottom * fy), 0L, 255L));
            }
        }
    }
    return out;
}

// A Gaussian blur of `sigma` pixels, in two passes; beyond the edges is transparent.
void blur(QImage& image, double sigma)
{
    // Three sigmas each way hold nearly all of the curve: a sigma of 0.5 gives a radius of 2 and 5
    // weights. The sigma must be above zero, since it is a divisor below; renderScanned sees to
    // that.
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<double> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
    // The weights are made to add up to 1, so that an evenly coloured area keeps its value.
    for (double& k : kernel)
        k /= sum;
    const int w = image.width(), h = image.height();
    // Each pass gathers a whole row or column here before writing it back, as the image is both
    // source and target: writing at once would feed blurred pixels into their neighbours' sums.
    // The longer side sets the size so that both passes fit.
    std::vector<float> line(size_t(std::max(w, h)) * 4);
    // Rows.
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                double acc = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int xx = x + k;
                    // Samples beyond the edge are skipped and the weights are not scaled up to
                    // make up for them. Alpha therefore drops along the edges, and colorOnPaper
                    // later fills in white.
                    if (xx >= 0 && xx < w)
                        acc += kernel[size_t(k + radius)] * row[xx * 4 + c];
                }
                line[size_t(x) * 4 + c] = float(acc);
            }
        }
        for (int i = 0; i < w * 4; ++i)
            row[i] = uchar(std::clamp(std::lround(line[size_t(i)]), 0L, 255L));
    }
    // Columns.
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            for (int c = 0; c < 4; ++c) {
                double acc = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int yy = y + k;
                    if (yy >= 0 && yy < h)
                        acc += kernel[size_t(k + radius)] * bits[yy * stride + x * 4 + c];
                }
                line[size_t(y) * 4 + c] = float(acc);
            }
        }
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 4; ++c)
                bits[y * stride + x * 4 + c] =
                    uchar(std::clamp(std::lround(line[size_t(y) * 4 + c]), 0L, 255L));
    }
}

// The colour steps on the unpremultiplied colours, then the page laid on white paper: what the
// turn uncovered (and the blur thinned) becomes white. The result is opaque.
void colorOnPaper(QImage& image, const std::optional<ColorMatrix>& steps)
{
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            uchar* p = row + x * 4;
            const double a = p[3] / 255.0;
            // Fully transparent pixels become paper at once; the division by alpha below would be
            // by zero.
            if (a <= 0) {
                p[0] = p[1] = p[2] = p[3] = 255;
                continue;
            }
            // The steps have biases, so they need the true colours: on premultiplied values a bias
            // would weigh more the thinner the pixel is.
            std::array<double, 3> c{p[0] / 255.0 / a, p[1] / 255.0 / a, p[2] / 255.0 / a};
            if (steps) {
                std::array<double, 3> m{};
                for (size_t r = 0; r < 3; ++r)
                    m[r] = steps->rows[r][0] * c[0] + steps->rows[r][1] * c[1] +
                           steps->rows[r][2] * c[2] + steps->bias[r];
                c = m;
            }
            for (int r = 0; r < 3; ++r) {
                // The first clamp after the colour steps, then the blend with white. A colour of
                // 0.2 at alpha 0.5 gives 0.1 + 0.5 = 0.6, stored as 153.
                const double over = std::clamp(c[size_t(r)], 0.0, 1.0) * a + (1 - a);
                p[r] = uchar(std::clamp(std::lround(over * 255), 0L, 255L));
            }
            p[3] = 255;
        }
    }
}

// Draws a frame one pixel wide along the picture's edges. It needs at least one pixel each way,
// which renderScanned has checked by then.
void blackRing(QImage& image)
{
    const int w = image.width(), h = image.height();
    const auto black = [&image](int x, int y) {
        uchar* p = image.scanLine(y) + x * 4;
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
    };
    for (int x = 0; x < w; ++x) {
        black(x, 0);
        black(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        black(0, y);
        black(w - 1, y);
    }
}

// The page as shown, in points: its crop box, turned by its rotation.
QSizeF shownSize(const pdf::Page& page)
{
    const QRectF crop = page.cropBox();
    // A quarter turn either way swaps the sides: a crop box of 612 by 792 turned by 90 is shown as
    // 792 by 612.
    return page.rotation() % 180 ? QSizeF(crop.height(), crop.width()) : crop.size();
}

// An empty jpeg marks a page that couldn't be made; the size in points counts only beside a
// picture.
struct ScannedPage {
    QByteArray jpeg;
    QSizeF points;
};

ScannedPage scanPage(const pdf::Document& document, int index, const ScanSettings& settings,
                     const QImage& noise)
{
    ScannedPage out;
    try {
        const pdf::Page page = document.page(index);
        const QImage picture = renderScanned(page, settings, index, noise);
        if (picture.isNull())
            return out;
        QBuffer buffer(&out.jpeg);
        buffer.open(QIODevice::WriteOnly);
        // A grey page is stored as a grey JPEG: a third of the samples, the same look.
        const QImage::Format format =
            picture.allGray() ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
        // Neither format has an alpha channel. Nothing is lost by that, as renderScanned returns
        // an opaque picture.
        if (!picture.convertToFormat(format).save(&buffer, "JPEG", 92))
            out.jpeg.clear();
        out.points = shownSize(page);
    } catch (const pdf::Error&) {
        // The error may come from shownSize, after the picture was already encoded, so the bytes
        // are cleared here too.
        out.jpeg.clear();
    }
    return out;
}

} // namespace

double scanUnitValue(int pageIndex)
{
    // The value depends on the index alone, so a page tilts the same way each time it is rendered.
    // Unsigned arithmetic is used because the products are meant to wrap around.
    std::uint64_t z = std::uint64_t(std::int64_t(pageIndex)) * 7919u + 17u;
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    // The shift leaves 53 bits, as many as a double holds exactly, so the result is at least 0 and
    // stays below 1.
    return double(z >> 11) * 0x1.0p-53;
}

double scanTurnDegrees(const ScanSettings& settings, int pageIndex)
{
    // The variation is added on top of the base angle, not spread around it: a rotate of 0.5 with
    // a rotateVar of 1 gives from 0.5 up to just under 1.5 degrees.
    return settings.rotate + scanUnitValue(pageIndex) * settings.rotateVar;
}

double scanRasterScale(QSizeF points, double scale)
{
    const double pixels = points.width() * scale * points.height() * scale;
    if (pixels <= kMaxPixels)
        return scale;
    // The scale acts on both sides, hence the square root. A page of 1000 by 1000 points at scale
    // 16 would take 256 million pixels, four times the limit, so the scale is halved to 8.
    return scale * std::sqrt(kMaxPixels / pixels);
}

QImage renderScanned(const pdf::Page& page, const ScanSettings& settings, int pageIndex,
                     const QImage& noise)
{
    QSizeF points;
    try {
        points = shownSize(page);
    } catch (const pdf::Error&) {
        return {};
    }
    const double scale = scanRasterScale(points, settings.scale);
    const int w = roundedPixels(points.width() * scale);
    const int h = roundedPixels(points.height() * scale);
    if (w <= 0 || h <= 0)
        return {};

    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    // QImage is null when its memory can't be had.
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    try {
        pdf::RenderOptions options;
        options.scale = scale;
        const QImage drawn = pdf::render(page, options);
        QPainter painter(&image);
        // Source mode copies the drawn pixels, alpha included, instead of blending them. The white
        // fill remains wherever the drawn picture doesn't reach, as when its size was rounded
        // differently.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, drawn);
    } catch (const pdf::Error&) {
        return {};
    }

    const double turn = scanTurnDegrees(settings, pageIndex);
    if (turn != 0)
        image = turned(image, turn);
    if (settings.blur > 0)
        blur(image, settings.blur);
    // Runs even when there are no colour steps, because it also fills what the turn and the blur
    // left transparent.
    colorOnPaper(image, colorSteps(settings));
    if (!noise.isNull()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // One noise picture is stretched to the page's size, whatever its shape. It goes on after
        // the colour steps, so they don't tint it.
        painter.drawImage(QRect(0, 0, w, h), noise);
    }
    // Comes last so that the ring stays straight, sharp and fully black.
    if (settings.border)
        blackRing(image);
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// The arguments are taken by value because the coroutine outlives the call that starts it:
// references could dangle after the first co_await.
QCoro::Task<std::optional<QByteArray>> makeScannedPDF(pdf::Document document, ScanSettings settings,
                                                      std::function<void(double)> progress)
{
    std::optional<pdf::JpegPages> pages;
    try {
        pages.emplace();
    } catch (const pdf::Error&) {
        co_return std::nullopt;
    }
    // One noise picture serves every page.
    const double strength = settings.noise;
    // Each wait is on a named future: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<QImage> drawing =
        QtConcurrent::run([strength] { return NoiseTexture::shared().image(strength); });
    const QImage noise = co_await drawing;
    int count = 0;
    try {
        count = document.pageCount();
    } catch (const pdf::Error&) {
        // A document whose pages can't be counted is treated as having none, and finish decides
        // what comes of that.
        count = 0;
    }
    for (int i = 0; i < count; ++i) {
        // The job copies what it needs, so the worker thread uses no variables of the coroutine.
        QFuture<ScannedPage> job = QtConcurrent::run(
            [document, i, settings, noise] { return scanPage(document, i, settings, noise); });
        const ScannedPage scanned = co_await job;
        if (scanned.jpeg.isEmpty() || !pages->addPage(scanned.jpeg, scanned.points))
            continue;
        // The fraction follows the page's place in the document, not the number of pages added:
        // after the third of four it is 0.75, even if an earlier one was left out.
        if (progress)
            progress(double(i + 1) / count);
    }
    try {
        co_return pages->finish();
    } catch (const pdf::Error&) {
        co_return std::nullopt;
    }
}

} // namespace parvel
