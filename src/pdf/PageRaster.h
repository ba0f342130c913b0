#pragma once

#include "pdf/Page.h"

#include <QImage>
#include <QSize>
#include <QTransform>

namespace parvel::pdf {

// The affine map from PDF user space (points, y up) to the upright raster of a page's media box
// at `scale` pixels per point: the page turned by its /Rotate as a reader shows it, origin at the
// top left, y down. With rotation 0 it is (x, y) -> (scale * (x - minX), scale * (maxY - y)).
QTransform uprightRasterTransform(const QRectF& mediaBox, int rotation, double scale);

// Draws the page's content (no annotations) onto opaque white, mapped by
// uprightRasterTransform(page.mediaBox(), page.rotation(), scale), into an image of exactly
// `pixels` (Format_RGBX8888: bytes R, G, B and one unused byte per pixel, rows without padding,
// row 0 at the top). Throws Error when the page is not in its document or cannot be drawn, and
// when the memory for the image cannot be had.
QImage renderUpright(const Page& page, double scale, QSize pixels);

} // namespace parvel::pdf
