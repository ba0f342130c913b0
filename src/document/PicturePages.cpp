#include "document/PicturePages.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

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
        const QRectF target(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.drawImage(target, image);
    }
    if (pages == 0)
        return {};
    painter.end();
    return bytes;
}

} // namespace parvel
