#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <sys/stat.h>

namespace parvel {

QString fitFileNameLength(const QString& name)
{
    constexpr qsizetype kMaxBytes = 255;
    if (name.toUtf8().size() <= kMaxBytes)
        return name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && name.size() - dot <= 16)
        extension = name.mid(dot);
    QString stem = name.left(name.size() - extension.size());
    const qsizetype budget = kMaxBytes - extension.toUtf8().size();
    while (!stem.isEmpty() && stem.toUtf8().size() > budget) {
        stem.chop(1);
        // Never leave half of a surrogate pair behind.
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + extension;
}

} // namespace parvel

namespace parvel {

unsigned newFileMode()
{
    // Read without changing it: umask() sets while it reads, and another thread could make a
    // file in between. (The file reports no size, so it is read line by line to its end.)
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return 0666u & ~mask;
    }
    return 0644;
}

bool takeDocumentMode(const QString& path, const QString& replaced)
{
    struct stat old {};
    const QByteArray target = QFile::encodeName(path);
    if (!replaced.isEmpty() && ::stat(QFile::encodeName(replaced).constData(), &old) == 0)
        return ::chmod(target.constData(), old.st_mode & 07777) == 0;
    return ::chmod(target.constData(), newFileMode()) == 0;
}

} // namespace parvel
