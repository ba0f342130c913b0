#pragma once

#include "pdf/Document.h"

#include <set>

namespace parvel::pdf {

// The glyph ids that the simple font dictionary in object `fontNum` can show: the glyph each of
// its 256 character codes maps to, as a reader maps them (through the encoding, the glyph names
// and the font's own tables). Empty when the object isn't a simple font MuPDF can load, or when
// the file had to be repaired (its object numbers may then not be the ones another reader
// sees). Every page, annotation and form field drawn with the font uses only these glyphs.
std::set<int> simpleFontGlyphs(const Document& document, int fontNum);

} // namespace parvel::pdf
