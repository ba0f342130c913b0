#pragma once

namespace parvel {

// Puts the suggestions card at the top of every window's pages sidebar. The card reads the first
// pages' text to choose its suggestions after its window's first page is on screen.
void installSuggestionsCard();

} // namespace parvel
