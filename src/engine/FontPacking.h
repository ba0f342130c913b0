#pragma once

class QPDF;

namespace parvel {

// Stores the document's embedded fonts in fewer bytes without changing a glyph: Type 1 fonts
// become CFF (FontFile3 /Type1C). A font that can't be converted faithfully stays as it is.
void packFonts(QPDF& pdf);

} // namespace parvel
