#pragma once

#include <QString>

namespace parvel {

// `name` cut to the 255 bytes of UTF-8 a file name may have on the file system: the stem gives
// way and an extension of up to 16 characters (its dot included) stays. A character is never
// split; a name that already fits comes back as it is.
QString fitFileNameLength(const QString& name);

// The access rights a new file gets from open(..., 0666) under this process's umask. Temporary
// files are made private (0600); one that becomes a person's document takes these instead.
unsigned newFileMode();
// Gives the file at `path`, which was written as a private temporary file, the rights of the
// file it replaces (`replaced`, when that exists) or else those of a new file. False when the
// rights couldn't be set.
bool takeDocumentMode(const QString& path, const QString& replaced = {});

} // namespace parvel
