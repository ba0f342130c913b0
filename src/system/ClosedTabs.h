#pragma once

#include "platform/SettingsKeys.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace parvel {

class Settings;

// Opens the most recently closed document that is neither open nor gone ("closedTabs"); the
// entries passed over on the way are dropped for good. With none left it calls `beep`.
void reopenClosedTab(Settings& settings, const QStringList& openPaths,
                     const std::function<void(const QString& path)>& open,
                     const std::function<void()>& beep);

} // namespace parvel
