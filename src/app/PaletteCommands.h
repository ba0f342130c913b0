#pragma once

#include "app/PDFCommands.h"

#include <optional>

namespace parvel {

class ShellServices;

// The menu item that stands for a command palette row, where there is one: the row is offered
// only while the menus would offer the item's feature.
std::optional<Command> paletteCommand(const QString& id);

// Lets the palette ask the menus' rule and hands it the rows the application carries out.
void installPaletteHooks(ShellServices& shell);

} // namespace parvel
