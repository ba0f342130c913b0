#pragma once

#include "canvas/PageSelection.h"
#include "canvas/SmoothShape.h"
#include "document/Mark.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>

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
};

// What a finished gesture hands back: a description of the annotations to add, in page space.
// Nothing of it is in the document yet; commitMark() adds it as one undo step.
struct MarkResult {
    Mark mark = Mark::select;
    QString subtype; // "Square", "Circle", "Line", "Ink", "Text", "Highlight", …
    ShapeLook shape; // Square, Circle, Line and Ink
    QRectF bounds;   // the annotation's rectangle (every kind but markup)
    QColor color;
    QList<QRectF> lines; // markup: one annotation per line rectangle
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
};

// The engine of a tool, from the one table of tool → gesture kind: a rectangle dragged (Rectangle,
// Ellipse), a freehand stroke (Ink), two points (Line, Arrow) or a point (Note). None for tools
// whose gestures are not engines (text selection, Hand, Select, …).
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
