#include "tools/RecentTools.h"

#include "platform/Settings.h"

namespace parvel {
namespace {

const QString kRecent = QStringLiteral("recentTools");
const QString kFavourites = QStringLiteral("favouriteTools");
constexpr int kMaxRecent = 8;

} // namespace

QStringList recentTools(const Settings& settings)
{
    return settings.stringList(kRecent);
}

QStringList favouriteTools(const Settings& settings)
{
    return settings.stringList(kFavourites);
}

void noteRecentTool(Settings& settings, const QString& slug)
{
    QStringList recent = recentTools(settings);
    recent.removeAll(slug);
    recent.prepend(slug);
    while (recent.size() > kMaxRecent)
        recent.removeLast();
    settings.setValue(kRecent, recent);
}

void toggleFavouriteTool(Settings& settings, const QString& slug)
{
    QStringList favourites = favouriteTools(settings);
    if (const qsizetype at = favourites.indexOf(slug); at >= 0)
        favourites.removeAt(at);
    else
        favourites.prepend(slug);
    settings.setValue(kFavourites, favourites);
}

} // namespace parvel
