#pragma once

// Rasters painted in code for the scan tests: letters are boxes whose stems and bars have known
// widths, so every measured value can be worked out by hand.

#include "textengine/ScanText.h"

#include <QColor>
#include <QImage>
#include <QPainter>

namespace parvel::testscan {

constexpr double kScale = 300.0 / 72;

struct Letters {
    int left = 100, top = 100; // raster pixels of the first letter's top-left corner
    int count = 5;
    int width = 30, height = 40; // one letter
    int gap = 12;                // between letters
    int stem = 6;                // vertical strokes
    int bar = 6;                 // horizontal strokes (top and bottom of each letter)
    QColor ink = Qt::black;
    int right() const { return left + count * width + (count - 1) * gap; } // one past the last column
    int bottom() const { return top + height; }                            // one past the last row
};

inline QImage paper(int w, int h, QColor colour = Qt::white)
{
    QImage image(w, h, QImage::Format_RGBX8888);
    image.fill(colour);
    return image;
}

inline void paint(QImage& image, const Letters& l)
{
    QPainter p(&image);
    for (int i = 0; i < l.count; ++i) {
        const int x = l.left + i * (l.width + l.gap);
        p.fillRect(x, l.top, l.stem, l.height, l.ink);
        p.fillRect(x + l.width - l.stem, l.top, l.stem, l.height, l.ink);
        p.fillRect(x, l.top, l.width, l.bar, l.ink);
        p.fillRect(x, l.bottom() - l.bar, l.width, l.bar, l.ink);
    }
}

inline ScanText::Bitmap raster(QImage image)
{
    const QRectF box(0, 0, image.width() / kScale, image.height() / kScale);
    return ScanText::Bitmap::fromImage(std::move(image), box, kScale);
}

// The recognizer's box for pixels [x0, x1) x [y0, y1) (row 0 at the top), as raster fractions with
// the origin at the lower left.
inline QRectF lineBox(const ScanText::Bitmap& b, double x0, double y0, double x1, double y1)
{
    return QRectF(x0 / b.width, 1 - y1 / b.height, (x1 - x0) / b.width, (y1 - y0) / b.height);
}

inline QRectF boxAround(const ScanText::Bitmap& b, const Letters& l, int margin = 4)
{
    return lineBox(b, l.left - margin, l.top - margin, l.right() + margin, l.bottom() + margin);
}

} // namespace parvel::testscan
