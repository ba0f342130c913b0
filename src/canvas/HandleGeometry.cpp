/*
 * Pure arithmetic for picking, hitting and resizing annotations; nothing is kept between calls.
 * The squares from cornerHandles go to cornerHit, and the index it answers is the corner number
 * resized expects, so the corner order must match in all three. Handles are tested in view space,
 * while annotationHit, resized and lineBounds take page points.
 */
#include "canvas/HandleGeometry.h"

#include <cmath>

namespace parvel::handles {

bool isResizable(const QString& subtype)
{
    return subtype == u"Square" || subtype == u"Circle" || subtype == u"FreeText" ||
           subtype == u"Stamp";
}

bool isLine(const QString& subtype)
{
    return subtype == u"Line";
}

bool annotationHit(pdf::AnnotationType type, bool hidden, const QRectF& bounds, const QPointF& p,
                   Mark mark)
{
    using T = pdf::AnnotationType;
    if (type == T::Widget || type == T::Popup)
        return false;
    if (type == T::Link && mark != Mark::link)
        return false;
    if (hidden)
        return false;
    // Even a rectangle with no height can be picked: the margin makes it 8 points tall.
    return bounds.adjusted(-4, -4, 4, 4).contains(p);
}

QList<QRectF> cornerHandles(const QList<QPointF>& corners)
{
    if (corners.size() != 4)
        return {};
    // The frame stands 3 points off the annotation on every side: push each corner outward,
    // away from the rectangle's centre.
    QPointF centre;
    for (const QPointF& c : corners)
        centre += c / 4;
    QList<QRectF> result;
    for (const QPointF& c : corners) {
        // Sides are judged against the centre, not by index, so a turned page still pushes
        // outward. A corner at (0, 0) of a 100 by 100 frame moves to (-3, -3), and its square
        // spans -7 to 1 both ways.
        const QPointF out(c.x() < centre.x() ? -frameOutset : frameOutset,
                          c.y() < centre.y() ? -frameOutset : frameOutset);
        const QPointF at = c + out;
        result.append(
            QRectF(at - QPointF(cornerSide / 2, cornerSide / 2), QSizeF(cornerSide, cornerSide)));
    }
    return result;
}

std::optional<int> cornerHit(const QList<QRectF>& squares, const QPointF& viewPoint)
{
    // On a small annotation the grown squares overlap; the lowest corner number wins.
    for (int i = 0; i < squares.size(); ++i)
        if (squares[i]
                .adjusted(-cornerReach, -cornerReach, cornerReach, cornerReach)
                .contains(viewPoint))
            return i;
    return std::nullopt;
}

std::optional<int> lineEndHit(const QList<QPointF>& ends, const QPointF& viewPoint)
{
    for (int i = 0; i < ends.size(); ++i) {
        const QPointF d = ends[i] - viewPoint;
        if (std::hypot(d.x(), d.y()) < lineEndReach)
            return i;
    }
    return std::nullopt;
}

QPointF constrainedMove(const QPointF& d, bool shift)
{
    if (!shift)
        return d;
    return std::abs(d.x()) > std::abs(d.y()) ? QPointF(d.x(), 0) : QPointF(0, d.y());
}

QRectF resized(const QRectF& start, int corner, const QPointF& p, bool keepAspect)
{
    // With y up, top() is the low edge here and bottom() the high one.
    const double minX = start.left(), minY = start.top();
    const double maxX = start.right(), maxY = start.bottom();
    const bool left = corner == 0 || corner == 2;
    const bool low = corner == 0 || corner == 1;
    double x = minX, y = minY, w = 0, h = 0;
    if (left) {
        // The clamp stops the drag short of the fixed edge, so the rectangle never flips: with
        // maxX 50 and the pointer at 48, x is 42 and w is 8.
        x = std::min(maxX - minSide, p.x());
        w = maxX - x;
    } else {
        w = std::max(minSide, p.x() - minX);
    }
    if (low) {
        y = std::min(maxY - minSide, p.y());
        h = maxY - y;
    } else {
        h = std::max(minSide, p.y() - minY);
    }
    if (keepAspect) {
        // Width alone decides here, and the pointer's y is dropped: 100 by 50 dragged to width 60
        // gets height 30. The floor of 1 avoids dividing by a zero height.
        const double ratio = start.width() / std::max(1.0, start.height());
        h = w / ratio;
        // Page space has y up: the corners 0 and 1 are the low ones, so the edge that stays is
        // the top one for them and the bottom one for 2 and 3.
        y = low ? maxY - h : minY;
    }
    return QRectF(x, y, w, h);
}

QRectF lineBounds(const QPointF& a, const QPointF& b, double strokeWidth)
{
    // Matches the margin shapeBetween gives a new line: a stroke of 2 adds 8 points per side.
    const double grow = 4 * strokeWidth;
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())))
        .adjusted(-grow, -grow, grow, grow);
}

} // namespace parvel::handles
