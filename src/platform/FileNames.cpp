#include "platform/FileNames.h"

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
