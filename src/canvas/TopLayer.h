#pragma once

#include <QColor>

class QPainter;

namespace parvel {

class CanvasView;

// The editing feedback drawn over the pages, last in every paint of the canvas: snapping guides,
// marked redactions, the crop waiting for confirmation, the measuring tip, the picture of an
// annotation being dragged, and the selected annotation's frame and handles. It keeps nothing:
// everything is read from the canvas and its document state while drawing, and being only paint
// it never takes a click.
class TopLayer {
public:
    // Draws the overlay of one page; the painter is in viewport coordinates.
    static void drawOverlay(QPainter& painter, CanvasView& canvas, int pageIndex);

    static QColor accent(const CanvasView& canvas);
    static QColor pink(double alpha = 1);
    static QColor red(double alpha = 1);
    static QColor orange(double alpha = 1);
};

} // namespace parvel
