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

#include <memory>

namespace parvel {

QByteArray makePDFFromImages(const QList<QImage>& images)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72); // one device unit is one point
    writer.setCreator(QStringLiteral("Parvel"));
    QPainter painter;
    int pages = 0;
    for (const QImage& image : images) {
        if (image.isNull() || image.width() <= 0 || image.height() <= 0)
            continue;
        const bool landscape = image.width() > image.height();
        const QSizeF size = landscape ? QSizeF(842, 595) : QSizeF(595, 842);
        writer.setPageLayout(QPageLayout(QPageSize(size, QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        if (pages == 0) {
            if (!painter.begin(&writer))
                return {};
        } else {
            writer.newPage();
        }
        ++pages;
        const QRectF page(QPointF(0, 0), size);
        painter.fillRect(page, Qt::white);
        const QRectF area = page.adjusted(24, 24, -24, -24);
        QSizeF fitted = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2),
                            fitted);
        painter.drawImage(target, image);
    }
    if (pages == 0)
        return {};
    painter.end();
    return bytes;
}

namespace {

// libheif and the codecs it pulls in are opened when a HEIF picture is first read, not at start.
// Each function of the library that reading uses, by its name there.
#define PARVEL_HEIF_FUNCTION(name)                                                                 \
    decltype(&heif_##name) name = library.function<decltype(heif_##name)>("heif_" #name)
struct Heif {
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
    static const Heif library;
    return library;
}

QImage readHeif(const QString& path)
{
    const Heif& h = heif();
    if (!h.isComplete())
        return {};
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
    return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

} // namespace

QImage readPicture(const QString& path)
{
    QImageReader reader(path);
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
