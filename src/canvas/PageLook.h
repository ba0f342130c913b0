#pragma once

#include <QImage>

namespace parvel {

// Reading looks. They recolour the rendered page contents only: annotations, selections and
// editing feedback keep their own colours.
enum class PageLook { Normal, Sepia, Night };

// Recolours a rendered page image in place (ARGB32 premultiplied, opaque).
void applyPageLook(QImage& image, PageLook look);

} // namespace parvel
