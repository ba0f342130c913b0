// Line measurement on painted rasters.

#include "textengine/ScanText.h"

#include "QtPrinters.h"
#include "SyntheticScan.h"

#include <QPainter>

#include <functional>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::testscan;

namespace {

// Every expectation follows from the default boxes: five letters 30 wide with 12-pixel gaps from
// column 100 end at column 298, and the ink fills rows 100 to 140. The text must come through
// untouched, outer spaces included.
TEST(ScanTextMeasure, BlackBoxesOnWhiteGiveTheirGeometryInPagePoints)
{
    QImage image = paper(600, 300);
    const Letters l;
    paint(image, l);
    const auto bm = raster(image);
    const auto line = ScanText::measure(bm, QStringLiteral(" HOHOH "), boxAround(bm, l));
    ASSERT_TRUE(line);

    // Page points count up from the bottom while raster rows count down, so heights are subtracted
    // from the page top: 300 rows are 72 points, and the ink's lower edge at row 140 gives a
    // baseline of 72 - 33.6 = 38.4.
    const double pageTop = 300 / kScale;
    EXPECT_EQ(line->text, QStringLiteral(" HOHOH "));
    EXPECT_DOUBLE_EQ(line->x, 100 / kScale);
    EXPECT_DOUBLE_EQ(line->right, l.right() / kScale);
    EXPECT_DOUBLE_EQ(line->baseline, pageTop - l.bottom() / kScale);
    EXPECT_DOUBLE_EQ(line->top, pageTop - l.top / kScale);
    // Letter height counts as 0.72 of the font size: 40 rows give 55.56 pixels, or 13.33 points.
    // The stem is a fraction of that size, here 6 / 55.56 = 0.108, so it does not depend on the
    // resolution.
    const double sizePx = l.height / 0.72;
    EXPECT_DOUBLE_EQ(line->size, sizePx / kScale);
    EXPECT_DOUBLE_EQ(line->stem, l.stem / sizePx);
    EXPECT_EQ(line->paper, (ScanText::RGB{1, 1, 1}));
    EXPECT_EQ(line->ink, (ScanText::RGB{0, 0, 0}));
    EXPECT_FALSE(line->serif); // bars as thick as the stems

    const double padPx = 0.06 * sizePx; // over the 2-pixel floor at this size
    EXPECT_NEAR(line->cover.x(), (100 - padPx) / kScale, 1e-9);
    EXPECT_NEAR(line->cover.y(), pageTop - (l.bottom() + padPx) / kScale, 1e-9);
    EXPECT_NEAR(line->cover.width(), (l.right() - 100 + 2 * padPx) / kScale, 1e-9);
    EXPECT_NEAR(line->cover.height(), (l.height + 2 * padPx) / kScale, 1e-9);
}

TEST(ScanTextMeasure, StrokeContrastDecidesSerifAndWeight)
{
    struct Case {
        const char* name;
        int stem, bar;
        bool serif;
    };
    const Case cases[] = {
        {"even strokes", 6, 6, false},
        {"thin horizontals", 8, 3, true},
        {"just at the limit", 10, 8, false}, // 0.8 is not below 0.77
        {"just under the limit", 13, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = paper(600, 300);
        Letters l;
        l.stem = c.stem;
        l.bar = c.bar;
        paint(image, l);
        const auto bm = raster(image);
        const auto line = ScanText::measure(bm, QStringLiteral("x"), boxAround(bm, l));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->serif, c.serif);
        EXPECT_DOUBLE_EQ(line->stem, c.stem / (l.height / 0.72));
    }
}

// The boxes are filled without antialiasing, so no pixel mixes ink and paper and exact channel
// values can be demanded.
TEST(ScanTextMeasure, ColouredInkOnTintedPaper)
{
    const QColor beige(240, 230, 200), red(180, 20, 30);
    QImage image = paper(600, 300, beige);
    Letters l;
    l.ink = red;
    paint(image, l);
    const auto bm = raster(image);
    const auto line = ScanText::measure(bm, QStringLiteral("x"), boxAround(bm, l));
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->paper[0], 240 / 255.0, 1e-9);
    EXPECT_NEAR(line->paper[1], 230 / 255.0, 1e-9);
    EXPECT_NEAR(line->paper[2], 200 / 255.0, 1e-9);
    EXPECT_NEAR(line->ink[0], 180 / 255.0, 1e-9);
    EXPECT_NEAR(line->ink[1], 20 / 255.0, 1e-9);
    EXPECT_NEAR(line->ink[2], 30 / 255.0, 1e-9);
}

TEST(ScanTextMeasure, CoverReachesAtLeastTwoPixelsBeyondTheInk)
{
    struct Case {
        int height, stem;
        double pad; // pixels
    };
    // At 20 rows the size is 27.78 pixels and 6 percent of it is 1.67, so the floor of 2 takes
    // over; at 150 rows the pad is 12.5. That is more than the 10-pixel margin of the box passed
    // in, so the cover has to follow the ink and may not stop at the recognizer's box.
    const Case cases[] = {{20, 3, 2.0}, {150, 20, 0.06 * (150 / 0.72)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        QImage image = paper(1400, 600);
        Letters l;
        l.width = c.height / 2 + 10;
        l.height = c.height;
        l.stem = l.bar = c.stem;
        paint(image, l);
        const auto bm = raster(image);
        const auto line = ScanText::measure(bm, QStringLiteral("x"), boxAround(bm, l, 10));
        ASSERT_TRUE(line);
        const double pageTop = 600 / kScale;
        EXPECT_NEAR(line->cover.x(), (100 - c.pad) / kScale, 1e-9);
        EXPECT_NEAR(line->cover.y(), pageTop - (l.bottom() + c.pad) / kScale, 1e-9);
        EXPECT_NEAR(line->cover.width(), (l.right() - 100 + 2 * c.pad) / kScale, 1e-9);
        EXPECT_NEAR(line->cover.height(), (l.height + 2 * c.pad) / kScale, 1e-9);
    }
}

TEST(ScanTextMeasure, RejectsLinesItCannotMeasure)
{
    // The box is a function of the bitmap because it is given in fractions of the raster, whose
    // size differs between cases. The lambdas capture l by reference, so l must outlive the table.
    struct Case {
        const char* name;
        std::function<QImage()> image;
        std::function<QRectF(const ScanText::Bitmap&)> box;
    };
    const Letters l;
    const Case cases[] = {
        {"box under 4 pixels high",
         [&] {
             QImage i = paper(600, 300);
             paint(i, l);
             return i;
         },
         [&](const ScanText::Bitmap& b) { return lineBox(b, 100, 100, 400, 103.5); }},
        {"white text on a dark background",
         [&] {
             QImage i = paper(600, 300, QColor(20, 20, 20));
             Letters w = l;
             w.ink = Qt::white;
             paint(i, w);
             return i;
         },
         [&](const ScanText::Bitmap& b) { return boxAround(b, l); }},
        {"too little contrast",
         [&] {
             QImage i = paper(600, 300);
             Letters g = l;
             g.ink = QColor(215, 215, 215);
             paint(i, g);
             return i;
         },
         [&](const ScanText::Bitmap& b) { return boxAround(b, l); }},
        {"blank paper", [&] { return paper(600, 300); }, [&](const ScanText::Bitmap& b) { return boxAround(b, l); }},
        {"ink in a single column",
         [&] {
             QImage i = paper(600, 300);
             // The temporary painter ends with this statement, so painting is finished before the
             // image is returned.
             QPainter(&i).fillRect(200, 100, 1, 40, Qt::black);
             return i;
         },
         [&](const ScanText::Bitmap& b) { return lineBox(b, 150, 96, 250, 144); }},
        {"only the region's top row is dense",
         [&] {
             QImage i = paper(600, 300);
             QPainter(&i).fillRect(100, 0, 300, 1, Qt::black);
             return i;
         },
         [&](const ScanText::Bitmap& b) { return lineBox(b, 100, 0, 400, 30); }},
        {"letters under 3 rows tall",
         [&] {
             QImage i = paper(600, 300);
             QPainter(&i).fillRect(100, 120, 300, 2, Qt::black);
             return i;
         },
         [&](const ScanText::Bitmap& b) { return lineBox(b, 100, 100, 400, 140); }},
        {"fewer than 9 paper samples inside the raster",
         [&] {
             QImage i = paper(60, 30);
             // The box spans the whole 60 x 30 raster, so sampling positions around it fall
             // outside and too few remain to tell the paper colour.
             QPainter(&i).fillRect(10, 5, 40, 20, Qt::black);
             return i;
         },
         [&](const ScanText::Bitmap& b) { return lineBox(b, 0, 0, 60, 30); }},
        {"box off the raster",
         [&] {
             QImage i = paper(600, 300);
             paint(i, l);
             return i;
         },
         [&](const ScanText::Bitmap&) { return QRectF(1.2, 0.2, 0.3, 0.2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bm = raster(c.image());
        EXPECT_FALSE(ScanText::measure(bm, QStringLiteral("x"), c.box(bm)));
    }
}

TEST(ScanTextMeasure, LineAtThePageEdgeSamplesOnlyInsideTheRaster)
{
    // Letters touching the left and top edges: the ring's outer positions fall off the raster,
    // yet enough remain on the other sides.
    QImage image = paper(600, 300);
    Letters l;
    l.left = 0;
    l.top = 0;
    paint(image, l);
    const auto bm = raster(image);
    // boxAround would start at -4, off the raster, so the box is spelled out from 0 and keeps its
    // margin only on the right and below.
    const auto line = ScanText::measure(bm, QStringLiteral("x"), lineBox(bm, 0, 0, l.right() + 4, l.bottom() + 4));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->paper, (ScanText::RGB{1, 1, 1}));
    EXPECT_DOUBLE_EQ(line->x, 0);
}

// The result is the value at index n / 2 after sorting, so an even count gives the upper of the
// middle two: 4, 2, 3, 1 sorts to 1, 2, 3, 4 and yields 3. No values give 0 rather than an error.
TEST(ScanTextMedian, TakesTheUpperMiddle)
{
    EXPECT_EQ(ScanText::median({}), 0);
    EXPECT_EQ(ScanText::median({3}), 3);
    EXPECT_EQ(ScanText::median({4, 1}), 4);
    EXPECT_EQ(ScanText::median({5, 1, 3}), 3);
    EXPECT_EQ(ScanText::median({4, 2, 3, 1}), 3);
}

} // namespace
