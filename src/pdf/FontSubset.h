#pragma once

#include "pdf/Internal.h"

#include <set>

namespace parvel::pdf::detail {

// The font program of `font` cut down to the given characters, glyph ids kept, as a font
// MuPDF can embed; null when it can't be cut (a bare CFF or Type 1 program), in which case the
// whole font goes in. The caller drops the font. Throws MuPDF errors.
fz_font* subsetFont(fz_context* c, fz_font* font, const std::set<uint>& chars);

} // namespace parvel::pdf::detail
