#pragma once

#include <QString>

namespace parvel {

// `name` cut to the 255 bytes of UTF-8 a file name may have on the file system: the stem gives
// way and an extension of up to 16 characters (its dot included) stays. A character is never
// split; a name that already fits comes back as it is.
QString fitFileNameLength(const QString& name);

} // namespace parvel
