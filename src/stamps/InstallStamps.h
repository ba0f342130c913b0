#pragma once

namespace parvel {

// Puts stamps and links into the program: the Stamp tool's panel, the new-stamp and link
// sheets, the stamps the canvas places, and saving an annotation's look as a stamp image.
// Called once at start-up.
void installStamps();

} // namespace parvel
