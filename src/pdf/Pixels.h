#pragma once

#include "pdf/Page.h"

#include <QRectF>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

namespace parvel::pdf {

enum class PageBox { Media, Crop };

// A drawn page as plain pixels: rows of premultiplied red, green, blue and alpha bytes, top row
// first. Drawing into these needs nothing of the GUI library, so a program that only reads and
// draws pages does not load it; render() in Render.h hands the same memory on to a QImage.
class Pixels {
public:
    Pixels() = default;
    // Uninitialised pixels; null when the memory can't be had.
    Pixels(int width, int height)
        : m_bits(static_cast<unsigned char*>(std::malloc(size_t(width) * size_t(height) * 4))),
          m_width(m_bits ? width : 0), m_height(m_bits ? height : 0)
    {
    }

    bool isNull() const { return !m_bits; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int bytesPerLine() const { return m_width * 4; }
    unsigned char* bits() { return m_bits.get(); }
    const unsigned char* bits() const { return m_bits.get(); }

    // Gives up the memory, which the caller then frees with std::free.
    unsigned char* release() { return m_bits.release(); }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> m_bits;
    int m_width = 0;
    int m_height = 0;
};

struct PixelOptions {
    // Pixels per point.
    double scale = 1.0;
    // The part of the page to draw, in PDF user space; none for the whole box.
    std::optional<QRectF> region;
    PageBox box = PageBox::Crop;
    bool annotations = true;
    // Painted under the page: red, green, blue and alpha from 0 to 1, not premultiplied. An
    // alpha of 0 leaves the background transparent.
    std::array<double, 4> background{1, 1, 1, 1};
};

// Draws a page (upright, as its rotation shows it). The pixels cover the region's extent in the
// rotated page at the given scale, at least one pixel each way. Holds the document's lock while
// drawing, so a worker thread may call it. Throws Error.
Pixels renderPixels(const Page& page, const PixelOptions& options = {});

} // namespace parvel::pdf
