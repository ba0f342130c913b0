/*
 * Shows the state's current message in a capsule and takes it away after a set time. A change
 * signal copies the text, resizes the widget and starts the single-shot timer. When the timer
 * ends, the message is cleared in the state rather than here, and hudChanged() hides the widget
 * once the state holds none.
 */
#include "window/HeadsUp.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "window/Looks.h"

#include <QPainter>

namespace parvel {
namespace {
constexpr int sideInset = 14;
constexpr int topInset = 8;
} // namespace

HeadsUp::HeadsUp(DocState& state, QWidget* parent, int durationMs)
    : QWidget(parent), m_state(&state)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(systemFont(13, QFont::DemiBold));
    m_timer.setSingleShot(true);
    m_timer.setInterval(durationMs);
    connect(&m_timer, &QTimer::timeout, this, &HeadsUp::expire);
    connect(&state, &DocState::hudChanged, this, &HeadsUp::hudChanged);
    // Picks up a message set before this widget existed, or hides the widget if there is none.
    hudChanged();
}

void HeadsUp::hudChanged()
{
    const std::optional<QString> hud = m_state ? m_state->hud() : std::nullopt;
    if (!hud) {
        m_timer.stop();
        m_text.clear();
        hide();
        return;
    }
    // Once the timer has ended, the same text counts as new and starts another count.
    if (*hud == m_text && m_timer.isActive())
        return;
    m_text = *hud;
    m_timer.start(); // restarting drops the count kept for the text this one replaces
    updateGeometry();
    adjustSize();
    show();
    update();
}

void HeadsUp::expire()
{
    // Only the text this count belongs to is cleared.
    if (m_state && m_state->hud() == m_text)
        m_state->setHud(std::nullopt);
}

QSize HeadsUp::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The extra 16 is the 8 px that paintEvent() trims on each side, and the extra 8 is its 2
    // above plus 6 below; change them together.
    return {metrics.horizontalAdvance(m_text) + 2 * sideInset + 16,
            metrics.height() + 2 * topInset + 8};
}

void HeadsUp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Room around the capsule for its shadow.
    const QRectF capsule = QRectF(rect()).adjusted(8, 2, -8, -6);
    const QPainterPath shape = roundedRect(capsule, capsule.height() / 2);
    paintShadow(painter, shape, QColor(0, 0, 0, 31), 8, {0, 3});
    painter.fillPath(shape, Palette::surface.resolve(palette()));
    painter.setPen(Palette::ink.resolve(palette()));
    painter.drawText(capsule, Qt::AlignCenter, m_text);
}

} // namespace parvel
