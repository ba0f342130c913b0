#pragma once

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace parvel {

class Settings;

// The program's small hooks into the desktop: the global hot key, the print dialogs' entry and
// the light or dark appearance.
namespace AppHooks {

// Takes Ctrl+Alt+P from anywhere, or lets it go, as "globalHotKey" says (on unless false is
// stored). Called again after each change of the setting; the key is then taken afresh, never
// twice. A press while another program is in front calls the latest `newTab` given (an empty one
// keeps the earlier), for as long as its `owner`, when named, lives; while one of ours is active
// the key does what that window's own shortcut says.
void registerGlobalHotKey(const Settings& settings, std::function<void()> newTab,
                          QObject* owner = nullptr);

// Whether the desktop lets the key be taken at all (see GlobalHotKey).
bool isGlobalHotKeyAvailable();

// Print dialogs on Linux have no per-person menu of PDF services to add an entry to: the entry
// is never there, and switching it on does nothing.
bool hasPrintDialogEntry();
void setPrintDialogEntry(bool on);

// "light" and "dark" fix the appearance; anything else, or nothing, follows the desktop's
// colour scheme and its changes.
void applyAppearance(const std::optional<QString>& appearance);

} // namespace AppHooks
} // namespace parvel
