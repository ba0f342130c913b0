#pragma once

#include <QString>
#include <QStringList>

namespace parvel {

// Opens the file manager with the file selected (the desktop's file-manager service over the
// session bus); without that service, opens the file's folder.
void showInFolder(const QString& path);
void showInFolder(const QStringList& paths);

} // namespace parvel
