#include "canvas/FirstPaint.h"

#include "canvas/PageView.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace parvel {
namespace {

// Watches the view's paints; on the first one with every tile in, queues `done` behind it.
class SharpPaintWatch : public QObject {
public:
    SharpPaintWatch(PageView* view, QObject* context, std::function<void()> done)
        : QObject(view), m_view(view), m_context(context), m_done(std::move(done))
    {
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_done && m_view->isFullyRendered()) {
            if (m_context)
                QTimer::singleShot(0, m_context, std::exchange(m_done, nullptr));
            deleteLater();
        }
        return false;
    }

private:
    PageView* m_view;
    QPointer<QObject> m_context;
    std::function<void()> m_done;
};

} // namespace

void afterPaintedSharp(PageView* view, QObject* context, std::function<void()> then, int fallbackMs)
{
    // A view not on screen yet has no page to wait for so far, which is not the same as having
    // drawn them all.
    if (!view || (view->isVisible() && view->isFullyRendered())) {
        QTimer::singleShot(0, context, std::move(then));
        return;
    }
    auto once = std::make_shared<std::function<void()>>(std::move(then));
    auto run = [once] {
        if (*once)
            std::exchange(*once, nullptr)();
    };
    new SharpPaintWatch(view, context, run);
    QTimer::singleShot(fallbackMs, context, run);
}

} // namespace parvel
