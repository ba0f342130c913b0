#pragma once

#include "pdf/Page.h"
#include "pdf/Pixels.h"

#include <QColor>
#include <QImage>
#include <QRectF>

#include <optional>

namespace parvel::pdf {

struct RenderOptions {
    // Pixels per point.
    double scale = 1.0;
    // The part of the page to draw, in PDF user space; none for the whole box.
    std::optional<QRectF> region;
    PageBox box = PageBox::Crop;
    bool annotations = true;
    // Painted under the page; a transparent colour leaves the background transparent.
    QColor background = Qt::white;
};

// Draws a page (upright, as its rotation shows it) into a new image, as renderPixels() does
// (Format_RGBA8888_Premultiplied; the image takes over the pixels' memory, without a copy).
QImage render(const Page& page, const RenderOptions& options = {});

// The whole crop box at `dpi` dots per inch, with annotations, onto white.
QImage renderAtDpi(const Page& page, double dpi);

// The transform from PDF user space to the rotated, y-down space of `box` (one unit a point).
QTransform userToBoxSpace(const Page& page, PageBox box);

} // namespace parvel::pdf
