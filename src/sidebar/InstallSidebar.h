#pragma once

namespace parvel {

// Puts the sidebar into the document windows, with the page grid and the command palette.
// Called once at start-up.
void installSidebar();

} // namespace parvel
