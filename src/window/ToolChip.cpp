/*
 * Draws a tool button by hand from its on state, a scale and a hover level. Pointer and press
 * events start two animations, whose values go into m_scale and m_hoverLevel and ask for a
 * repaint; paintEvent only reads them. Both animations start from the value drawn at that moment,
 * so one that is interrupted turns back without a jump.
 */
#include "window/ToolChip.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/Looks.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace parvel {

namespace {
constexpr qreal radius = 8;
constexpr int symbolSize = 16;
constexpr int spacing = 6;
constexpr int titleInset = 10;
constexpr int animationMs = 120;
} // namespace

ToolChip::ToolChip(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_press(new QVariantAnimation(this)),
      m_hoverFade(new QVariantAnimation(this))
{
    setText(title);
    setFont(systemFont(12.5, QFont::DemiBold));
    // Its symbol in both its looks: on, and not.
    Symbols::readAhead(symbol, Palette::ink2.resolve(palette()));
    Symbols::readAhead(symbol, Qt::white);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A short, well-damped spring for the press and an ease-out for the hover.
    m_press->setDuration(animationMs);
    m_press->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toReal();
        update();
    });
    m_hoverFade->setDuration(animationMs);
    m_hoverFade->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_hoverFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hoverLevel = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
}

void ToolChip::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void ToolChip::setShowsTitle(bool shows)
{
    // The early return spares the layout a new pass when nothing changed.
    if (shows == m_showsTitle)
        return;
    m_showsTitle = shows;
    updateGeometry();
    update();
}

// A title 40 pixels wide gives 16 + 6 + 40 + 20 = 82; without a title the symbol's 16 is raised to
// 32.
QSize ToolChip::sizeHint() const
{
    int width = symbolSize;
    if (m_showsTitle && !text().isEmpty())
        width += spacing + fontMetrics().horizontalAdvance(text()) + 2 * titleInset;
    return {std::max(width, 32), 30};
}

void ToolChip::animatePress(bool down)
{
    // A release halfway through the press, say at 0.97, grows back from 0.97 and not from 0.94.
    m_press->stop();
    m_press->setStartValue(m_scale);
    m_press->setEndValue(down ? 0.94 : 1.0);
    m_press->start();
}

void ToolChip::setHover(bool hover)
{
    // Repeated calls with the same value must not restart the fade.
    if (hover == m_hover)
        return;
    m_hover = hover;
    m_hoverFade->stop();
    m_hoverFade->setStartValue(m_hoverLevel);
    m_hoverFade->setEndValue(hover ? 1.0 : 0.0);
    m_hoverFade->start();
}

void ToolChip::enterEvent(QEnterEvent* event)
{
    setHover(true);
    QAbstractButton::enterEvent(event);
}

void ToolChip::leaveEvent(QEvent* event)
{
    setHover(false);
    QAbstractButton::leaveEvent(event);
}

void ToolChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QPointF centre = QRectF(rect()).center();
    // Scales about the chip's centre; without the two moves it would shrink towards its top left
    // corner. Only the drawing shrinks, not the area that takes clicks.
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);

    const QRectF area(rect());
    const QPainterPath shape = roundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), radius);
    const QColor accent = Palette::accent.resolve(palette());
    if (m_on) {
        QColor shadow = accent;
        shadow.setAlphaF(0.3f);
        paintShadow(painter, shape, shadow, 4, QPointF(0, 2));
        painter.fillPath(shape, accent);
    } else if (m_hoverLevel > 0) {
        QColor fill = Palette::hoverFill.resolve(palette());
        // The hover level replaces the fill's own alpha, so at level 1 the fill is opaque.
        fill.setAlphaF(static_cast<float>(m_hoverLevel));
        painter.fillPath(shape, fill);
    }

    const QColor label = m_on ? QColor(Qt::white) : Palette::ink2.resolve(palette());
    const bool titled = m_showsTitle && !text().isEmpty();
    const int titleWidth = titled ? fontMetrics().horizontalAdvance(text()) : 0;
    const int total = symbolSize + (titled ? spacing + titleWidth : 0);
    // Centres symbol and title together. In a chip 82 wide with a 40 pixel title the content is
    // 62, which leaves 10 on each side: the titleInset that sizeHint counted.
    const qreal left = area.x() + (area.width() - total) / 2;
    const QRectF symbolRect(left, area.center().y() - symbolSize / 2.0, symbolSize, symbolSize);
    Symbols::icon(m_symbol, label).paint(&painter, symbolRect.toRect());
    if (titled) {
        painter.setPen(label);
        painter.setFont(font());
        painter.drawText(
            QRectF(symbolRect.right() + spacing, area.y(), titleWidth + 1, area.height()),
            Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

} // namespace parvel
