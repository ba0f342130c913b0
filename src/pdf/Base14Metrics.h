#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace parvel::pdf {

// The advance widths of lines of text set in one of the standard 14 PDF fonts ("Times-Roman",
// "Helvetica-Bold", ...), in points at `size`: the sum of the glyph advances, no kerning.
// Characters the font lacks count with the width of its missing-glyph box. An unknown font name
// gives 0 for every line.
std::vector<double> base14Widths(const QString& fontName, const QStringList& lines, double size);

} // namespace parvel::pdf
