#pragma once

#include <QImage>

namespace parvel {

// Reading looks. They recolour the rendered page contents only: annotations, selections and
// editing feedback keep their own colours.
enum class PageLook { Normal, Sepia, Night };

// Recolours a rendered, opaque page image in place (RGB32 or ARGB32 premultiplied).
void applyPageLook(QImage& image, PageLook look);

} // namespace parvel
