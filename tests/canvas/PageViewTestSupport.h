#pragma once

#include "canvas/CanvasServices.h"
#include "canvas/PageView.h"
#include "fixtures/PdfBuilder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <functional>
#include <memory>

namespace parvel::test {

inline pdf::Document documentOf(const fixtures::PdfBuilder& builder)
{
    return pdf::Document::openData(builder.build());
}

// Spins the event loop until `done` holds or the time runs out.
inline bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Waits until the view has read the text of every page (it reads text on a worker).
inline bool waitForTexts(PageView& view, int ms = 10000)
{
    for (int p = 0; p < view.pageCount(); ++p)
        view.textPage(p);
    return waitFor(
        [&] {
            for (int p = 0; p < view.pageCount(); ++p)
                if (!view.hasTextPage(p))
                    return false;
            return true;
        },
        ms);
}

// A shown page view of a given viewport size, its pages' text read.
inline std::unique_ptr<PageView> shownView(const pdf::Document& doc, QSize size = {800, 600})
{
    auto view = std::make_unique<PageView>();
    view->resize(size);
    view->setDocument(doc);
    view->show();
    QApplication::processEvents();
    waitForTexts(*view);
    return view;
}

inline void sendMouse(PageView& view, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

inline void click(PageView& view, QPointF pos)
{
    sendMouse(view, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}

// Puts hand-overs in place for one test and takes them away again at its end.
struct ScopedCanvasServices {
    explicit ScopedCanvasServices(const std::function<void(CanvasServices::Hooks&)>& fill)
    {
        CanvasServices::Hooks hooks;
        fill(hooks);
        CanvasServices::install(std::move(hooks));
    }
    ~ScopedCanvasServices() { CanvasServices::install({}); }
};

} // namespace parvel::test
