#pragma once

// Installed fonts for page text: the screen font closest to a page font, and the font file that
// goes to the engine when new text uses letters the page's embedded font lacks.
//
// A page font's name comes from the PDF, so it is only ever compared with the names of
// installed fonts; it never reaches the font catalogue as a query or the file system as a path.

#include "textengine/TextEngineTypes.h"

#include <QByteArray>
#include <QFont>
#include <QString>

#include <optional>

namespace parvel {

// The family of a PDF font name: the part before its first "-" or "," (all of it when neither
// occurs).
QString pageFontFamily(const QString& base);

// A line that stands for a block in the font lookups.
TextLine lineForBlock(const TextBlock& block);

// An installed font of the line's family at 12 points: the first installed family whose name,
// without its spaces, is the family of `base` (case counts).
std::optional<QFont> matchSystemFont(const TextLine& line);

// The bytes of the installed font file for the line: by exact name, else by family. Only
// TrueType and OpenType files (extension "ttf" or "otf" in any case) whose licence allows
// embedding; a font inside a collection gives nothing.
std::optional<QByteArray> loadFontFileData(const TextLine& line);

} // namespace parvel
