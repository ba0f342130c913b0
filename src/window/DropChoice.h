#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// One PDF of a drop choice: its path, page count (0 when it can't be opened as a PDF) and page
// 1 drawn small (null when there is none).
struct DroppedPDF {
    QString path;
    int pages = 0;
    QImage thumb;

    bool operator==(const DroppedPDF& other) const
    {
        return path == other.path && pages == other.pages && thumb == other.thumb;
    }
};

// Reads a file for the list: never throws; an unreadable file gives 0 pages and no picture.
DroppedPDF loadDroppedPDF(const QString& path);

// Moves `dragging` to the place of `target` (the row the drag entered). False when nothing moves:
// the same file, or either is no longer in the list.
bool moveDroppedPDF(QList<DroppedPDF>& files, const DroppedPDF& dragging, const DroppedPDF& target);

// The merged file's defaults, taken from the file that is first when the panel opens.
QString defaultMergeName(const QList<DroppedPDF>& files);
QString defaultMergeFolder(const QList<DroppedPDF>& files); // empty for an empty list

// The typed name as a file's base name: spaces and tabs trimmed at both ends, "/" made "-".
QString mergeBaseName(const QString& typed);
// Whether Merge can run: at least two files and a name that is not only spaces and tabs.
bool canMerge(int fileCount, const QString& typed);

// "name.pdf", or "name N.pdf" with the first N from 2 on that no file in `folder` holds.
QString uniqueMergePath(const QString& folder, const QString& baseName);

struct MergeResult {
    QString path;  // the file written; empty on failure
    QString error; // a sentence for the person; empty on success
};

// Combines the sources, in order, into a new file named by uniqueMergePath. Every source is read
// and every page copied (with its form fields) before anything is written; a source that can't be
// read, is protected by a password or has a page that can't be copied stops the merge and nothing
// is written. The file is written aside and then linked in under its name, so an existing file is
// never replaced: a name that is taken meanwhile moves on to the next number. Sources are only
// read.
MergeResult mergeDroppedPDFs(const QStringList& sources, const QString& folder,
                             const QString& baseName);


} // namespace parvel
