#pragma once

#include <QString>

namespace parvel {

// A path as the person reads it: the home folder at its start shown as "~". Only a whole
// leading home folder counts (followed by "/" or nothing), so "/home/annabel" stays as it is for
// the home folder "/home/ann", and a home folder further inside the path is left alone.
QString homeRelativePath(const QString& path, const QString& home);
// The same against the person's own home folder.
QString homeRelativePath(const QString& path);

} // namespace parvel
