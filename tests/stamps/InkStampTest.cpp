// The inked company stamp: its seeded generator, the noise grids, the wear passes and the
// renderer's shapes, inks and fitted lines. Pixels are compared only with our own output.

#include "stamps/InkStamp.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>

namespace parvel {
namespace {

// The fill is needed because a new QImage's memory starts out uninitialised.
QImage transparentCanvas(int w, int h)
{
    QImage canvas(w, h, QImage::Format_RGBA8888_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

// Size and format are compared first, and && stops there when they differ, so memcmp never reads
// past the end of the smaller image.
bool sameBytes(const QImage& a, const QImage& b)
{
    return a.size() == b.size() && a.format() == b.format() &&
           std::memcmp(a.constBits(), b.constBits(), size_t(a.sizeInBytes())) == 0;
}

TEST(InkRandom, SeedingAndWorkedValue)
{
    InkRandom random(7);
    EXPECT_DOUBLE_EQ(random.next(), 0.5904633623643931);
    // The seed is the first state, and one draw turns it into seed * multiplier + increment modulo
    // 2^64. Here 7 * 6.36e18 is about 4.45e19, past 2^64 (1.84e19), so the expected value wraps
    // too.
    EXPECT_EQ(random.state(), 7ULL * 6364136223846793005ULL + 0x2CEAEE21BF46BC00ULL);
    // The arithmetic wraps: the largest seed is as good as any.
    InkRandom top(~0ULL);
    const double u = top.next();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST(InkWear, GridSizesAndDrawsForBothCanvases)
{
    struct Case {
        int w, h, cell, cols, rows;
    };
    // The expected sizes are w / cell + 2 by h / cell + 2 in integer division: 1400 / 90 + 2 = 17
    // and 720 / 90 + 2 = 10. The last pixel of 1000 falls at 999 / 90 = 11.1, just short of node
    // 12, the last of 13 columns.
    for (const Case& c : {Case{1000, 1000, 90, 13, 13}, Case{1000, 1000, 9, 113, 113},
                          Case{1400, 720, 90, 17, 10}, Case{1400, 720, 9, 157, 82}}) {
        InkRandom random(3);
        const NoiseGrid grid = noiseGrid(c.w, c.h, c.cell, random);
        EXPECT_EQ(grid.cols, c.cols);
        EXPECT_EQ(grid.rows, c.rows);
        // Every lookup of the canvas stays inside the grid.
        EXPECT_GE(grid.at(double(c.w - 1) / c.cell, double(c.h - 1) / c.cell), 0.0);
        // A second generator with the same seed is stepped once per grid node; equal states then
        // show that the grid took cols * rows draws, 169 for 13 x 13.
        InkRandom counted(3);
        for (int i = 0; i < c.cols * c.rows; ++i)
            counted.next();
        EXPECT_EQ(random.state(), counted.state()) << c.w << "x" << c.h << " cell " << c.cell;
    }
    // A canvas without ink takes just the two grids' draws.
    for (const auto& [w, h, draws] : {std::tuple{1000, 1000, 169 + 12769},
                                      std::tuple{1400, 720, 170 + 12874}}) {
        // The sums are the coarse grid plus the fine one: 13 x 13 + 113 x 113, and 17 x 10 + 157 x
        // 82.
        QImage canvas = transparentCanvas(w, h);
        InkRandom random(11);
        applyInkWear(canvas, random, 0.5);
        InkRandom counted(11);
        for (int i = 0; i < draws; ++i)
            counted.next();
        EXPECT_EQ(random.state(), counted.state());
    }
}

TEST(InkWear, FreshInkKeepsMostOfEveryPixelAndEmptyPixelsDrawNothing)
{
    QImage canvas = transparentCanvas(40, 30);
    const QColor ink = inkColor(QStringLiteral("red"));
    for (int x = 5; x < 25; ++x)
        canvas.setPixelColor(x, 10, ink);
    // QImage shares its pixels until one copy is written to, so this keeps the unworn pixels while
    // the wear changes canvas.
    const QImage before = canvas;
    InkRandom random(5);
    applyInkWear(canvas, random, 0);
    // Grids (2 + 40/90 -> 2 x 2; 40/9 + 2 = 6 x 5), then two draws for each of the 20 inked
    // pixels: at wear 0 there are no specks.
    InkRandom counted(5);
    for (int i = 0; i < 4 + 30 + 2 * 20; ++i)
        counted.next();
    EXPECT_EQ(random.state(), counted.state());
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const uchar* was = before.constScanLine(y) + 4 * x;
            const uchar* now = canvas.constScanLine(y) + 4 * x;
            // The channels are premultiplied, so wear lowers colour and alpha together and one
            // bound fits all four. An alpha of 255 may fall to int(219.3) - 1 = 218; a channel at
            // 0 has to stay 0.
            for (int k = 0; k < 4; ++k) {
                EXPECT_LE(now[k], was[k]);
                EXPECT_GE(now[k], int(was[k] * 0.86) - 1) << x << "," << y;
            }
        }
    }
}

TEST(InkStampRenderer, SameSpecSameBytesAnotherSeedOtherBytes)
{
    for (const QString& shape : {QStringLiteral("round"), QStringLiteral("rect")}) {
        InkStampSpec spec;
        spec.shape = shape;
        spec.company = QStringLiteral("Harbour & Finch Ltd.");
        spec.line2 = QStringLiteral("Bristol, England");
        spec.center = QStringLiteral("Paid");
        spec.date = true;
        // The date text is passed in, so the bytes don't depend on the day the test runs.
        const QImage first = renderInkStamp(spec, QStringLiteral("17 DEC 2026"));
        const QImage second = renderInkStamp(spec, QStringLiteral("17 DEC 2026"));
        ASSERT_FALSE(first.isNull());
        EXPECT_TRUE(sameBytes(first, second)) << shape.toStdString();
        // This relies on the default seed not being 8.
        spec.seed = 8;
        EXPECT_FALSE(sameBytes(first, renderInkStamp(spec, QStringLiteral("17 DEC 2026"))));
    }
}

TEST(InkStampRenderer, ShapeAndColourFallBacks)
{
    struct Case {
        QString shape;
        QSize pixels;
    };
    // The match is exact and case-sensitive: "Round" and an empty shape both give the rectangle.
    for (const Case& c : {Case{QStringLiteral("round"), {1000, 1000}},
                          Case{QStringLiteral("Round"), {1400, 720}},
                          Case{QString(), {1400, 720}}, Case{QStringLiteral("rect"), {1400, 720}}}) {
        InkStampSpec spec = InkStampSpec::defaultSpec();
        spec.shape = c.shape;
        const QImage image = renderInkStamp(spec);
        EXPECT_EQ(image.size(), c.pixels) << c.shape.toStdString();
        // Four pixels make one point, so 1400 x 720 pixels measure 350 x 180.
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(c.pixels) / 4);
    }
    const QColor blue = QColor::fromRgbF(0.10f, 0.23f, 0.62f);
    for (const char* name : {"blue", "Red", "", "purple"})
        EXPECT_EQ(inkColor(QString::fromLatin1(name)), blue) << name;
    EXPECT_EQ(inkColor(QStringLiteral("red")), QColor::fromRgbF(0.78f, 0.11f, 0.13f));
    EXPECT_EQ(inkColor(QStringLiteral("green")), QColor::fromRgbF(0.08f, 0.45f, 0.24f));

    // The ink's hue is kept: the most opaque pixel of a red seal is red.
    InkStampSpec red = InkStampSpec::defaultSpec();
    red.color = QStringLiteral("red");
    red.wear = 0;
    const QImage image = renderInkStamp(red).convertToFormat(QImage::Format_RGBA8888);
    QColor strongest(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Starting from alpha 0, a blank image leaves strongest transparent and fails the
            // first check below.
            if (c.alpha() > strongest.alpha())
                strongest = c;
        }
    }
    EXPECT_GT(strongest.alpha(), 200);
    EXPECT_GT(strongest.red(), 150);
    EXPECT_LT(strongest.green(), 60);
}

TEST(InkStampRenderer, EmptyRectangleShowsOnlyItsFrames)
{
    InkStampSpec spec;
    spec.shape = QStringLiteral("rect");
    spec.center.clear();
    spec.wear = 0;
    const QImage image = renderInkStamp(spec);
    // The middle of the frame holds no text; pools and specks are faint or tiny.
    int inked = 0;
    // Byte 4 * x + 3 is alpha. The window is 800 x 220 = 176,000 pixels, so the limit of 200 is
    // about 0.1 percent of it.
    for (int y = 250; y < 470; ++y) {
        for (int x = 300; x < 1100; ++x)
            inked += image.constScanLine(y)[4 * x + 3] > 200;
    }
    EXPECT_LT(inked, 200);
}

TEST(InkStampRenderer, LinesShrinkToTheirFloors)
{
    const QString longText(300, u'W');
    struct Case {
        double start;
        double floor;
    };
    // These floors match steps of 2 taken while the size is above 10: 110 ends on 10, 115.2 passes
    // 11.2 and ends on 9.2, and 9 starts below and stays.
    for (const Case& c : {Case{110, 10}, Case{0.16 * 720, 9.2}, Case{9, 9}}) {
        const InkLine line = fitInkLine(longText, QFont::Black, c.start, 2, 100);
        EXPECT_NEAR(line.size, c.floor, 1e-9) << c.start;
    }
    const InkLine fits = fitInkLine(QStringLiteral("PAID"), QFont::Black, 110, 2, 455.4);
    EXPECT_DOUBLE_EQ(fits.size, 110);
    EXPECT_LE(fits.width, 455.4);
    const InkLine shrunk = fitInkLine(QStringLiteral("APPROVED FOR PAYMENT"), QFont::Black, 110,
                                      2, 455.4);
    EXPECT_LT(shrunk.size, 110);
    EXPECT_LE(shrunk.width, 455.4);
    // One step larger, the same text is too wide, so the shrinking went no further than it had to.
    // The width of 1e9 keeps this call from shrinking.
    EXPECT_GT(fitInkLine(QStringLiteral("APPROVED FOR PAYMENT"), QFont::Black, shrunk.size + 2, 2,
                         1e9)
                  .width,
              455.4);
}

} // namespace
} // namespace parvel
