/*
 * Checks how a shown PageView maps between page space, which is y-up and in points, and viewport
 * space, which is y-down and scaled, and how scrolling, zooming and layout modes move that
 * mapping. Each test builds a document in memory, shows it, sets a scale and compares rectangles,
 * points or signal counts. Rectangles and converted points are relative to the viewport, so they
 * go stale on the next scroll, zoom or layout change and are fetched again after one. Tolerances
 * of 1e-6 cover pure arithmetic, while 1.0 allows for scroll bars that move in whole steps.
 */
#include "PageViewTestSupport.h"

#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// A portrait page turned a quarter round, whose crop box sits away from the origin: the case in
// which y-up page space, rotation and the crop offset all have to agree.
pdf::Document rotatedCroppedDocument()
{
    PdfBuilder b;
    b.addNumberedPages(2);
    PageSpec rotated;
    rotated.mediaBox = {0, 0, 612, 792};
    // 300 points wide and 500 high with neither corner at zero, so a missed offset or an unswapped
    // side gives different numbers.
    rotated.cropBox = Box{50, 100, 350, 600};
    rotated.rotate = 90;
    b.addPage(rotated);
    return test::documentOf(b);
}

void expectNear(QPointF a, QPointF b)
{
    EXPECT_NEAR(a.x(), b.x(), 1e-6);
    EXPECT_NEAR(a.y(), b.y(), 1e-6);
}

} // namespace

TEST(PageViewGeometry, PointsRoundTripOnARotatedPageWithAnOffsetCropBox)
{
    auto view = test::shownView(rotatedCroppedDocument());
    view->setScaleFactor(1.5);
    view->goToPage(2);
    ASSERT_EQ(view->currentPageIndex(), 2);
    const QRectF shown = view->pageViewRect(2);
    // Turned a quarter round: 500 points of crop height become the width.
    EXPECT_NEAR(shown.width(), 500 * 1.5, 1e-6);
    EXPECT_NEAR(shown.height(), 300 * 1.5, 1e-6);

    // Turned clockwise, the crop box's lower-left corner shows at the top left and its
    // lower-right corner at the top right.
    expectNear(view->convertPointFromPage({50, 100}, 2), shown.topLeft());
    // Page y runs to the right in the view and page x runs down: y from 100 to 600 moves 500 * 1.5
    // = 750 across, x from 50 to 350 moves 300 * 1.5 = 450 down.
    expectNear(view->convertPointFromPage({50, 600}, 2), shown.topRight());
    expectNear(view->convertPointFromPage({350, 100}, 2), shown.bottomLeft());

    // (0, 0) lies outside the crop box, so conversion has to carry on past the page's edge instead
    // of clamping to it.
    for (QPointF p : {QPointF(50, 100), QPointF(123.25, 456.5), QPointF(349, 599), QPointF(0, 0)}) {
        const QPointF v = view->convertPointFromPage(p, 2);
        expectNear(view->convertPointToPage(v, 2), p);
    }
    // The sides swap on the way out and again on the way back: 40 by 100 points shows as 150 by
    // 60. Both must come back positive, whichever corner the rotation puts first.
    const QRectF r(60, 200, 40, 100);
    const QRectF back = view->convertRectToPage(view->convertRectFromPage(r, 2), 2);
    EXPECT_NEAR(back.x(), r.x(), 1e-6);
    EXPECT_NEAR(back.y(), r.y(), 1e-6);
    EXPECT_NEAR(back.width(), r.width(), 1e-6);
    EXPECT_NEAR(back.height(), r.height(), 1e-6);

    // The media box shows more of the page, and the same page point stays put on the page.
    view->setDisplayBox(DisplayBox::MediaBox);
    view->goToPage(2);
    // 792 points of media height give 1188 across. The round trip below holds only if both
    // directions use the same box.
    EXPECT_NEAR(view->pageViewRect(2).width(), 792 * 1.5, 1e-6);
    expectNear(view->convertPointToPage(view->convertPointFromPage({123.25, 456.5}, 2), 2),
               {123.25, 456.5});
}

TEST(PageViewGeometry, PageAtPointAndNearestPage)
{
    auto view = test::shownView(rotatedCroppedDocument());
    view->setScaleFactor(0.5);
    const QRectF first = view->pageViewRect(0);
    EXPECT_EQ(view->pageIndexForPoint(first.center(), false), 0);
    // The gap between two pages belongs to no page, but its nearest page is found.
    const QPointF gap(first.center().x(), first.bottom() + 3);
    EXPECT_EQ(view->pageIndexForPoint(gap, false), -1);
    EXPECT_EQ(view->pageIndexForPoint(gap, true), 0);
    // At x = 1 the point is in the margin beside page 1, which relies on pages narrower than the
    // viewport at this scale.
    const QPointF leftOfAll(1, view->pageViewRect(1).center().y());
    EXPECT_EQ(view->pageIndexForPoint(leftOfAll, false), -1);
    EXPECT_EQ(view->pageIndexForPoint(leftOfAll, true), 1);
}

TEST(PageViewGeometry, LayoutsPlacePagesInRows)
{
    PdfBuilder b;
    b.addNumberedPages(5);
    auto view = test::shownView(test::documentOf(b), {1400, 900});
    view->setScaleFactor(0.5);

    view->setDisplayMode(DisplayMode::TwoUpContinuous);
    // Pages 0 and 1 share the first row, so page 0 does not stand alone as a cover, and page 2
    // opens the second row.
    EXPECT_NEAR(view->pageViewRect(0).top(), view->pageViewRect(1).top(), 1e-6);
    EXPECT_LT(view->pageViewRect(0).right(), view->pageViewRect(1).left());
    EXPECT_GT(view->pageViewRect(2).top(), view->pageViewRect(0).bottom());

    view->setDisplayMode(DisplayMode::SinglePage);
    view->goToPage(3);
    // Only the current page is laid out in this mode; the others answer with an empty rectangle.
    EXPECT_EQ(view->visiblePages(), QList<int>{3});
    EXPECT_TRUE(view->pageViewRect(2).isEmpty());
    view->goToNextPage();
    EXPECT_EQ(view->currentPageIndex(), 4);

    view->setDisplayMode(DisplayMode::SinglePageContinuous);
    view->goToPage(1);
    EXPECT_EQ(view->currentPageIndex(), 1);
    // Going to a page leaves its top margin in view, so the page starts that far below the
    // viewport's top edge.
    EXPECT_NEAR(view->pageViewRect(1).top(), view->pageBreakMargins().top(), 1.0);
}

TEST(PageViewGeometry, DestinationsRestoreThePlaceShown)
{
    PdfBuilder b;
    b.addNumberedPages(6);
    auto view = test::shownView(test::documentOf(b));
    view->setScaleFactor(1.25);
    view->goToDestination(PageDestination{3, QPointF(100, 500)});
    EXPECT_EQ(view->currentPageIndex(), 3);
    const PageDestination here = view->currentDestination();
    ASSERT_EQ(here.pageIndex, 3);
    // One scroll step at scale 1.25 is 1 / 1.25 = 0.8 points, which the tolerance of 1 point has
    // to absorb.
    EXPECT_NEAR(here.point->y(), 500, 1.0);

    // Moving away first makes sure the restore really scrolls.
    view->goToPage(0);
    view->goToDestination(here);
    EXPECT_NEAR(view->currentDestination().point->y(), 500, 1.0);

    // A rectangle far down the document is brought into view.
    view->goToRect(QRectF(72, 72, 100, 20), 5);
    const QRectF shown = view->convertRectFromPage(QRectF(72, 72, 100, 20), 5);
    EXPECT_TRUE(QRectF(view->viewport()->rect()).contains(shown));
}

TEST(PageViewGeometry, OneScaleSignalPerChange)
{
    PdfBuilder b;
    b.addNumberedPages(3);
    auto view = test::shownView(test::documentOf(b));
    // Attached after the view is shown, so scale changes during set-up are not counted. The counts
    // below are running totals.
    QSignalSpy spy(view.get(), &PageView::scaleChanged);

    view->setScaleFactor(2.0);
    EXPECT_EQ(spy.count(), 1);
    view->setScaleFactor(2.0); // no change, no signal
    EXPECT_EQ(spy.count(), 1);
    view->zoomIn();
    EXPECT_EQ(spy.count(), 2);
    view->setScaleFactor(1000); // clamped to the maximum: one change
    EXPECT_EQ(spy.count(), 3);
    EXPECT_DOUBLE_EQ(view->scaleFactor(), view->maxScaleFactor());
    view->zoomIn(); // already at the maximum
    EXPECT_EQ(spy.count(), 3);
    view->zoomAroundPoint(0.5, QPointF(100, 100));
    EXPECT_EQ(spy.count(), 4);

    // Turning auto-scaling on applies the fit at once instead of waiting for the next resize.
    view->setAutoScales(true);
    EXPECT_EQ(spy.count(), 5);
    EXPECT_NEAR(view->scaleFactor(), view->scaleFactorForSizeToFit(), 1e-9);
    view->resize(1000, 600); // auto-scaling follows the width
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 6);
    // The signal carries the new scale itself, hence the exact comparison.
    EXPECT_EQ(spy.last().at(0).toDouble(), view->scaleFactor());
}

TEST(PageViewGeometry, ZoomAroundAPointKeepsThatPointUnderThePointer)
{
    PdfBuilder b;
    b.addNumberedPages(4);
    auto view = test::shownView(test::documentOf(b));
    view->setScaleFactor(1.0);
    // Page 1 has pages before and after it, which leaves room to scroll either way while the zoom
    // holds its point.
    view->goToPage(1);
    const QPointF pointer(300, 250);
    const int page = view->pageIndexForPoint(pointer, true);
    const QPointF before = view->convertPointToPage(pointer, page);
    view->zoomAroundPoint(2.5, pointer);
    EXPECT_FALSE(view->autoScales());
    // A page-space point does not depend on scale, so converting the old one back shows how far
    // the page slid under the pointer.
    const QPointF after = view->convertPointFromPage(before, page);
    EXPECT_NEAR(after.x(), pointer.x(), 1.0);
    EXPECT_NEAR(after.y(), pointer.y(), 1.0);
}

TEST(PageViewGeometry, CurrentPageFollowsScrollingWithOneSignalPerPage)
{
    PdfBuilder b;
    b.addNumberedPages(10);
    auto view = test::shownView(test::documentOf(b));
    view->setScaleFactor(1.0);
    QSignalSpy spy(view.get(), &PageView::currentPageChanged);
    const QRectF third = view->pageViewRect(3);
    // The rectangle's top is the distance still to scroll, and the cast drops its fraction: a top
    // of 2500.7 scrolls by 2500 and leaves the page 0.7 below the edge. The jump passes pages 1
    // and 2 in one step, so they must not be signalled.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() +
                                        static_cast<int>(third.top()));
    EXPECT_EQ(view->currentPageIndex(), 3);
    EXPECT_EQ(spy.count(), 1);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 5);
    EXPECT_EQ(spy.count(), 1);
}
