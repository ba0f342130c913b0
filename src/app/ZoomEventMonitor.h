#pragma once

#include <QObject>

class QEvent;

namespace parvel {

class PageView;

// Zooms the page view under the pointer on a pinch, or on the wheel with Ctrl or Alt held,
// before the view itself sees the event. Installed once on the application.
class ZoomEventMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the event was a zoom of a page view (and was carried out).
    static bool canvasZoomFilter(QObject* target, QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace parvel
