#include "app/PageViewBridge.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"

#include "../canvas/PageViewTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

constexpr Box SquareBox{100, 500, 300, 700};
const QPointF InSquare(200, 600);

// Ten pages, each with a filled square of one colour, on pages of the given height.
QByteArray squares(double r, double g, double b, double height = 792)
{
    PdfBuilder builder;
    for (int i = 0; i < 10; ++i) {
        PageSpec page;
        page.mediaBox = Box{0, 0, 612, height};
        page.rects = {Rect{SquareBox, r, g, b}};
        builder.addPage(page);
    }
    return builder.build();
}

QColor colorAt(PageView& view, QPointF viewPoint)
{
    const QImage shot = view.viewport()->grab().toImage();
    return shot.pixelColor((viewPoint * shot.devicePixelRatio()).toPoint());
}

bool isRed(const QColor& c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}
bool isGreen(const QColor& c)
{
    return c.green() > 100 && c.red() < 60 && c.blue() < 60;
}
bool isBlue(const QColor& c)
{
    return c.blue() > 200 && c.red() < 60 && c.green() < 60;
}

// A document window's state and page view, joined by the bridge; the pages show green squares.
struct Window {
    Window()
    {
        state.setUndo(&undo);
        view = test::shownView(state.pdf(), {700, 600});
        view->setScaleFactor(1.0);
        bridge = new PageViewBridge(view.get());
        state.setView(bridge);
    }

    DocState state{PDFFile::read(squares(0, 0.6, 0), QStringLiteral("squares.pdf"))};
    UndoManager undo;
    std::unique_ptr<PageView> view;
    PageViewBridge* bridge = nullptr; // owned by the view
};

} // namespace

TEST(PageViewBridge, ViewReturnsToTheSamePointAfterASwap)
{
    // The swapped-in page is taller, so the pages after it move down the canvas.
    const pdf::Document answer = pdf::Document::openData(squares(1, 0, 0, 1008));
    struct Case {
        int shown, swapped;
    };
    for (const Case c : {Case{2, 2}, Case{6, 2}}) {
        SCOPED_TRACE(testing::Message() << "showing " << c.shown << ", swapping " << c.swapped);
        Window w;
        w.view->goToDestination(PageDestination{c.shown, QPointF(0, 600)});
        const PageDestination before = w.view->currentDestination();
        ASSERT_EQ(before.pageIndex, c.shown);

        ASSERT_TRUE(w.state.replacePage(c.swapped, answer.page(c.swapped), "Edit Text"));
        EXPECT_EQ(w.view->page(c.swapped), w.state.pdf().page(c.swapped));
        const PageDestination after = w.view->currentDestination();
        EXPECT_EQ(after.pageIndex, c.shown);
        ASSERT_TRUE(after.point);
        EXPECT_NEAR(after.point->x(), before.point->x(), 1.0);
        EXPECT_NEAR(after.point->y(), before.point->y(), 1.0);

        const std::optional<pdf::Destination> reported = w.bridge->currentDestination();
        ASSERT_TRUE(reported);
        EXPECT_EQ(reported->page, w.state.pdf().page(c.shown));
        EXPECT_NEAR(reported->point.y(), before.point->y(), 1.0);
    }
}

namespace {

// Waits until the frozen picture is drawn, or the freeze is over.
bool freezeDrawnOrOver(Window& w)
{
    return test::waitFor(
        [&] { return w.view->isFreezeDrawn() || w.bridge->pageFreeze().isNull(); });
}

} // namespace

TEST(PageViewBridge, SwappedPageShowsFrozenThenRendersWithoutTheOldTiles)
{
    Window w;
    const pdf::Document answer = pdf::Document::openData(squares(1, 0, 0));
    ASSERT_TRUE(test::waitFor([&] { return w.view->isFullyRendered(); }));
    const QPointF inside = w.view->convertPointFromPage(InSquare, 0);
    ASSERT_TRUE(isGreen(colorAt(*w.view, inside)));

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(w.state.replacePage(0, answer.page(0), "Edit Text"));
    const pdf::Page swapped = w.state.pdf().page(0);
    EXPECT_EQ(w.bridge->pageFreeze(), swapped);
    // The picture is drawn on a worker (the page may take long to decode); once there, it shows
    // over the page while the page's tiles render.
    ASSERT_TRUE(freezeDrawnOrOver(w));
    if (w.view->isFreezeDrawn()) {
        EXPECT_TRUE(isRed(colorAt(*w.view, inside)));
    }

    ASSERT_TRUE(test::waitFor([&] { return w.bridge->pageFreeze().isNull(); }));
    EXPECT_GE(clock.elapsed(), DocState::pageFreezeMs - 50);
    ASSERT_TRUE(test::waitFor([&] { return w.view->isFullyRendered(); }));
    EXPECT_TRUE(isRed(colorAt(*w.view, inside)));

    // Undo brings the old page back; the view shows none of the page it took out.
    ASSERT_TRUE(w.undo.undo());
    EXPECT_EQ(w.view->page(0), w.state.pdf().page(0));
    EXPECT_FALSE(isRed(colorAt(*w.view, inside))) << "a tile of the page swapped out is drawn";
    ASSERT_TRUE(test::waitFor([&] { return w.view->isFullyRendered(); }));
    EXPECT_TRUE(isGreen(colorAt(*w.view, inside)));

    // Without the freeze, the area is blank until the new page's tiles arrive.
    ASSERT_TRUE(w.state.replacePage(0, answer.page(0), "Edit Text"));
    w.bridge->setPageFreeze({});
    EXPECT_FALSE(isGreen(colorAt(*w.view, inside))) << "a tile of the page swapped out is drawn";
    ASSERT_TRUE(test::waitFor([&] { return w.view->isFullyRendered(); }));
    EXPECT_TRUE(isRed(colorAt(*w.view, inside)));
}

TEST(PageViewBridge, LaterSwapKeepsItsFreezeWhenTheEarlierOneEnds)
{
    Window w;
    const pdf::Document red = pdf::Document::openData(squares(1, 0, 0));
    const pdf::Document blue = pdf::Document::openData(squares(0, 0, 1));
    const QPointF inside = w.view->convertPointFromPage(InSquare, 0);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(w.state.replacePage(0, red.page(0), "Edit Text"));
    ASSERT_TRUE(freezeDrawnOrOver(w));
    if (w.view->isFreezeDrawn()) {
        EXPECT_TRUE(isRed(colorAt(*w.view, inside)));
    }
    ASSERT_TRUE(test::waitFor([&] { return clock.elapsed() >= 300; }));

    QElapsedTimer sinceSecond;
    sinceSecond.start();
    ASSERT_TRUE(w.state.replacePage(0, blue.page(0), "Edit Text"));
    const pdf::Page second = w.state.pdf().page(0);
    EXPECT_EQ(w.bridge->pageFreeze(), second);
    ASSERT_TRUE(freezeDrawnOrOver(w));
    if (w.view->isFreezeDrawn()) {
        EXPECT_TRUE(isBlue(colorAt(*w.view, inside)));
    }

    // Past the first freeze's end, before the second's.
    ASSERT_TRUE(test::waitFor([&] { return clock.elapsed() >= DocState::pageFreezeMs + 100; }));
    if (sinceSecond.elapsed() < DocState::pageFreezeMs - 20) {
        EXPECT_EQ(w.bridge->pageFreeze(), second);
        EXPECT_TRUE(isBlue(colorAt(*w.view, inside)));
    }
    ASSERT_TRUE(test::waitFor([&] { return w.bridge->pageFreeze().isNull(); }));
    EXPECT_GE(sinceSecond.elapsed(), DocState::pageFreezeMs - 50);
}
