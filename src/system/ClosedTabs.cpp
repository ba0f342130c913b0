/*
 * Walks the stored list from its front, dropping paths that are open or no longer exist, until one
 * can be opened.
 */
#include "system/ClosedTabs.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QFileInfo>

namespace parvel {

void reopenClosedTab(Settings& settings, const QStringList& openPaths,
                     const std::function<void(const QString&)>& open,
                     const std::function<void()>& beep)
{
    QStringList paths = settingStrings(settings, SettingKeys::closedTabs);
    while (!paths.isEmpty()) {
        const QString path = paths.takeFirst();
        if (openPaths.contains(path) || !QFileInfo::exists(path))
            continue;
        // Stored before open() runs, so a change that open() makes to the list isn't overwritten.
        setSetting(settings, SettingKeys::closedTabs, paths);
        open(path);
        return;
    }
    setSetting(settings, SettingKeys::closedTabs, QStringList());
    beep();
}

} // namespace parvel
