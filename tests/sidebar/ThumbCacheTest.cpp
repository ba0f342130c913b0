#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "sidebar/ThumbCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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
    // The frame keeps the unturned aspect ratio; the turned page is fitted inside it.
    EXPECT_LE(turned.height(), 2 * 175 * 792.0 / 612 + 1);
    EXPECT_GT(turned.width(), turned.height());

    // No page: nothing to render, a white frame of 3 : 4.
    EXPECT_TRUE(cache.image(1, pdf::Page(), 1, 150).isNull());
    EXPECT_TRUE(cache.isIdle());
    EXPECT_DOUBLE_EQ(ThumbCache::aspectRatio(pdf::Page()), 0.75);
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
