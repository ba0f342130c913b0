/*
 * Paints the background of a list row and leaves the content to the layout inside it, which also
 * gives the row its size. Enter and leave events keep the hover flag and ask for a repaint;
 * paintEvent() then turns the pressed, hover and dark states into a colour through fill().
 */
#include "window/RowButton.h"

#include "window/AppStyle.h"

#include <QEnterEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>

namespace parvel {

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

std::optional<QColor> RowButton::fill(bool pressed, bool hover, bool dark)
{
    if (pressed)
        return QColor::fromRgb(dark ? 0x2E3138 : 0xE6E9EF);
    if (hover)
        return QColor::fromRgb(dark ? 0x26282E : 0xF1F3F7);
    return std::nullopt;
}

void RowButton::paintEvent(QPaintEvent*)
{
    // The hover flag is kept for a disabled row too, but such a row shows no hover colour.
    const std::optional<QColor> color = fill(isDown(), m_hover && isEnabled(), isDarkAppearance(this));
    if (!color)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(path, *color);
}

void RowButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

QSize RowButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

} // namespace parvel
