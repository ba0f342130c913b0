/*
 * Paints a rounded background behind child widgets, resolving the colour against the widget's
 * palette at each paint so that a palette change shows at the next repaint.
 */
#include "window/RoundedFill.h"

#include <QPainter>

namespace parvel {

RoundedFill::RoundedFill(const DynamicColor& colour, qreal radius, QWidget* parent)
    : QWidget(parent), m_colour(colour), m_radius(radius)
{
}

void RoundedFill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour.resolve(palette()));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

} // namespace parvel
