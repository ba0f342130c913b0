#pragma once

#include <QStringList>

namespace parvel {

class Settings;

// The tools the person used last ("recentTools": newest first, no repeats, at most 8) and the
// ones they starred ("favouriteTools": latest added first), both by catalogue slug. A missing
// or malformed list reads as empty; slugs are stored whether or not the catalogue has them.
QStringList recentTools(const Settings& settings);
QStringList favouriteTools(const Settings& settings);

// Moves a tool to the front of the recently used tools.
void noteRecentTool(Settings& settings, const QString& slug);
// Stars a tool at the front of the favourites, or takes its star away.
void toggleFavouriteTool(Settings& settings, const QString& slug);

} // namespace parvel
