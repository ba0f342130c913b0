#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace parvel {

class CanvasView;
class DocState;

// Places a window's one canvas: creates it over the state's document with the window's fixed
// presentation, links it with the state, and feeds what the person does to the view (pages
// turned, zoom, scrolling) back into the state and out as signals. Pages are rendered sharp
// again by the view itself once zooming settles.
class CanvasHost : public QObject {
    Q_OBJECT
public:
    CanvasHost(DocState& state, QWidget* parent);

    CanvasView* canvas() const { return m_canvas; }

    static constexpr double pageBreakTop = 10, pageBreakSide = 10, pageBreakBottom = 14;

signals:
    void zoomChanged(double scale);
    // Every scroll step.
    void scrolled();

private:
    QPointer<DocState> m_state;
    QPointer<CanvasView> m_canvas;
};

} // namespace parvel
