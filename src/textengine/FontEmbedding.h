#pragma once

#include <QByteArray>

#include <optional>

namespace parvel {

// Whether a TrueType or OpenType font's licence lets it be embedded in a document, as its OS/2
// table's fsType says. A font marked "restricted licence" or "bitmap embedding only" may not
// have its outlines copied into a PDF. A file without an OS/2 table carries no restriction;
// one that isn't a font at all gives false. For a collection (.ttc), its first font counts.
bool fontAllowsEmbedding(const QByteArray& fontFile);

// The font file as a single font: a single font as it is, the first font of a collection as
// a file of its own (a PDF embeds one font, never a collection). None when it isn't a font.
std::optional<QByteArray> singleFont(const QByteArray& fontFile);

} // namespace parvel
