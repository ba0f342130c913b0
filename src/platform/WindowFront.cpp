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

} // namespace parvel
