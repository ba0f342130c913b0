#pragma once

namespace parvel {

// Puts saved signatures into the program: the signature sheet behind the document's
// "wantsSignature", the Sign tool's panel, the look and the annotation the canvas places, and the
// newest saved signature for a Sign tool chosen without one. Called once at start-up.
void installSavedSignatures();

} // namespace parvel
