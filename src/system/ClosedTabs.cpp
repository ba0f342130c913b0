#include "system/ClosedTabs.h"

#include "platform/Settings.h"

#include <QFileInfo>

namespace parvel {

bool defaultsFlag(const Settings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    return value.typeId() != QMetaType::Bool || value.toBool();
}

void reopenClosedTab(Settings& settings, const QStringList& openPaths,
                     const std::function<void(const QString&)>& open,
                     const std::function<void()>& beep)
{
    const QString key = QStringLiteral("closedTabs");
    QStringList paths = settings.stringList(key);
    while (!paths.isEmpty()) {
        const QString path = paths.takeFirst();
        if (openPaths.contains(path) || !QFileInfo::exists(path))
            continue;
        settings.setValue(key, paths);
        open(path);
        return;
    }
    settings.setValue(key, QStringList());
    beep();
}

} // namespace parvel
