#pragma once

#include <QPointF>
#include <QRectF>

namespace parvel::pdf {

// The PDF layer speaks PDF user space: the unrotated page, origin at the lower left, y up.
// A QRectF in page space follows the same convention as the platform rectangles the program
// was designed around: x() and y() are the minimum x and minimum y (the lower-left corner), and
// the height extends upward. QRectF's top()/bottom() names are therefore inverted; use
// minY()/maxY() below instead.
inline double minY(const QRectF& r)
{
    return r.y();
}
inline double maxY(const QRectF& r)
{
    return r.y() + r.height();
}
inline QRectF rectFromCorners(double x0, double y0, double x1, double y1)
{
    return QRectF(QPointF(x0, y0), QPointF(x1, y1)).normalized();
}

} // namespace parvel::pdf
