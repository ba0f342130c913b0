// The canvas host: the presentation it gives the canvas, and what flows back into the state.

#include "canvas/CanvasHost.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "PageViewTestSupport.h"
#include "platform/Palette.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Builds the pages in memory and reads them back as a document, so no test here needs a file on
// disk.
std::shared_ptr<PDFFile> numberedFile(int pages)
{
    return PDFFile::read(fixtures::PdfBuilder().addNumberedPages(pages).build(),
                         QStringLiteral("host.pdf"));
}

TEST(CanvasHost, TheLayoutAtCreationPicksTheDisplayMode)
{
    for (const auto& [layout, mode] :
         {std::pair(Layout::continuous, DisplayMode::SinglePageContinuous),
          std::pair(Layout::single, DisplayMode::SinglePage),
          std::pair(Layout::twoUp, DisplayMode::TwoUpContinuous)}) {
        DocState state(numberedFile(3));
        // Set before the host is built, since the check is that its constructor picks up the
        // layout; each pass therefore makes a new state and host.
        state.setLayout(layout);
        QWidget window;
        // Declared last so that it is destroyed first, while the state and window it was given
        // still exist.
        CanvasHost host(state, &window);
        EXPECT_EQ(host.canvas()->displayMode(), mode);
        EXPECT_EQ(host.canvas()->state(), &state);
        EXPECT_EQ(host.canvas()->pageBreakMargins(), QMarginsF(10, 10, 10, 14));
        EXPECT_TRUE(host.canvas()->autoScales());
    }
}

TEST(CanvasHost, PagesZoomAndScrollingFlowBackIntoTheState)
{
    DocState state(numberedFile(6));
    QWidget window;
    window.resize(800, 600);
    CanvasHost host(state, &window);
    CanvasView* canvas = host.canvas();
    canvas->resize(800, 600);
    window.show();
    QApplication::processEvents();

    QSignalSpy zoomed(&host, &CanvasHost::zoomChanged);
    // A new host has auto scaling on, so it is turned off before a fixed scale is set.
    canvas->setAutoScales(false);
    canvas->setScaleFactor(1.5);
    EXPECT_DOUBLE_EQ(state.zoom(), 1.5);
    EXPECT_GE(zoomed.count(), 1);

    QSignalSpy pageSpy(&state, &DocState::pageIndexChanged);
    canvas->goToPage(4);
    EXPECT_EQ(state.pageIndex(), 4);
    // Taken after the first jump, so only a notice from the repeated jump could change the count.
    const int notices = int(pageSpy.count());
    canvas->goToPage(4); // the same page: no notice
    EXPECT_EQ(pageSpy.count(), notices);

    QSignalSpy scrolled(&host, &CanvasHost::scrolled);
    // Cleared because the zoom and page jump above may already have set it; a valid time below
    // then comes from the scroll.
    state.setScrolledAt(QDateTime());
    // Scrolls up from page index 4, where there is room above; a bar already at its minimum would
    // clamp the value and signal nothing.
    canvas->verticalScrollBar()->setValue(canvas->verticalScrollBar()->value() - 40);
    EXPECT_GE(scrolled.count(), 1);
    EXPECT_TRUE(state.scrolledAt().isValid());
}

TEST(CanvasLook, NightThenNormalLeavesTheCanvasAsItWas)
{
    DocState state(numberedFile(1));
    QWidget window;
    CanvasHost host(state, &window);
    CanvasView* canvas = host.canvas();
    // Kept from before any look is applied, as the reference for the return to normal.
    const QColor normal = canvas->backgroundColor();
    EXPECT_EQ(normal, canvasBackground.resolve(canvas->palette()));
    canvas->applyLook(Look::night);
    EXPECT_EQ(canvas->pageLook(), PageLook::Night);
    EXPECT_NE(canvas->backgroundColor(), normal);
    canvas->applyLook(Look::normal);
    EXPECT_EQ(canvas->pageLook(), PageLook::Normal);
    EXPECT_EQ(canvas->backgroundColor(), normal);
}

} // namespace
} // namespace parvel
