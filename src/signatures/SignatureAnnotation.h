#pragma once

#include "pdf/Annotation.h"
#include "pdf/Page.h"

#include <QImage>
#include <QMutex>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <optional>

namespace parvel {

// A saved signature on a page: a Stamp whose appearance is the signature's picture, carrying
// the private marker (DocState::signatureMarker()) by which Parvel knows it again, with the
// contents "Signature".
//
// The picture goes into the page as a raster made for the bounds it is placed at: four pixels a
// point (at least one pixel a side), or the picture's own pixels when it has more. The raster is
// kept while the size stays within half a point, so moving or re-placing at the same size never
// rasterizes again.
class SignatureAnnotation {
public:
    explicit SignatureAnnotation(QImage image) : m_image(std::move(image)) {}

    // The one SignatureAnnotation of a picture, shared by every placement of it, so that its
    // raster is made once per size. A few recent pictures are kept.
    static std::shared_ptr<SignatureAnnotation> forPicture(const QImage& image);
    // A placed signature drawn again at `bounds`: its own picture (the pixels stored in the
    // page) rasterized afresh for the new size, never a scaled copy of the old raster.
    static pdf::Annotation redraw(const pdf::Annotation& signature, const QRectF& bounds);

    const QImage& image() const { return m_image; }

    // The raster for bounds of `size` points; a null image when none can be made (an empty
    // picture), in which case an earlier raster stays. Safe from several threads.
    QImage raster(const QSizeF& size);
    // How many pixels a raster for `size` has.
    static QSize targetPixels(const QSizeF& size, const QImage& image);

    // Adds the signature to `page` at `bounds` (page space). Throws pdf::Error when the picture
    // can't be used.
    pdf::Annotation add(const pdf::Page& page, const QRectF& bounds);

private:
    const QImage m_image;
    QMutex m_lock;
    std::optional<std::pair<QImage, QSizeF>> m_raster;
};

} // namespace parvel
