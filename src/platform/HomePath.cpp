/*
 * Shortens a path inside the home folder by comparing text alone, so neither path has to exist.
 */
#include "platform/HomePath.h"

#include <QDir>

namespace parvel {

QString homeRelativePath(const QString& path, const QString& home)
{
    QString root = home;
    // "/home/ann/" becomes "/home/ann"; otherwise the slash added below would be doubled and match
    // nothing.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (root.isEmpty() || root == QLatin1String("/"))
        return path;
    if (path == root)
        return QStringLiteral("~");
    if (path.startsWith(root + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(root.size());
    return path;
}

QString homeRelativePath(const QString& path)
{
    return homeRelativePath(path, QDir::homePath());
}

} // namespace parvel
