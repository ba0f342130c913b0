/*
 * Checks how picture files are read and how pictures are laid out as PDF pages. The HEIC test
 * encodes its own input with libheif and skips itself when that fails. The layout tests build a
 * PDF from pictures of known size and resolution, draw it with pdftoppm and look at the pixels, so
 * they judge the drawn page and not the numbers behind it.
 */
#include "document/PicturePages.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <QImage>
#include <QTemporaryDir>

#include <libheif/heif.h>

using namespace parvel;

namespace {

// Writes a wide picture, left half red and right half blue, as HEIC; false without an encoder.
bool writeHeic(const QString& path, int width, int height)
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code
        != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows may be padded, so a row starts at y * stride, which can be more than y * width
            // * 3.
            uint8_t* p = pixels + y * stride + x * 3;
            const bool left = x < width / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
        }
    bool ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code
              == heif_error_Ok;
    // Nothing is written if encoding failed, but the releases below run either way.
    ok = ok
         && heif_context_write_to_file(context, QFile::encodeName(path).constData()).code
                == heif_error_Ok;
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

TEST(PicturePages, ReadsHeicAndRefusesJunk)
{
    QTemporaryDir dir;
    const QString heic = dir.filePath("photo.heic");
    if (!writeHeic(heic, 64, 32))
        GTEST_SKIP() << "no HEVC encoder in this libheif";
    const QImage image = readPicture(heic);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(64, 32));
    // Both points lie well inside their halves, away from the colour edge at x = 32. The encoding
    // is lossy, so the test asks for more than 200 instead of exactly 255.
    EXPECT_GT(QColor(image.pixel(8, 16)).red(), 200);
    EXPECT_GT(QColor(image.pixel(56, 16)).blue(), 200);

    QFile junk(dir.filePath("junk.heic"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closing flushes the bytes before readPicture opens the file by name.
    junk.close();
    EXPECT_TRUE(readPicture(junk.fileName()).isNull());
    EXPECT_TRUE(readPicture(dir.filePath("missing.png")).isNull());
}

// A picture in one colour whose resolution makes it `points` big.
QImage picture(QSize pixels, double dpi, QColor colour = Qt::black)
{
    QImage image(pixels, QImage::Format_ARGB32);
    image.fill(colour);
    // QImage keeps resolution in dots per metre, and an inch is 0.0254 m: 72 dpi gives 2834.6,
    // stored as 2835.
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    return image;
}

// The box of the page's dark pixels, in points (pdftoppm draws one pixel a point).
QRect darkBox(const QImage& page)
{
    // Starts as a null rectangle, which uniting ignores; a page without dark pixels therefore
    // gives a box of width 0.
    QRect box;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(PicturePages, EachPictureIsPlacedAsTheExamplesSay)
{
    struct Case {
        const char* name;
        QImage image;
        QSizeF page;
        QRectF drawn; // y from the top
    };
    // The wide photo has 842 - 48 by 595 - 48 points, or 794 × 547, inside margins of 24. Height
    // is the tighter limit: 547 / 3000 makes it 729.33 wide, and (842 - 729.33) / 2 gives x =
    // 56.33. Both small pictures measure 100 points, grow to 150 and are centred at (595 - 150) /
    // 2 = 222.5.
    const Case cases[] = {
        // 800 × 600 pixels at 14.4 per inch: 4000 × 3000 points, on a landscape page.
        {"a wide photo", picture({800, 600}, 14.4), {842, 595}, {56.33, 24, 729.33, 547}},
        {"a tall photo", picture({600, 800}, 14.4), {595, 842}, {24, 56.33, 547, 729.33}},
        {"a square", picture({500, 500}, 14.4), {595, 842}, {24, 147.5, 547, 547}},
        // Small pictures grow to 1.5 times their size at most.
        {"a small picture", picture({100, 100}, 72), {595, 842}, {222.5, 346, 150, 150}},
        {"a sharp small picture", picture({200, 200}, 144), {595, 842}, {222.5, 346, 150, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = makePDFFromImages({c.image});
        const pdf::Document document = pdf::Document::openData(bytes);
        ASSERT_EQ(document.pageCount(), 1);
        EXPECT_EQ(document.page(0).mediaBox().size(), c.page);
        const QRect box = darkBox(fixtures::pdftoppm(bytes));
        EXPECT_NEAR(box.x(), c.drawn.x(), 1.5);
        EXPECT_NEAR(box.y(), c.drawn.y(), 1.5);
        EXPECT_NEAR(box.width(), c.drawn.width(), 2);
        EXPECT_NEAR(box.height(), c.drawn.height(), 2);
    }
}

TEST(PicturePages, TransparencyShowsWhitePaperAndBadPicturesAreLeftOut)
{
    QImage clear(120, 80, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // The null picture gets no page, so three pictures make two pages and the transparent one
    // comes first.
    const QByteArray bytes = makePDFFromImages({QImage(), clear, picture({10, 10}, 72)});
    const pdf::Document document = pdf::Document::openData(bytes);
    ASSERT_EQ(document.pageCount(), 2);
    const QImage page = fixtures::pdftoppm(bytes);
    // This is the middle of an 842 × 595 page, where the centred picture lies; transparency drawn
    // as black would show here.
    EXPECT_EQ(page.pixel(421, 297), qRgb(255, 255, 255));
    // With no usable picture the result is empty bytes, not a PDF without pages.
    EXPECT_TRUE(makePDFFromImages({QImage()}).isEmpty());
}

} // namespace
