#pragma once

#include "pdf/Document.h"
#include "pdf/TextEngineDocument.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>

namespace parvel::pdf {

// The ascent and descent (em units) by which redaction measures a glyph's box: fonts that
// report none, or absurd values, get the usual proportions, and a font box taller than any
// glyph is cut to what glyphs reach, so that lines set close keep their boxes apart. Marks,
// removal and the checks after it all measure glyphs so.
inline float glyphAscender(float a)
{
    return (a > 0.3f && a < 1.5f) ? std::min(a, 1.1f) : 0.8f;
}
inline float glyphDescender(float d)
{
    return (d < 0.0f && d > -0.8f) ? std::max(d, -0.35f) : -0.2f;
}

// Removes for good what page `index` draws under `areas` (page space), then paints each area in
// `fill` (sRGB, 0 to 1) when one is given:
//   - a glyph goes when the centre of its box, or most of the box, lies in an area, so the
//     lines next to an area keep every letter;
//   - a vector path that lies within an area goes; one that crosses an area stays, clipped out
//     of it;
//   - a picture's pixels under an area are blanked (the whole picture goes when an area covers
//     it), in the page's own content and in the forms it draws (each form drawn is given its
//     own rewritten copy, so other pages drawing the same form keep it).
// The page's content is replaced, not edited in place; what it no longer uses is left for
// writing to drop. Throws Error.
void redactPage(const Document& doc, int index, const QList<QRectF>& areas,
                std::optional<std::array<double, 3>> fill);

// The text of the glyphs of `content` that still lie in `area`, judged with the same centre
// rule, slightly more leniently at the edges (reading and rewriting measure glyphs in ways
// that can differ by a hair). Empty when the area holds no text.
QString textInArea(const EnginePageContent& content, const QRectF& area);

// The letters (white space left out) whose centres lie in one of `areas`, read as text readers
// read a page: its content and the appearances of its annotations. Whether a redaction left
// anything readable is judged by it. Throws Error when the page can't be read.
QString readableTextIn(const Page& page, const QList<QRectF>& areas);

} // namespace parvel::pdf
