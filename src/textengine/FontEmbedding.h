#pragma once

#include <QByteArray>

namespace parvel {

// Whether a TrueType or OpenType font's licence lets it be embedded in a document, as its OS/2
// table's fsType says. A font marked "restricted licence" or "bitmap embedding only" may not
// have its outlines copied into a PDF. A file without an OS/2 table carries no restriction;
// one that isn't a font at all gives false.
bool fontAllowsEmbedding(const QByteArray& fontFile);

} // namespace parvel
