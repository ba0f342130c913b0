#include "app/RecentPDFs.h"

#include "platform/NotificationCenter.h"
#include "platform/RecentDocuments.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace parvel {
namespace {

constexpr int kListed = 12;

} // namespace

void noteRecentPDF(const QUrl& url, Settings& settings, RecentDocuments& desktop)
{
    if (url.isEmpty() || !url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).suffix().toLower() != QLatin1String("pdf"))
        return;

    QStringList paths = settingStrings(settings, SettingKeys::recentPDFs);
    paths.removeAll(path);
    paths.prepend(path);
    setSetting(settings, SettingKeys::recentPDFs, paths);
    desktop.note(url);
    NotificationCenter::shared().post(Notification::RecentChanged);
}

void noteClosedTab(const QUrl& url, Settings& settings)
{
    if (url.isEmpty() || !url.isLocalFile())
        return;
    QStringList paths = settingStrings(settings, SettingKeys::closedTabs);
    paths.removeAll(url.toLocalFile());
    paths.prepend(url.toLocalFile());
    setSetting(settings, SettingKeys::closedTabs, paths);
}

void noteRecentPDF(const QUrl& url)
{
    RecentDocuments desktop;
    noteRecentPDF(url, Settings::shared(), desktop);
}

QList<QUrl> loadRecentPDFs(const Settings& settings, const RecentDocuments& desktop)
{
    QList<QUrl> candidates;
    for (const QString& path : settingStrings(settings, SettingKeys::recentPDFs))
        candidates.append(QUrl::fromLocalFile(path));
    candidates.append(desktop.urls());

    QSet<QString> seen;
    QList<QUrl> out;
    for (const QUrl& url : candidates) {
        if (!url.isLocalFile())
            continue;
        // The path joins the seen set before the existence test, so a later duplicate of a
        // missing file is skipped as a duplicate too.
        const QString standardized = QDir::cleanPath(url.toLocalFile());
        if (seen.contains(standardized))
            continue;
        seen.insert(standardized);
        if (!QFileInfo::exists(url.toLocalFile()))
            continue;
        out.append(url);
        if (out.size() == kListed)
            break;
    }
    return out;
}

QList<QUrl> loadRecentPDFs()
{
    return loadRecentPDFs(Settings::shared(), RecentDocuments());
}

} // namespace parvel
