#pragma once

#include <functional>

class QWidget;

namespace parvel {

class PageView;

// Puts the suggestions card at the top of every window's pages sidebar. The card reads the first
// pages' text to choose its suggestions after its window's first page is on screen;
// `pageViewOf` finds that page, given the card, once the window is put together.
void installSuggestionsCard(std::function<PageView*(QWidget* inside)> pageViewOf);

} // namespace parvel
