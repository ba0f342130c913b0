#pragma once

#include "app/PDFCommands.h"

#include <functional>
#include <optional>

namespace parvel {

class DocState;

// What the palette's rows need of the application shell.
struct PaletteShell {
    // Whether the menus offer the command at this moment.
    std::function<bool(Command)> isAvailable;
    // Carries the command out for the window that shows the document.
    std::function<void(Command, DocState&)> perform;
};

// The menu item that stands for a command palette row, where there is one: the row is offered
// only while the menus would offer the item's feature.
std::optional<Command> paletteCommand(const QString& id);

// Lets the palette ask the menus' rule and hands it the rows the application carries out.
void installPaletteHooks(PaletteShell shell);

} // namespace parvel
