/*
 * Works out where a page's thumbnail sits in its cell and paints it there, and gives page lists a
 * vertical scroll area to draw in. thumbRect builds on frameHeight, and paintThumb layers a
 * shadow, paintPage and a border on the rectangle it is handed. ThumbCellArea calls relayout on
 * each resize; a list such as ThumbnailList answers by measuring its cells and passing the total
 * to setContentHeight, which sets the scroll range.
 */
#include "sidebar/ThumbCell.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

namespace parvel {

namespace ThumbCell {

double frameHeight(double size)
{
    return std::round(size * 4 / 3);
}

QRect thumbRect(double left, double width, double top, double size, double ratio)
{
    const double box = frameHeight(size);
    double w = size;
    double h = w / ratio;
    // The width leads until the page is too tall for the frame. At size 120 the box is 160: a
    // ratio of 1.5 gives 120 by 80, while 0.5 would be 240 high and becomes 80 by 160.
    if (h > box) {
        h = box;
        w = h * ratio;
    }
    return QRectF(left + (width - w) / 2, top + box - h, w, h).toRect();
}

void paintPage(QPainter& painter, const QRectF& thumb, const QImage& image)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath frame;
    frame.addRoundedRect(thumb, 4, 4);
    painter.fillPath(frame, Qt::white);
    if (image.isNull())
        return;
    painter.save();
    painter.setClipPath(frame);
    const QSizeF fitted = QSizeF(image.size()).scaled(thumb.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(thumb.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted),
                      image);
    painter.restore();
}

void paintThumb(QPainter& painter, const QRectF& thumb, const QImage& image, const QColor& border,
                double line)
{
    QPainterPath shadow;
    shadow.addRoundedRect(thumb.translated(0, 1), 4, 4);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shadow, QColor(0, 0, 0, 20));
    paintPage(painter, thumb, image);
    painter.setPen(QPen(border, line));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so moving in by half its width keeps the border inside the
    // thumbnail.
    painter.drawRoundedRect(thumb.adjusted(line / 2, line / 2, -line / 2, -line / 2), 4, 4);
}

} // namespace ThumbCell

ThumbCellArea::ThumbCellArea(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(40);
}

void ThumbCellArea::setContentHeight(int height)
{
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
    viewport()->update();
}

bool ThumbCellArea::dragStarts(const QMouseEvent* event, const QPoint& pressedAt)
{
    // A move event has no button of its own; the ones held down are in buttons().
    return (event->buttons() & Qt::LeftButton) &&
           (event->position().toPoint() - pressedAt).manhattanLength() >=
               QApplication::startDragDistance();
}

void ThumbCellArea::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void ThumbCellArea::scrollContentsBy(int, int)
{
    viewport()->update();
}

} // namespace parvel
