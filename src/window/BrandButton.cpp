/*
 * Lays out and paints a button whose widget is larger than its visible shape, because the shadow
 * is painted inside the widget too. The size hint adds the shadow margins to the text and height,
 * and painting takes the same margins off again, so both must keep using shadowMargins. Busy state
 * only changes what is painted: a timer advances an angle and asks for a repaint, and the paint
 * code draws the arc from it.
 */
#include "window/BrandButton.h"

#include "window/Looks.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace parvel {

namespace {
constexpr qreal shadowBlur = 10;
constexpr qreal shadowDrop = 6;
} // namespace

BrandButton::BrandButton(const QString& text, qreal height, qreal radius, const DynamicColor& color,
                         QWidget* parent)
    : QAbstractButton(parent), m_height(height), m_radius(radius), m_color(color)
{
    setText(text);
    setFont(systemFont(15.5, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// With a blur of 10 and a drop of 6 this gives 10 at the sides, 5 above and 16 below. The shadow
// is shifted down, so it needs less room at the top.
QMargins BrandButton::shadowMargins()
{
    const int blur = static_cast<int>(shadowBlur);
    return {blur, blur / 2, blur, blur + static_cast<int>(shadowDrop)};
}

QRectF BrandButton::buttonRect() const
{
    return QRectF(rect().marginsRemoved(shadowMargins()));
}

QSize BrandButton::sizeHint() const
{
    const QMargins m = shadowMargins();
    // The 40 is 20 px of padding on each side of the text. An icon or spinner isn't counted: with
    // its gap it takes 24 of the 40, leaving 8 px a side.
    const int textWidth = fontMetrics().horizontalAdvance(text()) + 40;
    return {textWidth + m.left() + m.right(),
            static_cast<int>(std::ceil(m_height)) + m.top() + m.bottom()};
}

QSize BrandButton::minimumSizeHint() const
{
    return sizeHint();
}

bool BrandButton::hitButton(const QPoint& pos) const
{
    // The whole rectangle takes the click, the shadow's margins too.
    return rect().contains(pos);
}

void BrandButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF button = buttonRect();
    // The widget's height was rounded up to whole pixels; the shape keeps the exact one. A height
    // of 44.5 reserves 45 and paints 44.5.
    button.setHeight(m_height);
    const QPainterPath shape = roundedRect(button, m_radius);
    const QColor color = m_color.resolve(palette());
    if (isEnabled()) {
        QColor shadow = color;
        shadow.setAlphaF(0.3f);
        paintShadow(painter, shape, shadow, shadowBlur, QPointF(0, shadowDrop));
    } else {
        // The opacity holds for everything painted after it, so the fill, the mark and the text
        // fade together.
        painter.setOpacity(0.45);
    }
    painter.fillPath(shape, isDown() ? Palette::brandPressed.resolve(palette()) : color);
    painter.setPen(Qt::white);
    painter.setFont(font());
    const bool leading = m_busy || !icon().isNull();
    if (!leading) {
        painter.drawText(button, Qt::AlignCenter, text());
        return;
    }
    // The mark and the text are centred together.
    constexpr qreal mark = 16;
    constexpr qreal gap = 8;
    const qreal textWidth = fontMetrics().horizontalAdvance(text());
    // With the centre at x = 100 and 76 px of text, the group is 16 + 8 + 76 = 100 wide: the mark
    // starts at 50 and the text at 74.
    const qreal left = button.center().x() - (mark + gap + textWidth) / 2;
    const QRectF markRect(left, button.center().y() - mark / 2, mark, mark);
    if (m_busy) {
        QPen pen(Qt::white, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise, so the minus sign makes
        // the spinner turn clockwise. The inset of 1 keeps the 2 px pen inside the mark's square.
        painter.drawArc(markRect.adjusted(1, 1, -1, -1), -m_spin * 16, 270 * 16);
        painter.setPen(Qt::white);
    } else {
        icon().paint(&painter, markRect.toAlignedRect());
    }
    // The 2 spare pixels keep a rounded text width from clipping the last letter.
    painter.drawText(QRectF(markRect.right() + gap, button.top(), textWidth + 2, button.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

void BrandButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // The timer is made the first time the button gets busy and then reused. At 30 degrees every
    // 80 ms, a full turn takes 12 steps, just under a second.
    if (busy && !m_spinner) {
        m_spinner = new QTimer(this);
        m_spinner->setInterval(80);
        connect(m_spinner, &QTimer::timeout, this, [this] {
            m_spin = (m_spin + 30) % 360;
            update();
        });
    }
    if (m_spinner) {
        if (busy)
            m_spinner->start();
        else
            m_spinner->stop();
    }
    update();
}

} // namespace parvel
