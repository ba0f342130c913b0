/*
 * Raises a window, then the visible windows attached to it through transientParent, and activates
 * the modal one raised last, a path that WindowToComeBackTo also uses to bring back the window it
 * noted.
 */
#include "platform/WindowFront.h"

#include <QGuiApplication>
#include <QWindow>

namespace parvel {
namespace {

// Raises the shown windows that `owner` carries, theirs after them; answers the modal one that
// ends up in front, if any.
QWindow* raiseOwned(QWindow* owner)
{
    QWindow* front = nullptr;
    for (QWindow* other : QGuiApplication::topLevelWindows()) {
        if (other == owner || !other->isVisible() || other->transientParent() != owner)
            continue;
        other->raise();
        if (other->modality() != Qt::NonModal)
            front = other;
        // The recursion runs after other is raised, so its own children land above it, and a modal
        // one among them takes over as front.
        if (QWindow* inner = raiseOwned(other))
            front = inner;
    }
    return front;
}

} // namespace

void raiseWithSheets(QWindow* window)
{
    if (!window)
        return;
    window->raise();
    QWindow* front = raiseOwned(window);
    (front ? front : window)->requestActivate();
}

void WindowToComeBackTo::note()
{
    QWindow* window = QGuiApplication::focusWindow();
    while (window && window->transientParent())
        window = window->transientParent();
    m_window = window;
}

void WindowToComeBackTo::comeBack()
{
    QWindow* window = m_window;
    // Cleared before the raise, so a second call without a new note takes the first shown window.
    m_window.clear();
    if (!window || !window->isVisible()) {
        window = nullptr;
        for (QWindow* shown : QGuiApplication::topLevelWindows()) {
            if (shown->isVisible() && shown->type() == Qt::Window) {
                window = shown;
                break;
            }
        }
    }
    raiseWithSheets(window);
}

} // namespace parvel
