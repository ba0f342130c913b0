/*
 * Makes the raster of a signature picture for the size it is placed at and adds it to a page as a
 * marked image stamp. Placing goes from forPicture, which finds or makes the shared object, to
 * add, which asks raster for the pixels. Redrawing takes the picture back out of an existing
 * annotation and goes through the same add. One lock guards the list of recent pictures and
 * another, in each object, guards its single kept raster.
 */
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
    // Bounds of 100 by 30 points ask for 400 by 120 pixels. Only the widths are compared next: a
    // picture of 900 by 300 is then used at 900 by 300.
    QSize target(int(std::max(1.0, 4 * size.width())), int(std::max(1.0, 4 * size.height())));
    // A picture with more pixels than that is used at its full resolution.
    if (image.width() > target.width())
        target = image.size();
    return target;
}

QImage SignatureAnnotation::raster(const QSizeF& size)
{
    // Held while scaling too, so a second thread asking for the same size waits and gets the
    // finished raster.
    QMutexLocker locker(&m_lock);
    // Compared with the size the raster was made for, not the last one asked for, so many small
    // changes cannot add up unnoticed. A raster made at 100 wide serves 100.4 but not 100.5.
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
    // The source may carry another ratio, such as the 4 of a stamp. Copy on write leaves m_image
    // as it was.
    made.setDevicePixelRatio(1);
    m_raster = std::pair(made, size);
    return made;
}

std::shared_ptr<SignatureAnnotation> SignatureAnnotation::forPicture(const QImage& image)
{
    constexpr qsizetype kKept = 4;
    static QMutex lock;
    static QList<std::pair<qint64, std::shared_ptr<SignatureAnnotation>>> recent;
    QMutexLocker locker(&lock);
    // Copies of one QImage share this key, but the same file loaded twice gives two keys.
    const qint64 key = image.cacheKey();
    for (qsizetype i = 0; i < recent.size(); ++i) {
        if (recent[i].first == key) {
            recent.move(i, 0);
            return recent.front().second;
        }
    }
    recent.prepend({key, std::make_shared<SignatureAnnotation>(image)});
    // A fifth picture pushes out the one used longest ago; callers still holding it keep it alive.
    if (recent.size() > kKept)
        recent.removeLast();
    return recent.front().second;
}

pdf::Annotation SignatureAnnotation::redraw(const pdf::Annotation& signature, const QRectF& bounds)
{
    QImage picture;
    try {
        picture = pdf::stampPicture(signature);
    } catch (const pdf::Error&) {
        // drawn from its appearance below
    }
    // A signature from another program may draw its picture some other way.
    if (picture.isNull())
        picture = pdf::renderAnnotation(signature, 4.0);
    // Adds a new annotation and leaves `signature` in place. A temporary object is enough, as its
    // raster is used once.
    return SignatureAnnotation(picture).add(signature.page(), bounds);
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
