#include "signatures/SignatureAnnotation.h"

#include "document/DocState.h"
#include "pdf/Error.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace parvel {

QSize SignatureAnnotation::targetPixels(const QSizeF& size, const QImage& image)
{
    QSize target(int(std::max(1.0, 4 * size.width())), int(std::max(1.0, 4 * size.height())));
    // A picture with more pixels than that is used at its full resolution.
    if (image.width() > target.width())
        target = image.size();
    return target;
}

QImage SignatureAnnotation::raster(const QSizeF& size)
{
    QMutexLocker locker(&m_lock);
    if (m_raster && std::abs(m_raster->second.width() - size.width()) < 0.5 &&
        std::abs(m_raster->second.height() - size.height()) < 0.5)
        return m_raster->first;
    if (m_image.isNull())
        return {};
    const QSize target = targetPixels(size, m_image);
    QImage made;
    if (target == m_image.size()) {
        made = m_image;
    } else {
        made = m_image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                   .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (made.isNull())
        return {};
    made.setDevicePixelRatio(1);
    m_raster = std::pair(made, size);
    return made;
}

pdf::Annotation SignatureAnnotation::add(const pdf::Page& page, const QRectF& bounds)
{
    const QImage picture = raster(bounds.size());
    if (picture.isNull())
        throw pdf::Error(QCoreApplication::translate("SignatureAnnotation",
                                                     "The signature's picture is empty."));
    pdf::Annotation annotation = pdf::addImageStamp(page, bounds, picture);
    annotation.setMarker(DocState::signatureMarker());
    annotation.setContents(QCoreApplication::translate("SignatureAnnotation", "Signature"));
    return annotation;
}

} // namespace parvel
