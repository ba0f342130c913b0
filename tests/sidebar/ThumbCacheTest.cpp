#include "fixtures/DamagedPdfs.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "pdf/RenderGuard.h"
#include "pdf/RenderLimits.h"
#include "sidebar/ThumbCache.h"
#include "support/LimitsFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace parvel {
namespace {

bool settle(ThumbCache& cache)
{
    QElapsedTimer clock;
    clock.start();
    while (!cache.isIdle() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return cache.isIdle();
}

TEST(ThumbCache, renderKeyHoldsRevisionWidthBandAndRotation)
{
    struct Case {
        int revision;
        double width;
        int rotation;
        const char* key;
    };
    for (const Case& c : {Case{12, 150, 90, "12-2-90"}, Case{12, 175, 90, "12-2-90"},
                          Case{12, 180, 90, "12-3-90"}, Case{0, 119, 0, "0-1-0"},
                          Case{3, 120, 270, "3-2-270"}})
        EXPECT_EQ(ThumbCache::renderKey(c.revision, c.width, c.rotation), QLatin1String(c.key));
}

TEST(ThumbCache, rendersOncePerKeyAndKeepsTheOldImageMeanwhile)
{
    pdf::Document document =
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(2).build());
    pdf::Page page = document.page(0);
    ThumbCache cache;

    EXPECT_TRUE(cache.image(0, page, 1, 150).isNull());
    ASSERT_TRUE(settle(cache));
    const QImage first = cache.image(0, page, 1, 150);
    ASSERT_FALSE(first.isNull());
    // Twice the width, the page's aspect kept (612 × 792).
    EXPECT_EQ(first.width(), 300);
    EXPECT_NEAR(first.height(), 300 * 792.0 / 612, 1);
    EXPECT_EQ(cache.renderCount(), 1);

    // Same band: the image is scaled, nothing renders.
    EXPECT_FALSE(cache.image(0, page, 1, 175).isNull());
    ASSERT_TRUE(settle(cache));
    EXPECT_EQ(cache.renderCount(), 1);

    // A rotation is a new key: the old image shows until the new one is in.
    page.setRotation(90);
    EXPECT_EQ(cache.image(0, page, 1, 175).size(), first.size());
    EXPECT_FALSE(cache.isCurrent(0, 1, 175, 90));
    ASSERT_TRUE(settle(cache));
    EXPECT_EQ(cache.renderCount(), 2);
    const QImage turned = cache.image(0, page, 1, 175);
    EXPECT_TRUE(cache.isCurrent(0, 1, 175, 90));
    // The frame turns with the page: a quarter turn makes the portrait page a landscape card.
    EXPECT_DOUBLE_EQ(ThumbCache::aspectRatio(page), 792.0 / 612);
    EXPECT_EQ(turned.width(), 350);
    EXPECT_NEAR(turned.height(), 350 * 612.0 / 792, 1);
    page.setRotation(180);
    EXPECT_DOUBLE_EQ(ThumbCache::aspectRatio(page), 612.0 / 792);

    // No page: nothing to render, a white frame of 3 : 4.
    EXPECT_TRUE(cache.image(1, pdf::Page(), 1, 150).isNull());
    EXPECT_TRUE(cache.isIdle());
    EXPECT_DOUBLE_EQ(ThumbCache::aspectRatio(pdf::Page()), 0.75);
}

// Held, a cache keeps what it is asked for queued; released, it renders it.
TEST(ThumbCache, rendersNothingWhileHeld)
{
    pdf::Document document =
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build());
    ThumbCache cache;
    ThumbCache::holdRenders();
    EXPECT_TRUE(cache.image(0, document.page(0), 1, 150).isNull());
    QCoreApplication::processEvents();
    EXPECT_EQ(cache.renderCount(), 0);
    EXPECT_FALSE(cache.isIdle());
    ThumbCache::releaseRenders();
    ASSERT_TRUE(settle(cache));
    EXPECT_EQ(cache.renderCount(), 1);
    EXPECT_FALSE(cache.image(0, document.page(0), 1, 150).isNull());
}

TEST(ThumbCache, findsAPageAndItsLookOnAWorker)
{
    // Page 2 is a landscape page turned a quarter.
    fixtures::PageSpec wide;
    wide.mediaBox = {0, 0, 800, 400};
    wide.rotate = 90;
    pdf::Document document = pdf::Document::openData(
        fixtures::PdfBuilder().addNumberedPages(1).addPage(wide).build());
    ThumbCache cache;

    // Nothing known yet: no look, the last ratio found (none: 3 : 4), and no image.
    EXPECT_FALSE(cache.look(1, 1));
    EXPECT_DOUBLE_EQ(cache.ratio(1, 1), 0.75);
    EXPECT_TRUE(cache.image(1, document, 1, 150).isNull());
    EXPECT_TRUE(cache.image(2, document, 1, 150).isNull()); // past the end
    ASSERT_TRUE(settle(cache));
    const std::optional<ThumbLook> look = cache.look(1, 1);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->page, document.page(1));
    EXPECT_EQ(look->rotation, 90);
    // Its frame is the turned page's: 400 wide, 800 high.
    EXPECT_DOUBLE_EQ(cache.ratio(1, 1), 0.5);
    const QImage turned = cache.image(1, document, 1, 150);
    ASSERT_FALSE(turned.isNull());
    EXPECT_TRUE(cache.isCurrent(1, 1, 150, 90));
    EXPECT_GT(turned.height(), turned.width());
    ASSERT_TRUE(cache.look(2, 1));
    EXPECT_FALSE(cache.look(2, 1)->page);
    // A page not found yet borrows the last ratio found.
    EXPECT_DOUBLE_EQ(cache.ratio(0, 1), 0.5);
    EXPECT_EQ(cache.renderCount(), 2);

    // Known, it renders again only for a new key, without another look-up.
    EXPECT_EQ(cache.image(1, document, 1, 175).size(), turned.size());
    ASSERT_TRUE(settle(cache));
    EXPECT_EQ(cache.renderCount(), 2);

    // A new revision forgets every look: the page is found again.
    EXPECT_FALSE(cache.look(1, 2));
    EXPECT_EQ(cache.image(1, document, 2, 150).size(), turned.size());
    ASSERT_TRUE(settle(cache));
    EXPECT_TRUE(cache.look(1, 2));
    EXPECT_TRUE(cache.isCurrent(1, 2, 150, 90));
}

// A page that takes as long to decode as its limits allow keeps one render busy, not the
// thumbnails of the other pages; the cache going stops it at once.
TEST(ThumbCache, otherPagesRenderWhileAHostilePageDecodes)
{
    constexpr auto limit = std::chrono::seconds(60);
    const test::LimitsFor limits(limit);
    const pdf::Document document = pdf::Document::openData(fixtures::damaged::formBomb(9, 10, 3));
    QElapsedTimer clock;
    clock.start();
    {
        ThumbCache cache;
        QSignalSpy rendered(&cache, &ThumbCache::rendered);
        for (int i = 0; i < 4; ++i)
            cache.image(i, document, 1, 150);
        const auto done = [&] {
            QList<int> pages;
            for (const QList<QVariant>& args : std::as_const(rendered))
                pages << args.at(0).toInt();
            return pages;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return done().size() == 3; }, 30000));
        QList<int> pages = done();
        std::sort(pages.begin(), pages.end());
        EXPECT_EQ(pages, (QList<int>{1, 2, 3}));
        EXPECT_FALSE(cache.image(3, document, 1, 150).isNull());
        // The hostile page is still being decoded.
        EXPECT_FALSE(cache.isIdle());
        EXPECT_GT(pdf::detail::activeGuards(), 0);
    }
    EXPECT_EQ(pdf::detail::activeGuards(), 0);
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count() / 2);
}

TEST(ThumbCache, staysWithinItsBudget)
{
    pdf::Document document =
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(12).build());
    ThumbCache cache;
    // Room for about three 300 × 388 images.
    cache.setBudget(3 * 300 * 389 * 4);
    for (int i = 0; i < 12; ++i) {
        cache.beginFrame();
        cache.image(i, document.page(i), 1, 150);
        ASSERT_TRUE(settle(cache));
        EXPECT_LE(cache.bytes(), cache.budget()) << i;
    }
    EXPECT_EQ(cache.renderCount(), 12);
}

} // namespace
} // namespace parvel
