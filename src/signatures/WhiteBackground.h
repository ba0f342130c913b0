#pragma once

#include <QImage>

namespace parvel {

// Makes the paper of a photographed or scanned signature transparent: pixels whose grey average
// is above 200 fade linearly to fully transparent at pure white (colours premultiplied by the new
// alpha, which replaces any earlier one); darker ink is left as it was. A null picture comes back
// unchanged.
QImage removeWhiteBackground(const QImage& picture);

// The alpha given to a pixel whose R + G + B is `sum`, or -1 when the pixel is kept as it was.
int whiteBackgroundAlpha(int sum);

} // namespace parvel
