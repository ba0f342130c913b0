#include "stamps/StampExtraction.h"

#include "document/PicturePages.h"
#include "pdf/Document.h"
#include "pdf/Render.h"
#include "stamps/Stamps.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace parvel {
namespace {

// The size `size` takes with its longer side at most `side`, truncated; itself when smaller.
QSize fitted(const QSize& size, int side)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= side)
        return size;
    const double f = double(side) / longer;
    return {int(size.width() * f), int(size.height() * f)};
}

QImage pdfSource(const QString& path, bool* opened)
{
    *opened = false;
    try {
        const pdf::Document document = pdf::Document::open(path);
        if (document.pageCount() < 1)
            return {};
        const pdf::Page page = document.page(0);
        *opened = true;
        const QRectF crop = page.cropBox();
        // A page without an area has nothing on it to lift.
        if (!(crop.width() > 0) || !(crop.height() > 0))
            return {};
        pdf::RenderOptions options;
        options.scale = stampPdfSide / std::max(crop.width(), crop.height());
        return pdf::render(page, options);
    } catch (...) {
        return {};
    }
}

QImage pictureSource(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Read the size first, so a large photo is decoded straight at the working size and never
    // whole (the reader's allocation limit still applies to what it decodes).
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty())
        reader.setScaledSize(fitted(size, stampWorkingSide));
    QImage image = reader.read();
    if (image.isNull()) {
        // HEIC and HEIF come through the program's own reader.
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == u"heic" || suffix == u"heif")
            image = readPicture(path);
    }
    if (!image.isNull()) {
        const QSize working = fitted(image.size(), stampWorkingSide);
        if (working != image.size())
            image = image.scaled(working, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

double luma(double r, double g, double b)
{
    return 0.3 * r + 0.59 * g + 0.11 * b;
}

struct Paper {
    double r = 255, g = 255, b = 255;
};

// The most common colour, to 4 bits a channel, over every second pixel of every second row.
Paper paperColor(const uchar* bits, qsizetype stride, int w, int h)
{
    struct Bin {
        std::int64_t count = 0, r = 0, g = 0, b = 0;
    };
    std::vector<Bin> bins(4096);
    for (int y = 0; y < h; y += 2) {
        const uchar* row = bits + stride * y;
        for (int x = 0; x < w; x += 2) {
            const uchar* px = row + 4 * x;
            Bin& bin = bins[size_t((px[0] / 16) * 256 + (px[1] / 16) * 16 + px[2] / 16)];
            ++bin.count;
            bin.r += px[0];
            bin.g += px[1];
            bin.b += px[2];
        }
    }
    // The first of the largest: on a tie the lower key wins.
    const Bin& best = *std::max_element(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) {
        return a.count < b.count;
    });
    const double n = best.count < 2 ? 1.0 : double(best.count);
    return {double(best.r) / n, double(best.g) / n, double(best.b) / n};
}

// Turns every pixel into the ink it holds: transparent where it is paper, the ink's colour with
// the paper taken out elsewhere, premultiplied.
void keepInk(uchar* bits, qsizetype stride, int w, int h, const Paper& paper, double sensitivity)
{
    const double low = 0.16 - 0.1 * sensitivity;
    const double ramp = (low + 0.22) - low;
    const double cut = luma(paper.r, paper.g, paper.b) - 6;
    const std::array<double, 3> p{paper.r, paper.g, paper.b};
    for (int y = 0; y < h; ++y) {
        uchar* row = bits + stride * y;
        for (int x = 0; x < w; ++x) {
            uchar* px = row + 4 * x;
            if (luma(px[0], px[1], px[2]) > cut) {
                px[0] = px[1] = px[2] = px[3] = 0;
                continue;
            }
            const double dr = p[0] - px[0], dg = p[1] - px[1], db = p[2] - px[2];
            const double d = std::sqrt(dr * dr + dg * dg + db * db) / 441.66;
            const double t = std::clamp((d - low) / ramp, 0.0, 1.0);
            const double a = t * t * (3 - 2 * t);
            for (int k = 0; k < 3; ++k) {
                const double c =
                    a > 0.01 ? std::clamp(p[size_t(k)] - (p[size_t(k)] - px[k]) / std::max(a, 0.35),
                                          0.0, 255.0)
                             : 0.0;
                px[k] = uchar(c * a);
            }
            px[3] = uchar(a * 255);
        }
    }
}

// Erases every region of alpha 21 or more joined to the edge, with an explicit stack and one
// visited byte per pixel (the regions can hold millions of pixels).
void eraseEdgeInk(uchar* bits, qsizetype stride, int w, int h)
{
    std::vector<std::uint8_t> visited(size_t(w) * size_t(h), 0);
    std::vector<std::int32_t> stack;
    stack.reserve(size_t(2 * (w + h)));
    for (int x = 0; x < w; ++x) {
        stack.push_back(x);
        stack.push_back((h - 1) * w + x);
    }
    for (int y = 0; y < h; ++y) {
        stack.push_back(y * w);
        stack.push_back(y * w + w - 1);
    }
    while (!stack.empty()) {
        const std::int32_t at = stack.back();
        stack.pop_back();
        if (visited[size_t(at)])
            continue;
        visited[size_t(at)] = 1;
        const int x = at % w;
        const int y = at / w;
        uchar* px = bits + stride * y + 4 * x;
        if (px[3] < 21)
            continue;
        px[0] = px[1] = px[2] = px[3] = 0;
        // A neighbour already visited would be skipped anyway: leaving it off keeps the stack
        // small without changing what is erased.
        const auto push = [&](std::int32_t next) {
            if (!visited[size_t(next)])
                stack.push_back(next);
        };
        if (x > 0)
            push(at - 1);
        if (x < w - 1)
            push(at + 1);
        if (y > 0)
            push(at - w);
        if (y < h - 1)
            push(at + w);
    }
}

} // namespace

QImage readStampSource(const QString& path)
{
    if (QFileInfo(path).suffix().toLower() == u"pdf") {
        bool opened = false;
        QImage page = pdfSource(path, &opened);
        if (opened)
            return page;
    }
    return pictureSource(path);
}

QImage extractInk(const QImage& picture, double sensitivity)
{
    if (picture.isNull())
        return {};
    const QSize working = fitted(picture.size(), stampWorkingSide);
    const int w = working.width();
    const int h = working.height();
    if (w < 11 || h < 11)
        return {};
    QImage canvas(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull())
        return {};
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(0, 0, w, h), picture);
    }
    uchar* bits = canvas.bits();
    const qsizetype stride = canvas.bytesPerLine();
    keepInk(bits, stride, w, h, paperColor(bits, stride, w, h), sensitivity);
    eraseEdgeInk(bits, stride, w, h);

    int minX = w, maxX = -1, minY = h, maxY = -1;
    for (int y = 0; y < h; ++y) {
        const uchar* row = bits + stride * y;
        for (int x = 0; x < w; ++x) {
            if (row[4 * x + 3] > 30) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (minX >= maxX || minY >= maxY)
        return {};
    const QRect crop = QRect(std::max(minX - 12, 0), std::max(minY - 12, 0),
                             std::min(maxX - minX + 24, w), std::min(maxY - minY + 24, h))
                           .intersected(canvas.rect());
    QImage stamp = canvas.copy(crop);
    if (stamp.isNull())
        return {};
    stamp.setDevicePixelRatio(Stamps::pixelsPerPoint);
    return stamp;
}

QImage extractStampInk(const QString& path, double sensitivity)
{
    return extractInk(readStampSource(path), sensitivity);
}

} // namespace parvel
