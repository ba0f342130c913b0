/*
 * Builds the canvas as a child of the given parent widget, gives it the state's document and a
 * fixed look, and wires up two flows. A change of desktop appearance reaches the backdrop, while
 * page, scale and visible-area changes are written into the state, the last two also leaving as
 * signals. The connections that write to the state come last, so the setup calls before them do
 * not write back.
 */
#include "canvas/CanvasHost.h"

#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "platform/ColorScheme.h"
#include "platform/Palette.h"

#include <QDateTime>

namespace parvel {

namespace {

DisplayMode displayModeFor(Layout layout)
{
    switch (layout) {
    case Layout::single:
        return DisplayMode::SinglePage;
    case Layout::twoUp:
        return DisplayMode::TwoUpContinuous;
    case Layout::continuous:
        break;
    }
    return DisplayMode::SinglePageContinuous;
}

} // namespace

CanvasHost::CanvasHost(DocState& state, QWidget* parent)
    : QObject(parent), m_state(&state), m_canvas(new CanvasView(parent))
{
    CanvasView* canvas = m_canvas;
    canvas->setState(&state);
    canvas->setDocument(state.pdf());
    canvas->setAutoScales(true);
    canvas->setDisplayMode(displayModeFor(state.layout()));
    canvas->setDisplaysPageBreaks(true);
    canvas->enablePageShadows(true);
    canvas->setBackgroundColor(canvasBackground.resolve(canvas->palette()));
    // The normal look's backdrop follows a switch of appearance; sepia and night keep theirs.
    connect(&ColorScheme::shared(), &ColorScheme::appearanceChanged, canvas,
            [canvas](Appearance appearance) {
                // The signal carries only the new appearance, so the old one is taken as the
                // opposite. On a switch to dark, the backdrop changes only if it still equals the
                // light colour.
                const Appearance before =
                    appearance == Appearance::dark ? Appearance::light : Appearance::dark;
                if (canvas->backgroundColor() == canvasBackground.resolve(before))
                    canvas->setBackgroundColor(canvasBackground.resolve(appearance));
            });
    canvas->setPageBreakMargins(
        QMarginsF(pageBreakSide, pageBreakTop, pageBreakSide, pageBreakBottom));

    // What this canvas shows flows back into the state; other views of the window do not.
    connect(canvas, &PageView::currentPageChanged, this, [this](int index) {
        // A negative index is dropped, so the state keeps the last real page.
        if (m_state && index >= 0)
            m_state->setPageIndex(index);
    });
    connect(canvas, &PageView::scaleChanged, this, [this](double scale) {
        if (m_state)
            m_state->setZoom(scale);
        emit zoomChanged(scale);
    });
    connect(canvas, &PageView::visibleAreaChanged, this, [this] {
        // Both pointers become null when their object is destroyed, so each is tested separately.
        if (m_canvas)
            m_canvas->viewport()->update();
        if (m_state)
            m_state->setScrolledAt(QDateTime::currentDateTime());
        emit scrolled();
    });
}

} // namespace parvel
