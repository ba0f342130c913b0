#pragma once

#include "canvas/PageSelection.h"
#include "canvas/SmoothShape.h"
#include "document/Mark.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace parvel {

class DocState;

// The tool settings a gesture reads when it starts.
struct MarkSettings {
    QColor color;
    double lineWidth = 2;
    bool fillShapes = false;
    // Writes a measured length (points) or area (square points) in the document's units.
    std::function<QString(bool area, double value)> measureLabel;
};

// The colours of the measuring and area tools.
QColor measureColor();
QColor areaColor(Mark mark);

// What a finished gesture hands back: a description of the annotations to add, in page space.
// Nothing of it is in the document yet; commitMark() adds it as one undo step.
struct MarkResult {
    Mark mark = Mark::select;
    QString subtype; // "Square", "Circle", "Line", "Ink", "Text", "Highlight", …
    ShapeLook shape; // Square, Circle, Line and Ink
    QRectF bounds;   // the annotation's rectangle (every kind but markup)
    QColor color;
    QList<QRectF> lines; // markup: one annotation per line rectangle
    QPointF start;       // where the press was (the area tools' default rectangles)
    QString contents;    // a measurement's label
    std::optional<DrawnShape> drawn; // the preview's picture of the shape, when it has one
};

// One kind of pointer gesture: it takes the press, the moves and the release in page space,
// paints its own preview (page space, y up) and at the end hands back what to add, or nothing
// when the gesture made nothing worth keeping. It never touches the document.
class GestureEngine {
public:
    virtual ~GestureEngine() = default;
    virtual void press(const QPointF& p, Qt::KeyboardModifiers modifiers) = 0;
    // Answers the page-space area whose preview changed, so that a long stroke repaints only
    // its newest piece.
    virtual QRectF move(const QPointF& p, Qt::KeyboardModifiers modifiers) = 0;
    virtual std::optional<MarkResult> release() = 0;
    virtual void paintPreview(QPainter& painter) const = 0;
    // The page-space area the preview covers; empty before any move.
    virtual QRectF previewBounds() const = 0;
    // The running measurement shown beside the pointer: its page point and text.
    virtual std::optional<std::pair<QPointF, QString>> tip() const { return std::nullopt; }
};

// The engine of a tool, from the one table of tool → gesture kind: a rectangle dragged (Rectangle,
// Ellipse), a freehand stroke (Ink), two points (Line, Arrow), a point (Note), an area marked out
// (Link, Form field, Crop, White-out) or a measurement (Measure: a length, or an area with Alt).
// None for tools whose gestures are not engines (text selection, Hand, Select, …).
std::unique_ptr<GestureEngine> gestureEngineFor(Mark mark, const MarkSettings& settings);

// The shape of the Rectangle, Ellipse, Line or Arrow tool between two page points.
ShapeLook shapeBetween(Mark mark, const MarkSettings& settings, const QPointF& start,
                       const QPointF& end);
// Shift's constraint: a square toward the pointer, or a line at a multiple of 45°.
QPointF constrainedEnd(Mark mark, const QPointF& start, const QPointF& p);

// The markup of a text selection with a Highlight, Underline or Strike tool: one rectangle per
// selected line wider than half a point, per page. None when the selection has no text.
struct MarkupResult {
    Mark mark = Mark::highlight;
    QColor color;
    QList<std::pair<int, QList<QRectF>>> pages; // page index and its line rectangles
};
std::optional<MarkupResult> markupOf(const PageSelection& selection, Mark mark,
                                     const QColor& color);
QString markupSubtype(Mark mark);

// Adds what a gesture made to the page through the document state, as one undo step named as
// the state names additions ("Add Rectangle"); markup is one step named after the tool.
void commitMark(DocState& state, const pdf::Page& page, const MarkResult& result);
void commitMarkup(DocState& state, const QList<pdf::Page>& pages, const MarkupResult& markup);

} // namespace parvel
