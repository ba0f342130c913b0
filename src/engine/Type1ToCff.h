#pragma once

#include <QByteArray>

namespace parvel {

// Rewrites a Type 1 font program, as a PDF embeds it (the clear-text part, the eexec-encrypted
// part and the trailer of zeros), as a bare CFF font with Type 2 charstrings, the form a PDF
// embeds as FontFile3 /Type1C. CFF stores the same outlines in about a third of the bytes: no
// encryption (which defeats Flate), shorter operators and shared strings.
//
// The glyphs keep their names, widths, outlines and the font's built-in encoding; accented
// glyphs built with seac are drawn out in full. Stem hints are kept where Type 2 can state
// them without hint masks; a glyph that replaces its hints mid-way loses them (PDF readers
// draw unhinted). Answers an empty array for anything this can't convert faithfully (a
// multiple-master or stroked font, a broken program), so that the caller keeps the original.
QByteArray cffFromType1(const QByteArray& program, int length1 = 0, int length2 = 0);

} // namespace parvel
