/*
 * Measures and paints a flat button whose optional icon and label are centred as one group, in one
 * of two modes. By default the label stays on one line and is elided when it doesn't fit; with
 * word wrap on, the height follows from the width and the label is painted as a block of lines.
 * The measuring and painting methods share the same insets and the same 6 px gap after the icon,
 * so a change to one has to be made in the others too.
 */
#include "window/SoftButton.h"

#include "window/Looks.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {
constexpr int sideInset = 12;
constexpr int topInset = 7;
constexpr qreal radius = 9;
} // namespace

SoftButton::SoftButton(const QString& text, const DynamicColor& fill, const DynamicColor& fg,
                       QWidget* parent)
    : QAbstractButton(parent), m_fill(fill), m_fg(fg)
{
    setText(text);
    setFont(systemFont(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SoftButton::setColors(const DynamicColor& fill, const DynamicColor& fg)
{
    m_fill = fill;
    m_fg = fg;
    update();
}

QSize SoftButton::sizeHint() const
{
    // A label 60.3 px wide gives 61 + 24 = 85 px, and a 16 px icon with its gap brings that to
    // 107. This is the one-line width even when wrapping is on.
    const QFontMetrics metrics(font());
    // Rounded up: a label measured a fraction narrower than it paints would end in an ellipsis.
    int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 2 * sideInset;
    if (!icon().isNull())
        width += iconSize().width() + 6;
    return {width, metrics.height() + 2 * topInset};
}

void SoftButton::setWordWrap(bool on)
{
    m_wrap = on;
    QSizePolicy policy = sizePolicy();
    // Layouts ask for heightForWidth() only when the size policy carries this flag, so it has to
    // change together with m_wrap. The horizontal policy stays as it was.
    policy.setHeightForWidth(on);
    setSizePolicy(policy);
    updateGeometry();
}

int SoftButton::heightForWidth(int width) const
{
    // At a width of 120 with a 16 px icon, 120 - 24 - 22 leaves 74 px for the lines. The floor of
    // 1 keeps the rectangle valid when the button is narrower than its insets.
    const int room = std::max(1, width - 2 * sideInset - (icon().isNull() ? 0 : iconSize().width() + 6));
    const QRect text =
        fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, this->text());
    // An empty label still gets the height of one line.
    return std::max(text.height(), fontMetrics().height()) + 2 * topInset;
}

QSize SoftButton::minimumSizeHint() const
{
    if (!m_wrap)
        return QAbstractButton::minimumSizeHint();
    const int iconRoom = icon().isNull() ? 0 : iconSize().width() + 6;
    // Room for about six wide letters, so a wrapping button may become much narrower than its
    // one-line size hint.
    return {2 * sideInset + iconRoom + fontMetrics().horizontalAdvance(QStringLiteral("MMMMMM")),
            fontMetrics().height() + 2 * topInset};
}

void SoftButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity covers what is painted from here on: fill, icon and label fade together.
    if (!isEnabled())
        painter.setOpacity(0.45);
    QColor fill = m_fill.resolve(palette());
    // The alpha is scaled rather than set, so a fill that is already translucent becomes lighter
    // still: 0.5 turns into 0.35.
    if (isDown())
        fill.setAlphaF(fill.alphaF() * 0.7f);
    painter.fillPath(roundedRect(QRectF(rect()), radius), fill);

    const QRect content = rect().adjusted(sideInset, topInset, -sideInset, -topInset);
    if (m_wrap) {
        paintWrapped(painter, content);
        return;
    }
    QRect textRect = content;
    // A label longer than the button ends in an ellipsis rather than being cut at both sides.
    const int room = content.width() - (icon().isNull() ? 0 : iconSize().width() + 6);
    const QString label = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
    if (!icon().isNull()) {
        const QSize size = iconSize();
        // Measured after eliding, so the group is centred by what is really drawn. With content
        // from x 12, 100 px wide, a 16 px icon and a 40 px label, the total is 62, the icon starts
        // at 31 and the label at 53.
        const int textWidth = fontMetrics().horizontalAdvance(label);
        const int total = size.width() + 6 + textWidth;
        const int left = content.x() + (content.width() - total) / 2;
        icon().paint(&painter, QRect(left, content.center().y() - size.height() / 2 + 1,
                                     size.width(), size.height()));
        textRect = QRect(left + size.width() + 6, content.y(), textWidth, content.height());
    }
    painter.setPen(m_fg.resolve(palette()));
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignCenter, label);
}

void SoftButton::paintWrapped(QPainter& painter, const QRect& content)
{
    // The icon beside the block of lines, the two centred together.
    const int iconRoom = icon().isNull() ? 0 : iconSize().width() + 6;
    // Lines are broken at the same room that heightForWidth() works with, so the block fits the
    // height given for this width. Only the width of the result is used below.
    const QRect lines = fontMetrics().boundingRect(
        QRect(0, 0, std::max(1, content.width() - iconRoom), 100000),
        Qt::TextWordWrap | Qt::AlignHCenter, text());
    const int left = content.x() + (content.width() - (iconRoom + lines.width())) / 2;
    if (iconRoom)
        icon().paint(&painter, QRect(left, content.center().y() - iconSize().height() / 2 + 1,
                                           iconSize().width(), iconSize().height()));
    painter.setPen(m_fg.resolve(palette()));
    painter.setFont(font());
    // The rectangle is as wide as the widest measured line, which keeps the line breaks as
    // measured, and the lines are centred vertically in the full content height.
    painter.drawText(QRect(left + iconRoom, content.y(), lines.width(), content.height()),
                     Qt::AlignCenter | Qt::TextWordWrap, text());
}

} // namespace parvel
