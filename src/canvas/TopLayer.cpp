/*
 * Paints the editing feedback of one page over the finished canvas. drawOverlay takes the document
 * state and page from the canvas and runs its steps in a fixed order, later ones covering earlier
 * ones: guides, marks, measuring tip, block previews, dragged line, and last either the text
 * blocks or the annotation selection. The helpers read geometry in page space and convert it to
 * view coordinates before drawing, so pen widths and handle sizes stay the same at every zoom.
 * They leave pen, brush and font changed on the shared painter, so each one sets what it needs
 * first.
 */
#include "canvas/TopLayer.h"

#include "canvas/CanvasView.h"
#include "canvas/HandleGeometry.h"
#include "canvas/SnapGuides.h"
#include "document/DocState.h"
#include "platform/Failure.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace parvel {

namespace {

// Works on its own copy, so a caller can derive several strengths from one accent colour. Alpha
// runs from 0 (clear) to 1 (opaque).
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// Half a point, inclusive, counts as the same place: 100.5 is near 100, 100.6 is not. An empty
// list is near nothing.
bool near(double value, const QList<double>& list)
{
    for (double v : list)
        if (std::abs(v - value) <= 0.5)
            return true;
    return false;
}

// The width must not be zero when a dash is given, since the lengths are divided by it. A dash of
// {2, 3} at width 0.75 becomes about {2.67, 4} line widths. Flat caps keep dashes at their given
// length; square or round ones would reach into the gaps.
QPen pen(const QColor& color, double width, const QList<qreal>& dash = {})
{
    QPen p(color, width);
    p.setCapStyle(Qt::FlatCap);
    if (!dash.isEmpty()) {
        // Qt counts dashes in line widths; the overlay gives them in points.
        QList<qreal> inWidths;
        for (qreal d : dash)
            inWidths << d / width;
        p.setDashPattern(inWidths);
    }
    return p;
}

void drawHandle(QPainter& painter, const QRectF& square, const QColor& accent)
{
    painter.setPen(pen(accent, 1.5));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(square, 2, 2);
}

// The page box as the view shows it, page space.
QRectF pageBox(const CanvasView& canvas, const pdf::Page& page)
{
    return canvas.displayBox() == DisplayBox::MediaBox ? page.mediaBox() : page.cropBox();
}

// Draws two sets of lines: faint dashed ones for the places to snap to, and solid ones for the
// guides the canvas reports as engaged. Nothing appears on pages other than the one the guides
// belong to.
void drawGuides(QPainter& painter, CanvasView& canvas, int index, const pdf::Page& page)
{
    const auto& guides = canvas.guides();
    if (!guides || guides->page != index)
        return;
    const QRectF shown = canvas.pageViewRect(index);
    const QRectF box = pageBox(canvas, page);
    // The horizontal candidates are the box's centre and the outermost text edges over all lines:
    // lines spanning 72 to 300 and 90 to 520 add 72 and 520. A page without text offers only the
    // centre.
    QList<double> xs{box.center().x()};
    const QList<QRectF> lines = snapping::textLineRects(page, canvas.textPage(index));
    if (!lines.isEmpty()) {
        double left = lines.first().left(), right = lines.first().right();
        for (const QRectF& r : lines) {
            left = std::min(left, r.left());
            right = std::max(right, r.right());
        }
        xs << left << right;
    }
    const QList<double> ys{box.center().y()};
    // A vertical page-space line is vertical on screen unless the page is turned; drawing the
    // mapped segment between the box's edges covers both.
    const auto vertical = [&](double x) {
        return QLineF(canvas.convertPointFromPage({x, box.bottom()}, index),
                      canvas.convertPointFromPage({x, box.top()}, index));
    };
    const auto horizontal = [&](double y) {
        return QLineF(canvas.convertPointFromPage({box.left(), y}, index),
                      canvas.convertPointFromPage({box.right(), y}, index));
    };
    painter.save();
    painter.setClipRect(shown);
    painter.setPen(pen(TopLayer::pink(0.28), 1.0, {5, 4}));
    // A candidate that coincides with an engaged guide is skipped, so its dashes don't show beside
    // or beneath the solid line drawn below.
    for (double x : xs)
        if (!near(x, guides->xs))
            painter.drawLine(vertical(x));
    for (double y : ys)
        if (!near(y, guides->ys))
            painter.drawLine(horizontal(y));
    painter.setPen(pen(TopLayer::pink(), 1.0));
    for (double x : guides->xs)
        painter.drawLine(vertical(x));
    for (double y : guides->ys)
        painter.drawLine(horizontal(y));
    painter.restore();
}

void drawMarks(QPainter& painter, CanvasView& canvas, DocState& state, int index,
               const pdf::Page& page)
{
    for (const DocState::PageArea& mark : state.redactions()) {
        if (mark.page != index)
            continue;
        const QRectF r = canvas.convertRectFromPage(mark.rect, index);
        painter.fillRect(r, TopLayer::red(0.18));
        painter.setPen(pen(TopLayer::red(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
    }
    const std::optional<DocState::PageArea>& crop = state.pendingCrop();
    if (crop && crop->page == index) {
        const QRectF c = canvas.convertRectFromPage(crop->rect, index);
        const QRectF p = canvas.convertRectFromPage(pageBox(canvas, page), index);
        // Odd-even filling leaves out what both rectangles cover, so inside the page box
        // everything is darkened except the area the crop keeps.
        QPainterPath veil;
        veil.setFillRule(Qt::OddEvenFill);
        veil.addRect(p);
        veil.addRect(c);
        painter.fillPath(veil, QColor(0, 0, 0, int(0.35 * 255)));
        painter.setPen(pen(TopLayer::orange(), 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(c);
    }
}

void drawMeasureTip(QPainter& painter, CanvasView& canvas, int index)
{
    const auto& tip = canvas.measureTip();
    if (!tip || tip->page != index)
        return;
    QFont font = canvas.font();
    font.setPointSizeF(11);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QSizeF text(metrics.horizontalAdvance(tip->text), metrics.height());
    // Beside the point, below and to the right of it on screen.
    const QPointF origin = canvas.convertPointFromPage(tip->point, index) + QPointF(12, 8);
    // The extra size is the padding that the text rectangle takes off again below, 6 at each side
    // and 3 above and below: text of 40 by 14 gets a bubble of 52 by 20.
    const QRectF bubble(origin, QSizeF(text.width() + 12, text.height() + 6));
    painter.setPen(Qt::NoPen);
    painter.setBrush(TopLayer::pink());
    painter.drawRoundedRect(bubble, 6, 6);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(bubble.adjusted(6, 3, -6, -3), Qt::AlignLeft | Qt::AlignVCenter, tip->text);
}

// The drag picture comes first and doesn't depend on the selection; the frame and handles then go
// on top of it.
void drawSelection(QPainter& painter, CanvasView& canvas, DocState& state, int index,
                   const pdf::Page& page)
{
    const auto& ghost = canvas.dragGhost();
    if (ghost && ghost->annotation.isValid() && ghost->annotation.page() == page) {
        // The margin of 3 is added in page space, so unlike the frame's margin below it grows with
        // the zoom.
        const QRectF r = canvas.convertRectFromPage(ghost->rect.adjusted(-3, -3, 3, 3), index);
        painter.drawImage(r, ghost->image);
    }
    const std::optional<pdf::Annotation>& selected = state.selected();
    if (!selected || !selected->isValid() || !(selected->page() == page))
        return;
    // The box being typed in shows only its editor's frame.
    if (canvas.editing() == selected)
        return;
    const QColor accent = TopLayer::accent(canvas);
    const QString subtype = selected->subtype();
    if (handles::isLine(subtype)) {
        // Lines get a round handle at each end instead of a frame. While one is being dragged, its
        // live end points replace the stored ones, so the handles keep up with the drag.
        QList<QPointF> ends = canvas.lineEndPoints(*selected);
        if (const std::optional<ShapeLook>& dragged = canvas.draggedLine()) {
            ends = {canvas.convertPointFromPage(dragged->start, index),
                    canvas.convertPointFromPage(dragged->end, index)};
        }
        painter.setPen(pen(accent, 1.5));
        painter.setBrush(Qt::white);
        for (const QPointF& p : ends)
            painter.drawEllipse(p, 5, 5);
        return;
    }
    // During a drag the frame follows the ghost's rectangle, but only if the ghost is of the
    // selected annotation.
    const QRectF bounds =
        ghost && ghost->annotation == *selected ? ghost->rect : selected->bounds();
    const QRectF frame = canvas.convertRectFromPage(bounds, index).adjusted(-3, -3, 3, 3);
    painter.setPen(pen(accent, 1.25, {4, 3}));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 3, 3);
    if (!handles::isResizable(subtype))
        return;
    // The handles sit on the corners of the bounds themselves, not on the frame, which is 3 view
    // units wider on each side.
    const QList<QRectF> squares =
        handles::cornerHandles({canvas.convertPointFromPage(bounds.topLeft(), index),
                                canvas.convertPointFromPage(bounds.topRight(), index),
                                canvas.convertPointFromPage(bounds.bottomLeft(), index),
                                canvas.convertPointFromPage(bounds.bottomRight(), index)});
    for (const QRectF& square : squares)
        drawHandle(painter, square, accent);
}

// Squares of 8 by 8 centred on the corners: a corner at (100, 50) gives 96 to 104 across and 46 to
// 54 down.
QList<QRectF> cornerSquares(const QRectF& frame)
{
    QList<QRectF> squares;
    for (const QPointF& c :
         {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()})
        squares.append(QRectF(c - QPointF(4, 4), QSizeF(8, 8)));
    return squares;
}

// With the Edit Text tool: the page's pictures and text blocks, outlined, the selected ones
// framed. Both lists come from the text engine; a page whose lists are not there yet shows
// nothing and asks for them.
void drawBlocks(QPainter& painter, CanvasView& canvas, DocState& state, int index)
{
    const QColor accent = TopLayer::accent(canvas);
    // Pictures and text blocks load separately: if the picture list isn't there yet, the text
    // blocks are still drawn. Of the pictures, only a selected, editable one is painted.
    if (const std::optional<QList<PageImage>> images = state.loadImages(index)) {
        for (const PageImage& image : *images) {
            if (!image.editable || !(state.selectedImage() == image))
                continue;
            const QRectF r = canvas.convertRectFromPage(
                QRectF(image.x, image.y, image.width, image.height), index);
            painter.setPen(pen(accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(r);
            for (const QRectF& square : cornerSquares(r))
                drawHandle(painter, square, accent);
        }
    }
    const std::optional<QList<TextBlock>> blocks = state.loadBlocks(index);
    if (!blocks)
        return;
    // Ids are collected for this page alone, so a selected block elsewhere with an equal id
    // doesn't get a block framed here.
    QStringList selected;
    for (const TextBlock& b : state.selectedBlocks())
        if (b.page == index)
            selected << b.id;
    for (const TextBlock& b : *blocks) {
        // The block's top is its higher page-space y, so the rectangle starts from the lower edge.
        // With x 72, width 100, top 700 and height 20 it spans 70 to 174 and 679 to 701.
        const QRectF frame = canvas.convertRectFromPage(
            QRectF(b.x - 2, b.top - b.height - 1, b.width + 4, b.height + 2), index);
        QPainterPath path;
        path.addRoundedRect(frame, 3, 3);
        if (selected.contains(b.id)) {
            painter.fillPath(path, withAlpha(accent, 0.08));
            painter.strokePath(path, pen(accent, 1.5));
            // The side grips need exactly one selected block, counted over all pages, not just
            // this one. Each is 7 by 18 and centred on the frame's left or right edge.
            if (state.selectedBlocks().size() == 1) {
                for (const double x : {frame.left(), frame.right()}) {
                    const QRectF edge(x - 3.5, frame.center().y() - 9, 7, 18);
                    painter.setPen(pen(accent, 1.5));
                    painter.setBrush(Qt::white);
                    painter.drawRoundedRect(edge, 2, 2);
                }
            }
        } else if (canvas.hoverBlock() == b) {
            // The paragraph a press would pick.
            painter.strokePath(path, pen(withAlpha(accent, 0.6), 1.0));
        } else {
            painter.strokePath(path, pen(withAlpha(accent, 0.28), 0.75, {2, 3}));
        }
    }
}

} // namespace

QColor TopLayer::accent(const CanvasView& canvas)
{
    // Read from the canvas's palette at each call, so a changed highlight colour shows at the next
    // paint.
    return canvas.palette().color(QPalette::Highlight);
}

QColor TopLayer::pink(double alpha)
{
    return withAlpha(QColor(255, 45, 85), alpha);
}

QColor TopLayer::red(double alpha)
{
    return withAlpha(QColor(255, 59, 48), alpha);
}

QColor TopLayer::orange(double alpha)
{
    return withAlpha(QColor(255, 149, 0), alpha);
}

void TopLayer::drawOverlay(QPainter& painter, CanvasView& canvas, int index)
{
    DocState* state = canvas.state();
    const pdf::Page page = canvas.page(index);
    if (!state || !page)
        return;
    // A Failure ends the remaining steps of this page's overlay; what was painted before it stays,
    // and the caller's paint goes on.
    try {
        drawGuides(painter, canvas, index, page);
        drawMarks(painter, canvas, *state, index, page);
        drawMeasureTip(painter, canvas, index);
        canvas.drawBlockPreviews(painter, index);
        if (const std::optional<ShapeLook>& line = canvas.draggedLine()) {
            painter.save();
            // The clip is set while the painter still uses view coordinates. After the page
            // transform below, the same rectangle would be taken as page space.
            painter.setClipRect(canvas.pageViewRect(index));
            if (canvas.grabbedPage() == index) {
                // Combined with the painter's current transform rather than replacing it, so the
                // line can be drawn straight from its page-space points. The restore drops both
                // transform and clip before the selection is drawn.
                painter.setTransform(canvas.pageToView(index), true);
                SmoothShape::draw(painter, *line);
            }
            painter.restore();
        }
        // Text editing shows the page's blocks; everything else, and an open editor, the
        // annotation selection.
        if (state->mark() == Mark::editText && !state->typing())
            drawBlocks(painter, canvas, *state, index);
        else
            drawSelection(painter, canvas, *state, index, page);
    } catch (const Failure&) {
        // An annotation that went stale while drawing: the next paint shows the page as it is.
    }
}

} // namespace parvel
