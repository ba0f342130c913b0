#pragma once

class QWindow;

namespace parvel {

// Brings a window forward with the sheets and dialogs it owns still over it, the front one of
// them given the keyboard: a window raised over its own modal sheet would look free to use
// while the sheet, out of sight, still holds its input.
void raiseWithSheets(QWindow* window);

} // namespace parvel
