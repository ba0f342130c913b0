#pragma once

#include "pdf/Page.h"

#include <QColor>
#include <QImage>
#include <QRectF>

#include <optional>

namespace parvel::pdf {

enum class PageBox { Media, Crop };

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

// Draws a page (upright, as its rotation shows it) into a new image. The image covers the
// region's extent in the rotated page at the given scale, at least one pixel each way. Holds
// the document's lock while drawing, so a worker thread may call it.
QImage render(const Page& page, const RenderOptions& options = {});

// The whole crop box at `dpi` dots per inch, with annotations, onto white.
QImage renderAtDpi(const Page& page, double dpi);

// The transform from PDF user space to the rotated, y-down space of `box` (one unit a point).
QTransform userToBoxSpace(const Page& page, PageBox box);

} // namespace parvel::pdf
