#pragma once

#include <QRectF>

#include <cmath>

namespace parvel {

// Far beyond any page (the largest PDF page is 14 400 points wide); a coordinate or size larger
// than this is a fault of whoever asked for it, not a place on a page.
constexpr double kMaxPageCoordinate = 100000.0;

// Whether a rectangle can be a place on a page: finite, not beyond kMaxPageCoordinate in any
// edge or size, and with an area.
inline bool isPageBounds(const QRectF& r)
{
    for (double v : {r.x(), r.y(), r.width(), r.height(), r.right(), r.bottom()}) {
        if (!std::isfinite(v) || std::abs(v) > kMaxPageCoordinate)
            return false;
    }
    return r.width() > 0 && r.height() > 0;
}

} // namespace parvel
