#pragma once

namespace parvel {

// Installs the document utilities' window parts and sheets: the text comparison and the second PDF beside
// the canvas.
void installPageUtilities();

} // namespace parvel
