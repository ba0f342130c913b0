#pragma once

#include "canvas/CanvasServices.h"

namespace parvel {

// The saved details as the canvas and the suggestions card fill forms with them: read afresh on
// every use, so a change in the settings counts at once.
CanvasServices::Details myDetailsForCanvas();

// Starts the details' sync with the account: a push after each save. The pull whenever the
// application becomes active runs after the phone inbox's refresh (installPhoneInbox).
void installMyDetailsSync();

} // namespace parvel
