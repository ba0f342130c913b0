#pragma once

#include <QString>
#include <QStringList>

namespace parvel {

// Opens the file manager with the file selected (the desktop's file-manager service over the
// session bus); without that service, opens the file's folder.
void showInFolder(const QString& path);
void showInFolder(const QStringList& paths);

// A folder path as the person reads it: the home folder at its start shown as "~". Only a
// whole leading home folder counts (followed by "/" or nothing), so "/home/annabel" stays as
// it is for the home folder "/home/ann".
QString homeRelativePath(const QString& path, const QString& home);

} // namespace parvel
