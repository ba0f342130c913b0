#include "PageViewTestSupport.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

constexpr Box SquareBox{100, 500, 300, 700};

// `pages` pages, each with a filled square of one colour.
pdf::Document squares(int pages, double r, double g, double b)
{
    PdfBuilder builder;
    for (int i = 0; i < pages; ++i) {
        PageSpec page;
        page.rects = {Rect{SquareBox, r, g, b}};
        builder.addPage(page);
    }
    return test::documentOf(builder);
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

} // namespace

TEST(PageViewFreeze, SnapshotRendersTheRegionWithAnnotationsAtTheViewsScaleAtLeastOne)
{
    PdfBuilder builder;
    PageSpec spec;
    spec.rects = {Rect{SquareBox, 0, 0.6, 0}};
    spec.annotations = {Annotation::square({350, 100, 450, 200})};
    builder.addPage(spec);
    auto view = test::shownView(test::documentOf(builder));
    const pdf::Page page = view->page(0);
    const double dpr = view->viewport()->devicePixelRatioF();

    struct Case {
        double scale, pixelsPerPoint;
    };
    for (const Case c : {Case{2.0, 2.0}, Case{0.5, 1.0}}) {
        SCOPED_TRACE(c.scale);
        view->setScaleFactor(c.scale);
        const QImage square = view->snapshotRegion(page, QRectF(150, 550, 100, 100));
        ASSERT_FALSE(square.isNull());
        EXPECT_EQ(square.size(), QSize(100, 100) * (c.pixelsPerPoint * dpr));
        EXPECT_TRUE(isGreen(square.pixelColor(square.rect().center())));
    }

    // The annotation layer is drawn over the contents: its red border crosses the middle row.
    view->setScaleFactor(1.0);
    const QImage whole = view->snapshotRegion(page, page.cropBox());
    ASSERT_EQ(whole.size(), QSize(612, 792) * dpr);
    const int row = int((792 - 150) * dpr); // y = 150 in page space, measured from the top
    int red = 0;
    for (int x = int(340 * dpr); x < int(460 * dpr); ++x)
        red += isRed(whole.pixelColor(x, row));
    EXPECT_GT(red, 0);

    EXPECT_TRUE(view->snapshotRegion(page, QRectF(10, 10, 0, 50)).isNull());
    EXPECT_TRUE(view->snapshotRegion(pdf::Page(), QRectF(0, 0, 10, 10)).isNull());
}

// What a page swap does to the view: the document's page changes, the view is frozen on the new
// page, and then told to lay the pages out again.
TEST(PageViewFreeze, FrozenPictureShowsOverTheSwappedPageAndNoTileOfTheOldPageOutlivesIt)
{
    pdf::Document doc = squares(2, 0, 0.6, 0);
    const pdf::Document answer = squares(2, 1, 0, 0);
    auto view = test::shownView(doc, {700, 900});
    view->setScaleFactor(1.0);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    const QPointF inside = view->convertPointFromPage({200, 600}, 0);
    ASSERT_TRUE(isGreen(colorAt(*view, inside)));

    const pdf::Page old = doc.swapPage(0, answer.page(0));
    const pdf::Page swapped = doc.page(0);
    view->setPageFreeze(swapped);
    view->layoutDocumentView();
    EXPECT_EQ(view->pageFreeze(), swapped);
    // The picture is drawn on a worker; once there, it shows over the page.
    ASSERT_TRUE(test::waitFor([&] { return view->isFreezeDrawn(); }));
    EXPECT_TRUE(isRed(colorAt(*view, inside)));

    view->setPageFreeze({});
    EXPECT_TRUE(view->pageFreeze().isNull());
    const QColor unfrozen = colorAt(*view, inside);
    EXPECT_FALSE(isGreen(unfrozen)) << "a tile of the page swapped out is drawn";
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    EXPECT_TRUE(isRed(colorAt(*view, inside)));

    // The same after swapping back, with the new page's tiles in the cache this time.
    doc.swapPage(0, old);
    view->layoutDocumentView();
    EXPECT_FALSE(isRed(colorAt(*view, inside))) << "a tile of the page swapped out is drawn";
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    EXPECT_TRUE(isGreen(colorAt(*view, inside)));
}

TEST(PageViewFreeze, FreezeNeedsAPageOfTheDocumentAndEndsWhenItsPageLeaves)
{
    pdf::Document doc = squares(2, 0, 0.6, 0);
    const pdf::Document other = squares(2, 1, 0, 0);
    auto view = test::shownView(doc);

    view->setPageFreeze(other.page(0));
    EXPECT_TRUE(view->pageFreeze().isNull());

    const pdf::Page second = doc.page(1);
    view->setPageFreeze(second);
    EXPECT_EQ(view->pageFreeze(), second);
    // A later freeze replaces an earlier one.
    view->setPageFreeze(doc.page(0));
    EXPECT_EQ(view->pageFreeze(), doc.page(0));

    doc.swapPage(0, other.page(0));
    view->layoutDocumentView();
    EXPECT_TRUE(view->pageFreeze().isNull());

    view->setPageFreeze(second);
    view->setDocument(squares(1, 0, 0, 1));
    EXPECT_TRUE(view->pageFreeze().isNull());
}
