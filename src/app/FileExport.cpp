/*
 * Saves bytes under a path the person picks: run asks the chooseSavePath hook, hands the bytes to
 * write, then calls report or reveal, skipping a hook that is unset.
 */
#include "app/FileExport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

namespace parvel {

std::optional<QString> FileExport::write(const QByteArray& bytes, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting, so the text belongs to the failed write.
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // QSaveFile fills a temporary file; only commit puts it at the path, so an earlier return
    // leaves an existing file as it was.
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> FileExport::run(const QByteArray& bytes, const QString& suggestedName) const
{
    const std::optional<QString> path = chooseSavePath ? chooseSavePath(suggestedName) : std::nullopt;
    if (!path || path->isEmpty())
        return std::nullopt;
    if (const std::optional<QString> reason = write(bytes, *path)) {
        if (report)
            report(QCoreApplication::translate("FileExport", "The copy wasn't saved"),
                   QCoreApplication::translate("FileExport", "“%1” couldn't be written: %2")
                       .arg(QFileInfo(*path).fileName(), *reason));
        return std::nullopt;
    }
    if (reveal)
        reveal(*path);
    return path;
}

} // namespace parvel
