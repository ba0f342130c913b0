// Lifting a stamp's ink off a photo or a PDF.
//
// Fixtures: pictures painted here (a ring stamp on white or cream paper, a block of ink of known
// extent), written to a temporary folder as PNG, JPEG or a one-page PDF made from a picture.

#include "document/PicturePages.h"
#include "stamps/StampExtraction.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

const QColor blueInk(30, 60, 170);

// A ring stamp with a bar across it, centred on `paper` of the given size.
QImage stampOnPaper(const QSize& size, const QColor& paper, const QColor& ink = blueInk)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(paper);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    const double r = std::min(size.width(), size.height()) * 0.3;
    p.setPen(QPen(ink, r * 0.08));
    p.drawEllipse(c, r, r);
    p.fillRect(QRectF(c.x() - r * 0.6, c.y() - r * 0.1, r * 1.2, r * 0.2), ink);
    return image;
}

double alphaAt(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).alphaF();
}

class StampExtraction : public ::testing::Test {
protected:
    QString write(const QImage& image, const QString& name, const char* format = nullptr)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(StampExtraction, PaperGoesAndInkStaysOnWhiteAndCream)
{
    for (const QColor& paper : {QColor(Qt::white), QColor(240, 228, 196)}) {
        const QImage stamp = extractInk(stampOnPaper({600, 400}, paper), 0.5);
        ASSERT_FALSE(stamp.isNull()) << paper.name().toStdString();
        EXPECT_EQ(stamp.deviceIndependentSize(), QSizeF(stamp.size()) / 4);
        // Cropped to the ring (radius 120, line 9.6) with 12 pixels around it.
        EXPECT_NEAR(stamp.width(), 2 * 125 + 24, 4);
        EXPECT_NEAR(stamp.height(), 2 * 125 + 24, 4);
        // The paper inside the ring and at the corners is gone; the bar is solid ink in the
        // ink's own colour.
        EXPECT_EQ(alphaAt(stamp, 2, 2), 0);
        EXPECT_EQ(alphaAt(stamp, stamp.width() / 2, stamp.height() / 4), 0);
        const QColor bar = stamp.pixelColor(stamp.width() / 2, stamp.height() / 2);
        EXPECT_GT(bar.alphaF(), 0.95);
        EXPECT_NEAR(bar.blue(), blueInk.blue(), 6);
        EXPECT_NEAR(bar.red(), blueInk.red(), 6);
    }
}

TEST_F(StampExtraction, SensitivityDecidesWhetherLightInkStays)
{
    // Ink about 77 away from white: beyond the 26.5 of "light ink too", barely past the 70.7
    // under which "dark ink" drops everything.
    const QImage picture = stampOnPaper({400, 400}, Qt::white, QColor(200, 205, 235));
    EXPECT_TRUE(extractInk(picture, 0).isNull());
    EXPECT_FALSE(extractInk(picture, 1).isNull());
}

TEST_F(StampExtraction, InkTouchingTheEdgeIsErased)
{
    // A shadow along the left edge goes; the stamp stays and the crop ignores the shadow.
    QImage picture = stampOnPaper({600, 400}, Qt::white);
    {
        QPainter p(&picture);
        p.fillRect(QRect(0, 0, 40, 400), QColor(60, 60, 60));
    }
    const QImage stamp = extractInk(picture, 0.5);
    ASSERT_FALSE(stamp.isNull());
    EXPECT_NEAR(stamp.width(), 2 * 125 + 24, 4);

    // A ring cut by the picture's edge is erased whole: nothing is left.
    QImage cut(300, 300, QImage::Format_RGB32);
    cut.fill(Qt::white);
    {
        QPainter p(&cut);
        p.setPen(QPen(blueInk, 12));
        p.drawEllipse(QPointF(40, 150), 100, 100);
    }
    EXPECT_TRUE(extractInk(cut, 0.5).isNull());
}

TEST_F(StampExtraction, TooSmallBlankOrFlatGivesNothing)
{
    EXPECT_TRUE(extractInk(stampOnPaper({10, 300}, Qt::white), 0.5).isNull());
    QImage blank(300, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(extractInk(blank, 0.5).isNull());
    // A single row of ink.
    QImage line = blank;
    for (int x = 50; x < 250; ++x)
        line.setPixelColor(x, 150, blueInk);
    EXPECT_TRUE(extractInk(line, 0.5).isNull());
    EXPECT_TRUE(extractStampInk(dir.filePath(QStringLiteral("missing.png")), 0.5).isNull());
    QFile text(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    EXPECT_TRUE(extractStampInk(text.fileName(), 0.5).isNull());
}

TEST_F(StampExtraction, CropKeepsTwelvePixelsAround)
{
    // Ink over columns 100 to 500 and rows 80 to 300.
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter(&picture).fillRect(QRect(QPoint(100, 80), QPoint(500, 300)), blueInk);
    const QImage stamp = extractInk(picture, 0.5);
    ASSERT_FALSE(stamp.isNull());
    EXPECT_EQ(stamp.size(), QSize(424, 244));
    EXPECT_EQ(stamp.deviceIndependentSize(), QSizeF(106, 61));
    EXPECT_EQ(alphaAt(stamp, 11, 11), 0);
    EXPECT_GT(alphaAt(stamp, 12, 12), 0.95);
}

TEST_F(StampExtraction, LargePhotoIsWorkedAt1800)
{
    const QString path =
        write(stampOnPaper({4000, 3000}, QColor(250, 250, 246)), QStringLiteral("photo.jpg"), "JPEG");
    const QImage source = readStampSource(path);
    EXPECT_EQ(source.size(), QSize(1800, 1350));
    const QImage stamp = extractStampInk(path, 0.5);
    ASSERT_FALSE(stamp.isNull());
    // The ring's radius is 900 in the photo, 405 at the working size.
    EXPECT_NEAR(stamp.width(), 2 * 405 + 24 + 2 * 16, 12);
}

TEST_F(StampExtraction, PdfRouteByExtensionInAnyCase)
{
    const QByteArray pdf = makePDFFromImages({stampOnPaper({800, 800}, Qt::white)});
    ASSERT_FALSE(pdf.isEmpty());
    for (const QString& name : {QStringLiteral("scan.PDF"), QStringLiteral("scan.pdf")}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pdf);
        file.close();
        // A4 portrait drawn 1600 pixels high.
        EXPECT_EQ(readStampSource(file.fileName()).size(), QSize(1131, 1600))
            << name.toStdString();
        EXPECT_FALSE(extractStampInk(file.fileName(), 0.5).isNull());
    }
    // The same bytes under another name are no picture.
    QFile other(dir.filePath(QStringLiteral("scan.png")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(pdf);
    other.close();
    EXPECT_TRUE(extractStampInk(other.fileName(), 0.5).isNull());
}

} // namespace
} // namespace parvel
