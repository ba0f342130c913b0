/*
 * Reads a file's size from disk and turns byte counts into short text, with numbers in the user's
 * locale from KB upwards.
 */
#include "tools/FileSize.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

namespace parvel {

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() ? info.size() : 0;
}

QString byteText(qint64 bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (bytes == 0)
        return QCoreApplication::translate("FileSize", "Zero KB");
    if (bytes < 1000)
        return QCoreApplication::translate("FileSize", "%n bytes", nullptr, int(bytes));
    const QLocale locale;
    const double kb = double(bytes) / 1000;
    // The limit sits where rounding would show 1000: 999,499 bytes gives "999 KB", 999,500 goes on
    // to "1.0 MB".
    if (kb < 999.5)
        return QStringLiteral("%1 KB").arg(locale.toString(qRound64(kb)));
    const double mb = kb / 1000;
    if (mb < 999.95)
        return QStringLiteral("%1 MB").arg(locale.toString(mb, 'f', 1));
    return QStringLiteral("%1 GB").arg(locale.toString(mb / 1000, 'f', 2));
}

} // namespace parvel
