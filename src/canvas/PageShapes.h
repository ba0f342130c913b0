#pragma once

#include "canvas/SmoothShape.h"

#include <QList>
#include <QTransform>

namespace parvel {

class PageView;

// The shapes of a page that SmoothShape draws in place of the page's own drawing, in annotation
// order, with each one's annotation object number in `objects` when asked. None when the page's
// annotations can't be read.
QList<ShapeLook> readSmoothShapes(const pdf::Page& page, QList<int>* objects = nullptr);

// The map from a page's space (y up) to a page view's viewport.
QTransform pageToViewTransform(const PageView& view, int pageIndex);

} // namespace parvel
