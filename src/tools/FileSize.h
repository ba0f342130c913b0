#pragma once

#include <QString>

namespace parvel {

// A file's size in bytes; 0 when it can't be read.
qint64 fileSize(const QString& path);

// A byte count as people read file sizes: "840 bytes", "960 KB", "1.2 MB", "3.45 GB" (powers of
// 1000, like the file manager).
QString byteText(qint64 bytes);

} // namespace parvel
