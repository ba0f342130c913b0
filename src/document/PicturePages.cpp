/*
 * Turns picture files into images and images into a PDF with one page each. Reading tries Qt first
 * and falls back to libheif for HEIC and HEIF names. Writing works out each picture's size in
 * points, picks the page's orientation, then scales and centres the picture on it. Failures come
 * back as a null image or empty bytes, without a message. The libheif function table is the one
 * thing kept between calls.
 */
#include "document/PicturePages.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/LoadableModule.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>

namespace parvel {

QSizeF pictureSizeInPoints(const QImage& image)
{
    // A picture that declares no resolution has the one every new QImage gets; it is taken at
    // 72 pixels per inch, one pixel a point.
    static const int undeclared = QImage(1, 1, QImage::Format_ARGB32).dotsPerMeterX();
    // Each axis is converted by itself, so unequal resolutions keep the picture's true
    // proportions. At 11811 dots per metre (about 300 per inch), 3000 pixels come to about 720
    // points. A file that declares exactly the default resolution counts as undeclared too.
    const auto inches = [](int dotsPerMeter) {
        return dotsPerMeter <= 0 || dotsPerMeter == undeclared ? 72.0 : dotsPerMeter * 0.0254;
    };
    return QSizeF(image.width() * 72.0 / inches(image.dotsPerMeterX()),
                  image.height() * 72.0 / inches(image.dotsPerMeterY()));
}

// A 600 × 300 picture on an 842 × 595 page has 794 × 547 to fill: the ratios are 1.323 across and
// 1.823 down, so 1.323 wins and it is drawn 794 × 397 at (24, 99).
QRectF picturePlacement(QSizeF picture, QSizeF page)
{
    const QRectF content = QRectF(QPointF(0, 0), page).adjusted(24, 24, -24, -24);
    const double across = content.width() / std::max(picture.width(), 1.0);
    // A side under one point counts as one, here and in the width above, so an empty size never
    // divides by zero.
    const double down =
        picture.height() <= 1 ? content.height() : content.height() / picture.height();
    const double scale = std::min({across, down, 1.5});
    const QSizeF drawn = picture * scale;
    return QRectF(QPointF((page.width() - drawn.width()) / 2, (page.height() - drawn.height()) / 2),
                  drawn);
}

QByteArray makePDFFromImages(const QList<QImage>& images)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72); // one device unit is one point
    writer.setCreator(QStringLiteral("Parvel"));
    // Declared after the writer and the buffer, so that an early return destroys it before the
    // devices it paints on.
    QPainter painter;
    int pages = 0;
    for (const QImage& image : images) {
        if (image.isNull() || image.width() <= 0 || image.height() <= 0)
            continue;
        const QSizeF picture = pictureSizeInPoints(image);
        // A square picture gets the upright page.
        const QSizeF size =
            picture.height() < picture.width() ? QSizeF(842, 595) : QSizeF(595, 842);
        // Set before begin() or newPage(), since a layout applies to the page started next. The
        // size already holds the orientation; Landscape would swap its sides again.
        writer.setPageLayout(QPageLayout(QPageSize(size, QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        // begin() opens the first page itself, so newPage() is for later ones; counting only drawn
        // pictures keeps skipped ones from leaving blank pages.
        if (pages == 0) {
            if (!painter.begin(&writer))
                return {};
        } else {
            writer.newPage();
        }
        ++pages;
        // Transparent parts of a picture show white paper, not a see-through page.
        painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
        // The painter's y grows downward; the placement is symmetric, so it is the same.
        painter.drawImage(picturePlacement(picture, size), image);
    }
    if (pages == 0)
        return {};
    // Ending the painting writes the rest of the PDF into the buffer; before that the bytes are
    // incomplete.
    painter.end();
    return bytes;
}

namespace {

// libheif and the codecs it pulls in are opened when a HEIF picture is first read, not at start.
// Each function of the library that reading uses, by its name there.
#define PARVEL_HEIF_FUNCTION(name)                                                                 \
    decltype(&heif_##name) name = library.function<decltype(heif_##name)>("heif_" #name)
struct Heif {
    // Must stay the first member: the function pointers below are initialized from it, in order of
    // declaration.
    SystemLibrary library{"libheif.so.1"};
    PARVEL_HEIF_FUNCTION(context_alloc);
    PARVEL_HEIF_FUNCTION(context_free);
    PARVEL_HEIF_FUNCTION(context_read_from_file);
    PARVEL_HEIF_FUNCTION(context_get_primary_image_handle);
    PARVEL_HEIF_FUNCTION(image_handle_release);
    PARVEL_HEIF_FUNCTION(decode_image);
    PARVEL_HEIF_FUNCTION(image_release);
    PARVEL_HEIF_FUNCTION(image_get_width);
    PARVEL_HEIF_FUNCTION(image_get_height);
    PARVEL_HEIF_FUNCTION(image_get_plane_readonly);

    bool isComplete() const
    {
        return context_alloc && context_free && context_read_from_file &&
               context_get_primary_image_handle && image_handle_release && decode_image &&
               image_release && image_get_width && image_get_height && image_get_plane_readonly;
    }
};

#undef PARVEL_HEIF_FUNCTION

const Heif& heif()
{
    // Loaded once, on first use, even with several threads calling; a failed load is also kept, so
    // it isn't tried again until the next start.
    static const Heif library;
    return library;
}

QImage readHeif(const QString& path)
{
    const Heif& h = heif();
    if (!h.isComplete())
        return {};
    // The owners here and below release in reverse order: image, handle, then context.
    std::unique_ptr<heif_context, decltype(h.context_free)> context(h.context_alloc(),
                                                                    h.context_free);
    if (!context)
        return {};
    const QByteArray name = QFile::encodeName(path);
    if (h.context_read_from_file(context.get(), name.constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (h.context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, decltype(h.image_handle_release)> handle(
        rawHandle, h.image_handle_release);
    heif_image* rawImage = nullptr;
    // Decoding applies the file's rotation and mirroring, so the picture comes out upright.
    if (h.decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                       nullptr)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(h.image_release)> image(rawImage, h.image_release);
    const int width = h.image_get_width(image.get(), heif_channel_interleaved);
    const int height = h.image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* pixels =
        h.image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || width <= 0 || height <= 0)
        return {};
    // The QImage only borrows libheif's pixels, which go when this function returns, so a deep
    // copy is needed. Rows are stepped by the stride, which may exceed four bytes per pixel.
    return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

} // namespace

QImage readPicture(const QString& path)
{
    QImageReader reader(path);
    // Has to be set before read(), which then applies the orientation stored in the file.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        const QString suffix = path.section(QLatin1Char('.'), -1).toLower();
        if (suffix == QLatin1String("heic") || suffix == QLatin1String("heif"))
            image = readHeif(path);
    }
    return image;
}

} // namespace parvel
