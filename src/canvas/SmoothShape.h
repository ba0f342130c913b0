#pragma once

#include "pdf/Annotation.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <optional>

class QPainter;

namespace parvel {

// What a rectangle, ellipse, line or ink stroke looks like, read from its annotation or built by
// a drawing gesture. All geometry is page space (PDF user space, y up); line points and ink
// strokes are absolute page points, as the file keeps them.
struct ShapeLook {
    QString kind; // "Square", "Circle", "Line" or "Ink"
    QRectF bounds;
    bool hidden = false;
    QColor color{Qt::black};        // with the stroke opacity as alpha
    std::optional<QColor> interior; // with the fill opacity as alpha
    std::optional<pdf::Border> border;
    QPointF start, end; // Line
    pdf::LineEnding startStyle = pdf::LineEnding::None;
    pdf::LineEnding endStyle = pdf::LineEnding::None;
    QList<QList<QPointF>> paths; // Ink

    double lineWidth() const { return border ? border->width : 1.0; }
    bool operator==(const ShapeLook&) const = default;
};

// A shape already drawn over the whole viewport (an ink stroke, drawn piece by piece as it grew):
// while the view shows the page as it did then, putting the picture down at `opacity` looks the
// same as drawing the shape again, and costs far less for a long stroke.
struct DrawnShape {
    QImage image; // the size of the viewport, with its pixel ratio; the shape opaque
    QTransform pageToView;
    double opacity = 1;
};

// Draws rectangles, ellipses, lines, arrows and ink the program's own way: antialiased, with
// round caps and joins and arrow heads of its own proportions. The page view leaves these kinds
// out of its own rendering and the canvas draws them with this instead, so that a shape looks
// the same while it is drawn and once it is on the page.
class SmoothShape {
public:
    // The kinds drawn here; a leading slash is ignored ("/Circle" is "Circle").
    static const QStringList& kinds();
    static bool drawsKind(QString subtype);

    // The look of an annotation of one of the kinds; none for other kinds or a stale handle.
    static std::optional<ShapeLook> read(const pdf::Annotation& annotation);

    // Draws with `painter` mapping page space to the device (y up). Nothing for a hidden shape
    // or another kind.
    static void draw(QPainter& painter, const ShapeLook& look);

    // The arrow head length for a stroke width: never under 8 points.
    static double headLength(double width);
    // The dash lengths the stroke uses; empty for a solid stroke.
    static QList<double> dashLengths(const ShapeLook& look);
};

} // namespace parvel
