#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QRect>

class QPainter;

namespace parvel {

// A page's cell in the page lists (the sidebar's thumbnails, the page grid): a frame `size`
// wide with the height of a portrait page, the page's thumbnail fitted in it on its bottom, and
// the page number under it.
namespace ThumbCell {

// Every cell has the frame of a portrait page, so that a list is laid out without reading a
// page: a long document shows at once.
double frameHeight(double size);

// The thumbnail of a page of `ratio` (width over height) in a cell `width` wide at `left`, its
// frame's top at `top`: centred across, on the frame's bottom.
QRect thumbRect(double left, double width, double top, double size, double ratio);

// The page on white in a rounded frame, the image fitted inside and clipped to it.
void paintPage(QPainter& painter, const QRectF& thumb, const QImage& image);

// The cell's thumbnail: a faint shadow, the page, and a border `line` wide inside the frame.
void paintThumb(QPainter& painter, const QRectF& thumb, const QImage& image, const QColor& border,
                double line);

} // namespace ThumbCell

// The scrolled area a page list draws its cells in: it scrolls up and down only, takes the
// keyboard focus and drops, and lays its cells out again when it changes size.
class ThumbCellArea : public QAbstractScrollArea {
    Q_OBJECT
public:
    virtual void relayout() = 0;

protected:
    explicit ThumbCellArea(QWidget* parent);

    // The height of every cell with the margins; the scroll bar's range follows it.
    void setContentHeight(int height);
    // Whether the left button, pressed at `pressedAt`, has moved far enough to start a drag.
    static bool dragStarts(const QMouseEvent* event, const QPoint& pressedAt);

    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
};

} // namespace parvel
