#include "PageViewTestSupport.h"

#include "canvas/TileMemory.h"
#include "pdf/Annotation.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

pdf::Document redSquareDocument(int pages = 1)
{
    PdfBuilder b;
    for (int i = 0; i < pages; ++i) {
        PageSpec page;
        page.rects = {Rect{{100, 500, 300, 700}, 1, 0, 0}};
        b.addPage(page);
    }
    return test::documentOf(b);
}

QColor colorAt(PageView& view, QPointF viewPoint)
{
    const QImage shot = view.viewport()->grab().toImage();
    const double dpr = shot.devicePixelRatio();
    return shot.pixelColor((viewPoint * dpr).toPoint());
}

} // namespace

TEST(PageViewRender, TilesShowThePageWhereTheGeometrySaysAndLooksRecolourOnlyPages)
{
    auto view = test::shownView(redSquareDocument());
    view->setScaleFactor(1.0);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    const QPointF inside = view->convertPointFromPage({200, 600}, 0);
    const QPointF paper = view->convertPointFromPage({400, 650}, 0);
    EXPECT_EQ(colorAt(*view, inside), QColor(255, 0, 0));
    EXPECT_EQ(colorAt(*view, paper), QColor(255, 255, 255));

    view->setPageLook(PageLook::Night);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    EXPECT_LT(colorAt(*view, paper).lightness(), 40);
    // Half a hue turn after inversion keeps red reddish.
    const QColor red = colorAt(*view, inside);
    EXPECT_GT(red.red(), red.green());
    // The background around the pages is not the page look's business.
    EXPECT_EQ(colorAt(*view, QPointF(2, 2)), view->backgroundColor());

    view->setPageLook(PageLook::Normal);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    EXPECT_EQ(colorAt(*view, paper), QColor(255, 255, 255));
}

// The looks recolour a page's marks with its contents: a black ink stroke turns light on a
// night page rather than vanishing into it.
TEST(PageViewRender, LooksRecolourTheMarksWithThePage)
{
    pdf::Document doc = test::documentOf(PdfBuilder().addPage(PageSpec{}));
    pdf::Annotation ink = pdf::addAnnotation(doc.page(0), pdf::AnnotationType::Ink, {100, 500, 200, 40});
    ink.setInkPaths({{{100, 520}, {300, 520}}});
    ink.setBorder(pdf::Border{8, {}, {}});
    ink.setColor(QColor(Qt::black));
    auto view = test::shownView(doc);
    view->setScaleFactor(1.0);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    const QPointF stroke = view->convertPointFromPage({200, 520}, 0);
    const QPointF paper = view->convertPointFromPage({200, 650}, 0);
    EXPECT_LT(colorAt(*view, stroke).lightness(), 40);

    view->setPageLook(PageLook::Night);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    EXPECT_LT(colorAt(*view, paper).lightness(), 40);
    EXPECT_GT(colorAt(*view, stroke).lightness(), 200);

    view->setPageLook(PageLook::Sepia);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    const QColor sepia = colorAt(*view, paper);
    EXPECT_GT(sepia.red(), sepia.blue()); // the paper warms up
    EXPECT_LT(colorAt(*view, stroke).lightness(), 80);
}

TEST(PageViewRender, ZoomingRendersSharpOnceItSettles)
{
    auto view = test::shownView(redSquareDocument());
    view->setScaleFactor(1.0);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    view->zoomAroundPoint(2.0, QPointF(200, 200));
    // Stretched old tiles stand in at first; the sharp ones follow after the pause.
    EXPECT_FALSE(view->isFullyRendered());
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    const QPointF inside = view->convertPointFromPage({200, 600}, 0);
    EXPECT_EQ(colorAt(*view, inside), QColor(255, 0, 0));
}

TEST(PageViewRender, AViewZoomedBeforeItWasFirstDrawnIsSharpAtOnceAndSaysSo)
{
    // A new window finds its size and fit in several steps before anything is drawn; there are
    // no old tiles to stand in, so the page must not wait for zooming to pause.
    PageView view;
    view.resize(800, 600);
    view.setDocument(redSquareDocument());
    view.setScaleFactor(0.5);
    view.setScaleFactor(2.0);
    QSignalSpy rendered(&view, &PageView::tilesRendered);
    view.show();
    ASSERT_TRUE(rendered.wait(10000));
    EXPECT_TRUE(view.isFullyRendered());

    // Once drawn, zooming lets the stretched tiles stand in until it pauses.
    view.zoomAroundPoint(3.0, QPointF(200, 200));
    EXPECT_FALSE(view.isFullyRendered());
}

// A long file's other pages are read once its first is on screen, not beside its drawing: the
// view shows the first page alone, starts the read when that page is drawn sharp, and lays out
// every page when it ends.
TEST(PageViewRender, ALongFilesPagesAreReadOnceItsFirstIsDrawn)
{
    const pdf::Document doc = pdf::Document::openData(PdfBuilder().addNumberedPages(80).build());
    ASSERT_TRUE(doc.pageTreePending());
    PageView view;
    view.resize(800, 600);
    view.setDocument(doc);
    EXPECT_EQ(view.pageCount(), 1);
    QThreadPool::globalInstance()->waitForDone(20000); // nothing read on a worker yet
    EXPECT_TRUE(doc.pageTreePending());
    QSignalSpy rendered(&view, &PageView::tilesRendered);
    view.show();
    ASSERT_TRUE(rendered.wait(20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.pageCount() == 80; }, 20000));
    EXPECT_FALSE(doc.pageTreePending());
}

TEST(TileCache, TheRestOfAPagesTilesStartOnceItsFirstIsDoneWithoutWaitingForThisThread)
{
    const pdf::Document doc = redSquareDocument(2);
    const auto list = [&](int page) {
        return pdf::DisplayList::record(doc.page(page), pdf::DisplayList::Layer::Contents);
    };
    const int scaleKey = scaleKeyOf(4.0);
    QList<TileJob> jobs;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            jobs.append(TileJob{TileKey{0, 0, 0, 0, scaleKey, column, row}, list(0),
                                QRect(column * 512, row * 512, 512, 512)});
    jobs.append(TileJob{TileKey{1, 0, 0, 0, scaleKey, 0, 0}, list(1), QRect(0, 0, 512, 512)});

    // With five workers all five go at once; with one (a two-core machine), the first page's
    // tiles follow its first tile on that worker, and the second page waits for this thread.
    const struct {
        int workers;
        int drawn;
    } cases[] = {{5, 5}, {1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workers);
        TileCache cache(nullptr, c.workers);
        cache.request(jobs);
        // This thread handles no event meanwhile, as when it paints a whole window: the first
        // page's other tiles, which wait for its first one to warm MuPDF's caches, are started by
        // the worker.
        ASSERT_TRUE(cache.waitForWorkers(10000));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(cache.tileCount(), c.drawn);
        EXPECT_EQ(cache.isIdle(), c.drawn == 5);
    }
}

// Over its budget, the cache lets go of as many tiles as it must, the ones drawn ahead first: a
// tile drawn ahead never pushes out one that was asked for to be shown.
// A paint finds the tiles drawn meanwhile, though this thread, busy painting, has not heard of
// them yet (a window's first paint shows its page sharp at once); they are announced all the
// same once it has.
TEST(TileCache, APaintFindsTilesDrawnMeanwhileAndTheyAreAnnouncedAfterwards)
{
    const pdf::Document doc = redSquareDocument(1);
    const pdf::DisplayList list =
        pdf::DisplayList::record(doc.page(0), pdf::DisplayList::Layer::Contents);
    const int scaleKey = scaleKeyOf(4.0);
    QList<TileJob> jobs;
    for (int column = 0; column < 2; ++column)
        jobs.append(TileJob{TileKey{0, 0, 0, 0, scaleKey, column, 0}, list,
                            QRect(column * 512, 0, 512, 512)});
    TileCache cache(nullptr, 2);
    QSignalSpy ready(&cache, &TileCache::tileReady);
    cache.request(jobs);
    ASSERT_TRUE(cache.waitForWorkers(10000));
    for (const TileJob& job : jobs)
        EXPECT_NE(cache.find(job.key), nullptr) << job.key.column;
    EXPECT_TRUE(cache.isIdle());
    EXPECT_EQ(ready.count(), 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ready.count(), 2);
    EXPECT_EQ(cache.tileCount(), 2);
}

TEST(TileCache, OverItsBudgetTilesDrawnAheadGoFirstAndNoMoreGoThanMust)
{
    const pdf::Document doc = redSquareDocument(3);
    const int scaleKey = scaleKeyOf(4.0);
    const auto jobsFor = [&](int page, int count, bool ahead) {
        const pdf::DisplayList list =
            pdf::DisplayList::record(doc.page(page), pdf::DisplayList::Layer::Contents);
        QList<TileJob> jobs;
        for (int column = 0; column < count; ++column)
            jobs.append(TileJob{TileKey{page, 0, 0, 0, scaleKey, column, 0}, list,
                                QRect(column * 512, 0, 512, 512), ahead});
        return jobs;
    };
    // Each request is drawn to its end: a worker hands its tile to this thread, which then starts
    // the next job of the queue.
    const auto run = [](TileCache& cache, const QList<TileJob>& jobs) {
        cache.request(jobs);
        QElapsedTimer clock;
        clock.start();
        do {
            ASSERT_TRUE(cache.waitForWorkers(10000));
            QCoreApplication::sendPostedEvents();
        } while (!cache.isIdle() && clock.elapsed() < 10000);
        ASSERT_TRUE(cache.isIdle());
    };
    TileCache cache;
    const qint64 tile = 512 * 512 * 4;
    cache.setBudget(3 * tile);

    const QList<TileJob> shown = jobsFor(0, 2, false);
    run(cache, shown);
    run(cache, jobsFor(1, 3, true));
    EXPECT_EQ(cache.tileCount(), 3);
    for (const TileJob& job : shown)
        EXPECT_NE(cache.find(job.key), nullptr) << job.key.column;

    // Two more shown: the tile left ahead goes, then the least recently shown one, and no other.
    const QList<TileJob> next = jobsFor(2, 2, false);
    run(cache, next);
    EXPECT_EQ(cache.tileCount(), 3);
    EXPECT_LE(cache.bytes(), 3 * tile);
    for (const TileJob& job : next)
        EXPECT_NE(cache.find(job.key), nullptr) << job.key.column;
    EXPECT_NE(cache.find(shown[1].key), nullptr);
}

TEST(PageViewRender, TileCacheStaysWithinItsBudgetWhileScrolling)
{
    auto view = test::shownView(redSquareDocument(40));
    constexpr qint64 Budget = 8LL * 1024 * 1024;
    view->setTileCacheBudget(Budget);
    view->setScaleFactor(1.0);
    for (int step = 0; step < 40; ++step) {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 600);
        ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
        EXPECT_LE(view->tileCache().bytes(), Budget);
    }
}

TEST(PageViewRender, AllViewsShareOneTileBudgetAndTheLeastRecentlyUsedTilesGoFirst)
{
    constexpr qint64 Budget = 8LL * 1024 * 1024;
    TileMemory::shared().setBudget(Budget);
    auto first = test::shownView(redSquareDocument(40));
    auto second = test::shownView(redSquareDocument(40));
    first->setScaleFactor(1.0);
    second->setScaleFactor(1.0);
    ASSERT_TRUE(test::waitFor([&] { return first->isFullyRendered() && second->isFullyRendered(); }));
    for (int step = 0; step < 20; ++step) {
        second->verticalScrollBar()->setValue(second->verticalScrollBar()->value() + 600);
        ASSERT_TRUE(test::waitFor([&] { return second->isFullyRendered(); }));
        EXPECT_LE(first->tileCache().bytes() + second->tileCache().bytes(), Budget);
    }
    // The view nobody looked at gave up its tiles before the one being scrolled lost what it shows.
    EXPECT_TRUE(second->isFullyRendered());
    EXPECT_LT(first->tileCache().tileCount(), second->tileCache().tileCount());
    TileMemory::shared().setBudget(0);
}

TEST(TileMemory, TheBudgetFollowsTheMemoryStillAvailable)
{
    constexpr qint64 MiB = 1024 * 1024;
    const struct {
        qint64 available, budget;
    } cases[] = {
        {64LL * 1024 * MiB, TileMemory::MaxBudget}, // plenty: the full budget
        {400 * MiB, 100 * MiB},                     // short: a quarter of what is left
        {20 * MiB, TileMemory::MinBudget},          // nearly none: still enough for a screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(TileMemory::budgetFor(c.available), c.budget) << c.available;
    EXPECT_TRUE(TileMemory::availableMemory().has_value());
}

TEST(PageViewRender, ChangedAnnotationsAreDrawnAgain)
{
    PdfBuilder b;
    PageSpec page;
    page.annotations = {Annotation::checkBox({100, 600, 140, 640}, "agree")};
    b.addPage(page);
    const pdf::Document doc = test::documentOf(b);
    auto view = test::shownView(doc);
    view->setScaleFactor(1.0);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    const QPointF box = view->convertPointFromPage({120, 620}, 0);
    EXPECT_GT(colorAt(*view, box).lightness(), 200);
    pdf::setFieldChecked(doc.page(0), pdf::PageForms::read(doc.page(0)).fields.first().object, true);
    view->annotationsChanged(0);
    ASSERT_TRUE(test::waitFor([&] { return view->isFullyRendered(); }));
    EXPECT_LT(colorAt(*view, box).lightness(), 60);
}
