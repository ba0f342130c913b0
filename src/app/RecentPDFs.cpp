#include "app/RecentPDFs.h"

#include "platform/NotificationCenter.h"
#include "platform/RecentDocuments.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace parvel {
namespace {

constexpr int kListed = 12;

// Puts a PDF file's path first in the program's own list; false for anything else.
bool noteInOwnList(const QUrl& url, Settings& settings)
{
    if (url.isEmpty() || !url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).suffix().toLower() != QLatin1String("pdf"))
        return false;
    QStringList paths = settingStrings(settings, SettingKeys::recentPDFs);
    paths.removeAll(path);
    paths.prepend(path);
    setSetting(settings, SettingKeys::recentPDFs, paths);
    return true;
}

} // namespace

void noteRecentPDF(const QUrl& url, Settings& settings, RecentDocuments& desktop)
{
    if (!noteInOwnList(url, settings))
        return;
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
    if (!noteInOwnList(url, Settings::shared()))
        return;
    // The lists are read again once the desktop's has it too.
    RecentDocuments().noteAside(url, qApp, [] {
        NotificationCenter::shared().post(Notification::RecentChanged);
    });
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
