#include "document/PicturePages.h"

#include <gtest/gtest.h>

#include <QFile>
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
            uint8_t* p = pixels + y * stride + x * 3;
            const bool left = x < width / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
        }
    bool ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code
              == heif_error_Ok;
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
    EXPECT_GT(QColor(image.pixel(8, 16)).red(), 200);
    EXPECT_GT(QColor(image.pixel(56, 16)).blue(), 200);

    QFile junk(dir.filePath("junk.heic"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    EXPECT_TRUE(readPicture(junk.fileName()).isNull());
    EXPECT_TRUE(readPicture(dir.filePath("missing.png")).isNull());
}

} // namespace
