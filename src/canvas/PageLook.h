#pragma once

#include <QColor>
#include <QImage>

namespace parvel {

// Reading looks. They recolour the rendered pages, their contents and their annotations alike
// (a black ink stroke must not vanish on a night page); selections and editing feedback keep
// their own colours.
enum class PageLook { Normal, Sepia, Night };

// Recolours a rendered page image in place: an opaque contents image, or a transparent
// annotation layer, whose covered pixels are recoloured as if opaque and keep their coverage.
void applyPageLook(QImage& image, PageLook look);

// One colour as the look shows it, its alpha kept: for what the canvas draws itself over a page.
QColor lookedColor(const QColor& color, PageLook look);

} // namespace parvel
