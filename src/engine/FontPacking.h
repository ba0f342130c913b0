#pragma once

#include <QString>

class QPDF;

namespace parvel {

// Stores the document's embedded fonts in fewer bytes without changing a glyph that the
// document can show: Type 1 fonts become CFF (FontFile3 /Type1C), and TrueType fonts that were
// embedded whole keep only the glyphs their character codes reach. A font that can't be changed
// faithfully stays as it is. `path` and `password` open the same file that `pdf` was read from.
void packFonts(QPDF& pdf, const QString& path, const QString& password);

} // namespace parvel
