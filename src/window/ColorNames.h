#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace parvel {

// The seven colours of the swatch rows, in order: black, red, orange, yellow, green, blue, purple.
const QList<QColor>& swatchColors();

// Whether `current` counts as the swatch colour `swatch`: for the clear swatch, whether current
// is (nearly) transparent; otherwise whether current is visible and its red, green and blue
// differ from the swatch's by less than 0.2 in all. An invalid colour matches no visible swatch.
bool colorsMatch(const QColor& current, const QColor& swatch);

// The tooltip name of a colour: "No colour" for clear, else the name of the nearest swatch
// colour (a tie keeps the earlier one); empty for an invalid colour.
QString colorName(const QColor& color);

} // namespace parvel
