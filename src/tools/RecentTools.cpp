/*
 * Keeps two lists of tool slugs in the settings: a change reads the whole list, edits that copy
 * and writes it back under the same key.
 */
#include "tools/RecentTools.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace parvel {

QStringList recentTools(const Settings& settings)
{
    return settingStrings(settings, SettingKeys::recentTools);
}

QStringList favouriteTools(const Settings& settings)
{
    return settingStrings(settings, SettingKeys::favouriteTools);
}

void noteRecentTool(Settings& settings, const QString& slug)
{
    QStringList recent = recentTools(settings);
    // Removing earlier copies first keeps the slug unique: noting b in a, b, c gives b, a, c.
    recent.removeAll(slug);
    recent.prepend(slug);
    // The list keeps its newest entries: the write trims it to the key's length.
    setSetting(settings, SettingKeys::recentTools, recent);
}

void toggleFavouriteTool(Settings& settings, const QString& slug)
{
    QStringList favourites = favouriteTools(settings);
    if (const qsizetype at = favourites.indexOf(slug); at >= 0)
        favourites.removeAt(at);
    else
        favourites.prepend(slug);
    setSetting(settings, SettingKeys::favouriteTools, favourites);
}

} // namespace parvel
