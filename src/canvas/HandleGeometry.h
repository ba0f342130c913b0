#pragma once

#include "document/Mark.h"
#include "pdf/Annotation.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace parvel {

// Where the handles of a selected annotation are and what a drag of them does to its rectangle.
// Handles live in view space, so that they keep their size at every zoom; rectangles in page
// space (y up). What is drawn and what is hit come from the same functions.
namespace handles {

// Side of a corner handle square and how far the frame stands off the annotation (view points).
constexpr double cornerSide = 8;
constexpr double frameOutset = 3;
// A corner handle is hit within this much around its square, an end of a line within this
// distance of its centre (view points).
constexpr double cornerReach = 4;
constexpr double lineEndReach = 9;
// A rectangle resized by a corner never gets a side shorter than this (page points).
constexpr double minSide = 8;
// A press must travel this far (view points) before a move or resize starts.
constexpr double dragThreshold = 4;

// Annotation kinds by subtype name.
bool isResizable(const QString& subtype); // Square, Circle, FreeText, Stamp
bool isLine(const QString& subtype);

// Whether a click at `p` (page space) picks an annotation: links only with the Link tool, form
// fields and pop-ups never, hidden ones never; otherwise within 4 points of its bounds.
bool annotationHit(pdf::AnnotationType type, bool hidden, const QRectF& bounds, const QPointF& p,
                   Mark mark);

// The four corner handles of a selection frame: 8-point squares on the corners of the
// annotation's rectangle grown by 3 view points. `pageCornersInView` are the rectangle's page
// corners (min x, min y), (max x, min y), (min x, max y), (max x, max y), mapped to view space;
// the handles come in that order, which is also the corner number a resize keeps, so that a
// turned page still numbers its corners as the page does.
QList<QRectF> cornerHandles(const QList<QPointF>& pageCornersInView);
std::optional<int> cornerHit(const QList<QRectF>& handles, const QPointF& viewPoint);
std::optional<int> lineEndHit(const QList<QPointF>& endsInView, const QPointF& viewPoint);

// A move by `d` (page space): with Shift only the larger component stays (dy on a tie).
QPointF constrainedMove(const QPointF& d, bool shift);

// The rectangle a corner drag to `p` gives: the opposite corner stays, no side under 8 points.
// With `keepAspect` the start rectangle's proportions stay, its top edge fixed for corners 0
// and 1 and its bottom edge for 2 and 3.
QRectF resized(const QRectF& start, int corner, const QPointF& p, bool keepAspect);

// The rectangle of a line between two points, grown by four times its stroke width.
QRectF lineBounds(const QPointF& a, const QPointF& b, double strokeWidth);

} // namespace handles

} // namespace parvel
