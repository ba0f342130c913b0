#pragma once

#include <functional>

class QWidget;

namespace parvel {

class PageView;

// What the assistant needs of the application shell.
struct AssistantHooks {
    // The page view of the window that holds a widget; null outside any.
    std::function<PageView*(QWidget* inside)> pageViewOf;
};

// Puts the assistant into the program: the panel, whose answers open the tools they name the
// way the tool row does, the suggestions that open tools, and the suggestions card of the pages
// sidebar. Called once at start-up.
void installAssistant(AssistantHooks hooks);

} // namespace parvel
