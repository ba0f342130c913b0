/*
 * Draws a text button as a filled capsule whose size comes from its label and whose fill follows
 * the pressed state.
 */
#include "window/PillButton.h"

#include "platform/Palette.h"
#include "window/Looks.h"

#include <QPainter>

namespace parvel {

PillButton::PillButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setFont(systemFont(12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // Layouts neither stretch nor squeeze the button, so sizeHint() decides its size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 22, metrics.height() + 10};
}

void PillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so that the fill and the text fade together.
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QRectF area(rect());
    const DynamicColor& fill = isDown() ? Palette::accentPressed : Palette::accent;
    painter.fillPath(roundedRect(area, area.height() / 2), fill.resolve(palette()));
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter, text());
}

} // namespace parvel
