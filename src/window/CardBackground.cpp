/*
 * Paints a card inside a widget that is larger by the room its shadow takes.
 */
#include "window/CardBackground.h"

#include "platform/Palette.h"
#include "window/Looks.h"

#include <QPainter>

namespace parvel {

CardBackground::CardBackground(qreal radius, QWidget* parent) : QWidget(parent), m_radius(radius)
{
    // A layout set on this widget starts at the card's edge, not in the shadow's room.
    setContentsMargins(shadowMargins());
}

QMargins CardBackground::shadowMargins()
{
    // The bottom is the 12 px blur plus the 8 px drop; the top needs less, as the shadow moves
    // away from it.
    return {12, 6, 12, 20};
}

QRectF CardBackground::cardRect() const
{
    return QRectF(rect().marginsRemoved(shadowMargins()));
}

void CardBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    const QPainterPath shape = roundedRect(card, m_radius);
    paintShadow(painter, shape, QColor(0x0F, 0x17, 0x2A, 13), 12, QPointF(0, 8));
    painter.fillPath(shape, Palette::card.resolve(palette()));
    // The border lies inside the edge: stroke a path half a pixel in.
    painter.setPen(QPen(Palette::hairline.resolve(palette()), 1));
    painter.setBrush(Qt::NoBrush);
    // The radius shrinks by the same half pixel, so the border stays parallel to the edge round
    // the corners.
    painter.drawPath(roundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), m_radius - 0.5));
}

} // namespace parvel
