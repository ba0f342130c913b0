#pragma once

#include <QImage>
#include <QString>

namespace parvel {

// Lifting a real stamp's ink off a photo or a PDF: the paper's colour (the most common one) is
// taken out, what is left keeps the ink's own colour and fades with its distance from the paper,
// ink joined to the picture's edge (a shadow, a table edge) is dropped, and the result is cropped
// to the stamp with a 12-pixel margin. Runs on any thread.

// The longest side a picture is worked at, and the one a PDF's first page is drawn at.
inline constexpr int stampWorkingSide = 1800;
inline constexpr int stampPdfSide = 1600;

// The file's picture as the extraction works on it: page 1 of a PDF (".pdf" in any case) drawn
// 1600 pixels on its longer side, or any other picture decoded at most 1800 pixels on its longer
// side (its size is read before it is decoded). Null when the file gives neither, and for a PDF
// whose crop box has no area.
QImage readStampSource(const QString& path);

// The ink of `picture` at `sensitivity` (0 keeps dark ink only, 1 light ink too) as a
// transparent image at four pixels per point; null when no stamp is found.
QImage extractInk(const QImage& picture, double sensitivity);

// readStampSource followed by extractInk.
QImage extractStampInk(const QString& path, double sensitivity);

} // namespace parvel
