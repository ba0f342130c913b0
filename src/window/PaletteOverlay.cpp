/*
 * Keeps the command palette's visibility in step with one flag in the state. flagChanged() is the
 * one place that makes, shows and removes the palette; a click on the backdrop only resets the
 * flag and leaves the rest to that path. An event filter on the window keeps the overlay and the
 * palette placed as the window resizes.
 */
#include "window/PaletteOverlay.h"

#include "document/DocState.h"
#include "window/WindowParts.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace parvel {

PaletteOverlay::PaletteOverlay(DocState& state, QWidget* window) : QWidget(window), m_state(&state)
{
    window->installEventFilter(this);
    connect(&state, &DocState::showPaletteChanged, this, &PaletteOverlay::flagChanged);
    hide();
    // The flag may already be set when the overlay is made.
    flagChanged();
}

void PaletteOverlay::flagChanged()
{
    if (!m_state)
        return;
    if (!m_state->showPalette()) {
        if (m_palette)
            m_palette->deleteLater(); // it may be in the middle of its own event
        // Cleared at once, since the deletion comes later: a flag set again before then gets a new
        // palette.
        m_palette = nullptr;
        hide();
        return;
    }
    if (!m_palette)
        m_palette = WindowParts::make(WindowPart::commandPalette, *m_state, {}, this);
    if (!m_palette)
        return; // not part of the program yet
    place();
    show();
    raise();
    m_palette->setFocus(Qt::PopupFocusReason);
}

void PaletteOverlay::place()
{
    if (QWidget* window = parentWidget())
        setGeometry(window->rect());
    if (m_palette) {
        // Centred across the overlay: in a 1000 px window a 600 px palette starts at x = 200.
        const QSize size = m_palette->sizeHint();
        m_palette->setGeometry((width() - size.width()) / 2, paletteTop, size.width(),
                               size.height());
    }
}

bool PaletteOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void PaletteOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 31));
}

void PaletteOverlay::mousePressEvent(QMouseEvent* event)
{
    // Only the backdrop closes it: a press the palette left unhandled comes here too.
    if (m_palette && m_palette->geometry().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    if (m_state && m_state->showPalette())
        m_state->setShowPalette(false);
    event->accept();
}

} // namespace parvel
