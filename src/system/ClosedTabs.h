#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace parvel {

class Settings;

// A Bool setting that is on unless a Bool false is stored.
bool defaultsFlag(const Settings& settings, const QString& key);

// Opens the most recently closed document that is neither open nor gone ("closedTabs"); the
// entries passed over on the way are dropped for good. With none left it calls `beep`.
void reopenClosedTab(Settings& settings, const QStringList& openPaths,
                     const std::function<void(const QString& path)>& open,
                     const std::function<void()>& beep);

} // namespace parvel
