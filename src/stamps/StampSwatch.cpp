/*
 * Draws one round colour button and, by asking the `chosen` callback at each paint, the ring that
 * marks it. A changed choice shows once the swatch is painted again.
 */
#include "stamps/StampSwatch.h"

#include "platform/Palette.h"
#include "platform/PlainToolTip.h"

#include <QPainter>

namespace parvel {

StampSwatch::StampSwatch(const QString& name, const QColor& color, std::function<bool()> chosen,
                         QWidget* parent)
    : QAbstractButton(parent), m_color(color), m_chosen(std::move(chosen))
{
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setToolTip(plainToolTip(name));
    setAccessibleName(name);
}

void StampSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(4, 4, 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(disc);
    if (m_chosen()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Theme::accent.resolve(palette()), 2.5));
        // The ring's 2.5-wide line runs along 1.25, so it covers 0 to 2.5 and just fits the
        // 28-wide widget.
        p.drawEllipse(disc.adjusted(-2.75, -2.75, 2.75, 2.75));
    }
}

} // namespace parvel
