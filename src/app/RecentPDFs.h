#pragma once

#include <QList>
#include <QUrl>

namespace parvel {

class RecentDocuments;
class Settings;

// The program's own list of recently opened PDFs ("recentPDFs": at most 20 paths, most recent
// first), listed together with the desktop's recent files.
void noteRecentPDF(const QUrl& url);
void noteRecentPDF(const QUrl& url, Settings& settings, RecentDocuments& desktop);

// At most 12 existing files, most recent first, each path once.
QList<QUrl> loadRecentPDFs();
QList<QUrl> loadRecentPDFs(const Settings& settings, const RecentDocuments& desktop);

// A saved document's window closed: its path goes to the front of "closedTabs" (at most 20).
void noteClosedTab(const QUrl& url, Settings& settings);

} // namespace parvel
