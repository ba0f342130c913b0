/*
 * Paints the status capsule and the action button of a request card, both measured from their own
 * text and fonts. StatusPill takes its label and tone once, in the constructor, and tints fill and
 * text from that tone. Pill has two moving values, the press amount and the spinner angle: an
 * animation and a timer write them and ask for a repaint, and paintEvent() reads them. sizeHint()
 * and paintEvent() have to agree on what counts as content.
 */
#include "signrequests/views/StatusPill.h"

#include "platform/Symbols.h"
#include "window/Looks.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

namespace parvel {

QColor cardToneColor(CardTone tone, const QPalette& palette)
{
    // With no default case a compiler can warn of a tone left out; muted leaves the switch for the
    // colour below.
    switch (tone) {
    case CardTone::success:
        return Theme::success.resolve(palette);
    case CardTone::danger:
        return Theme::danger.resolve(palette);
    case CardTone::accent:
        return Theme::accent.resolve(palette);
    case CardTone::turnAmber:
        return QColor(245, 158, 11);
    case CardTone::waitingAmber:
        return QColor(217, 119, 6);
    case CardTone::muted:
        break;
    }
    return Theme::textMuted.resolve(palette);
}

StatusPill::StatusPill(const QString& status, bool compact, QWidget* parent)
    : QWidget(parent), m_label(SignRequestCardRules::statusLabel(status)),
      m_tone(SignRequestCardRules::statusTone(status)), m_compact(compact)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_label);
}

QFont StatusPill::font() const
{
    return systemFont(m_compact ? 10 : 11.5, QFont::Bold);
}

QSize StatusPill::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const qreal h = m_compact ? 6 : 8;
    const qreal v = m_compact ? 2 : 3.5;
    // toSize() rounds to the nearest whole number and could cut the text short, so one pixel is
    // added on the right: a compact label 40.4 wide needs 52.4, which rounds to 52 and becomes 53.
    return QSizeF(metrics.horizontalAdvance(m_label) + 2 * h, metrics.height() + 2 * v)
        .toSize()
        .grownBy({0, 0, 1, 0});
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = cardToneColor(m_tone, palette());
    QColor fill = colour;
    fill.setAlphaF(0.13f);
    const QRectF box = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(roundedRect(box, box.height() / 2));
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, m_label);
}

Pill::Pill(const QString& text, const DynamicColor& fill, const DynamicColor& fg, bool compact,
           QWidget* parent)
    : QAbstractButton(parent), m_fill(fill), m_fg(fg), m_compact(compact),
      m_animation(new QVariantAnimation(this)), m_spinTimer(new QTimer(this))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation->setDuration(120);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_press = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
    // Twelve steps of 30° at 80 ms make one turn in 0.96 s.
    m_spinTimer->setInterval(80);
    connect(m_spinTimer, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + 30) % 360;
        update();
    });
}

void Pill::setSpinning(bool spinning)
{
    if (m_spinning == spinning)
        return;
    m_spinning = spinning;
    if (spinning)
        m_spinTimer->start();
    else
        m_spinTimer->stop();
    // With neither icon nor label the spinner changes sizeHint(), so the layout has to ask again.
    updateGeometry();
    update();
}

void Pill::animatePress(bool down)
{
    // A disabled pill keeps its look: no press shows on it.
    const qreal target = down && isEnabled() ? 1.0 : 0.0;
    m_animation->stop();
    // Starting at the current amount avoids a jump: a pill let go at 0.4 runs from 0.4 back to 0.
    m_animation->setStartValue(m_press);
    m_animation->setEndValue(target);
    m_animation->start();
}

void Pill::changeEvent(QEvent* event)
{
    // A running animation would go on writing m_press after the reset, so it is stopped first.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        m_animation->stop();
        m_press = 0;
    }
    QAbstractButton::changeEvent(event);
}

QFont Pill::labelFont() const
{
    return systemFont(m_compact ? 11.5 : 13.5, QFont::DemiBold);
}

QSize Pill::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    const qreal inset = m_compact ? 9 : 12;
    const int height = m_compact ? 24 : 32;
    qreal width = metrics.horizontalAdvance(text());
    // A spinner adds width only when there is neither icon nor label, as otherwise it takes the
    // place of one of them. With an icon, a label 60 wide and a font 17 high, the large pill is 60
    // + 17 + 5 + 2 × 12 = 106 wide.
    if (!icon().isNull() || (m_spinning && text().isEmpty()))
        width += metrics.height() + (text().isEmpty() ? 0 : 5);
    return {int(std::ceil(width + 2 * inset)), height};
}

// Clicks in the corners outside the capsule don't count.
bool Pill::hitButton(const QPoint& pos) const
{
    const QRectF box(rect());
    return roundedRect(box, box.height() / 2).contains(pos);
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const QRectF box(rect());
    // Moving the origin to the centre and back makes the pill shrink towards its middle.
    painter.translate(box.center());
    painter.scale(drawnScale(), drawnScale());
    painter.translate(-box.center());
    QColor fill = m_fill.resolve(palette());
    fill.setAlphaF(float(fillOpacity()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(roundedRect(box, box.height() / 2));

    const QColor fg = m_fg.resolve(palette());
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal glyph = metrics.height();
    const bool hasGlyph = !icon().isNull() || m_spinning;
    const qreal textWidth = metrics.horizontalAdvance(text());
    const bool spinnerOnly = m_spinning && icon().isNull();
    const qreal gap = hasGlyph && !text().isEmpty() && !spinnerOnly ? 5 : 0;
    // In the 106 wide example of sizeHint() this is 17 + 5 + 60 = 82, so x starts at 53 - 41 = 12,
    // the inset, and the label at 34.
    const qreal contentWidth = spinnerOnly ? glyph : (hasGlyph ? glyph : 0) + gap + textWidth;
    qreal x = box.center().x() - contentWidth / 2;
    const QRectF glyphBox(x, box.center().y() - glyph / 2, glyph, glyph);
    if (m_spinning) {
        QPen pen(fg, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // drawArc() counts in sixteenths of a degree, counter-clockwise; the box is drawn in by 2
        // so the 1.6 pen stays inside it.
        painter.drawArc(glyphBox.adjusted(2, 2, -2, -2), m_spinAngle * 16, 270 * 16);
    } else if (!icon().isNull()) {
        painter.drawPixmap(glyphBox.toRect(), icon().pixmap(glyphBox.size().toSize()));
    }
    if (spinnerOnly)
        return;
    x += (hasGlyph ? glyph : 0) + gap;
    painter.setPen(fg);
    painter.setFont(font);
    painter.drawText(QRectF(x, box.top(), textWidth + 1, box.height()), Qt::AlignVCenter, text());
}

} // namespace parvel
