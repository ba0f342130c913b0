#include "app/ZoomEventMonitor.h"

#include "canvas/CanvasView.h"
#include "canvas/PageView.h"

#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>

namespace parvel {
namespace {

PageView* pageViewAbove(QObject* target)
{
    for (auto* w = qobject_cast<QWidget*>(target); w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<PageView*>(w))
            return view;
    }
    return nullptr;
}

} // namespace

bool ZoomEventMonitor::canvasZoomFilter(QObject* target, QEvent* event)
{
    if (event->type() != QEvent::Wheel && event->type() != QEvent::NativeGesture)
        return false;
    PageView* view = pageViewAbove(target);
    if (!view)
        return false;
    // The canvas zooms by its own rules (and closes its editor first).
    if (qobject_cast<CanvasView*>(view))
        return CanvasView::routeZoomEvent(view, event);
    auto zoomAt = [view](double scale, QPointF globalPoint) {
        scale = std::clamp(scale, view->minScaleFactor(), view->maxScaleFactor());
        view->zoomAroundPoint(scale, view->viewport()->mapFromGlobal(globalPoint));
    };
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture)
            return false;
        zoomAt(view->scaleFactor() * (1 + gesture->value()), gesture->globalPosition());
        return true;
    }
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!(wheel->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    // With Alt held some systems turn the vertical wheel into a horizontal one.
    const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
    if (delta == 0)
        return false;
    zoomAt(view->scaleFactor() * std::exp(delta / 120.0 * 0.1), wheel->globalPosition());
    return true;
}

bool ZoomEventMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // Events reach the application filter once per widget they propagate to; the first (the
    // innermost widget) decides.
    if ((event->type() == QEvent::Wheel || event->type() == QEvent::NativeGesture) &&
        watched->isWidgetType() && canvasZoomFilter(watched, event))
        return true;
    return QObject::eventFilter(watched, event);
}

} // namespace parvel
