/*
 * Writes chosen pages of the open document to new PDF files, either one file per range in a folder
 * or one file for a set of pages. Dialogs and the reveal step come from callbacks shared by all
 * documents, so they must be installed first: without a folder or path chooser the operation
 * quietly does nothing. Both paths build a fresh document from copied pages and leave the source's
 * page list alone. Write failures end up in the edit message.
 */
#include "document/DocState.h"
#include "pdf/Error.h"
#include "pdf/Writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace parvel {

namespace {

DocState::FilePanels& filePanels()
{
    static DocState::FilePanels panels;
    return panels;
}

const QChar enDash(0x2013);

// A new document holding copies of the given pages of `source`, in order.
pdf::Document copyIntoNew(const pdf::Document& source, const QList<int>& indexes)
{
    pdf::Document result = pdf::Document::create();
    QList<pdf::Page> originals;
    for (int index : indexes)
        originals << source.page(index);
    // All pages go over in a single copyPages call, and the copies are then inserted at 0, 1, 2
    // and so on, which keeps the order of the indexes.
    const QList<pdf::Page> copies = result.copyPages(originals);
    for (int i = 0; i < copies.size(); ++i)
        result.insertPage(i, copies[i]);
    return result;
}

QString couldNotWrite(const QStringList& names)
{
    return names.size() == 1
               ? QCoreApplication::translate("DocState", "%1 couldn't be written.").arg(names.first())
               : QCoreApplication::translate("DocState", "These files couldn't be written: %1.")
                     .arg(names.join(QStringLiteral(", ")));
}

} // namespace

void DocState::setFilePanels(FilePanels panels)
{
    filePanels() = std::move(panels);
}

// The range is zero-based with an exclusive upper end, so only lower needs the +1: base "Report",
// part 2 and range 3 to 7 give "Report – 02 (pages 4-7).pdf".
QString DocState::splitFileName(const QString& baseName, int part, PageRange range)
{
    return QStringLiteral("%1 %2 %3 (pages %4-%5).pdf")
        .arg(baseName, enDash)
        .arg(part, 2, 10, QChar('0'))
        .arg(range.lower + 1)
        .arg(range.upper);
}

// One page is named by its position, several by their count: firstIndex 4 gives "Report – page
// 5.pdf", three pages give "Report – 3 pages.pdf".
QString DocState::extractFileName(const QString& baseName, int pageCount, int firstIndex)
{
    if (pageCount == 1)
        return QStringLiteral("%1 %2 page %3.pdf").arg(baseName, enDash).arg(firstIndex + 1);
    return QStringLiteral("%1 %2 %3 pages.pdf").arg(baseName, enDash).arg(pageCount);
}

void DocState::splitPages(const QList<PageRange>& ranges, const QString& baseName)
{
    const FilePanels& panels = filePanels();
    if (!panels.chooseFolder)
        return;
    const std::optional<QString> folder =
        panels.chooseFolder(QCoreApplication::translate("DocState", "Save Here"));
    if (!folder || folder->isEmpty())
        return;

    const int count = pdf().pageCount();
    QStringList written;
    QStringList failed;
    for (int k = 0; k < ranges.size(); ++k) {
        // Parts keep their numbers, so an empty or impossible range leaves a gap.
        PageRange range = ranges[k];
        range.lower = std::max(0, range.lower);
        range.upper = std::min(count, range.upper);
        if (range.upper <= range.lower)
            continue;
        const QString name = splitFileName(baseName, k + 1, ranges[k]);
        const QString path = QDir(*folder).filePath(name);
        // An existing file is replaced only after a yes. With no confirm callback, or on a no, the
        // part is skipped and not reported as failed.
        if (QFileInfo::exists(path) && !(panels.confirmReplace && panels.confirmReplace(path)))
            continue;
        QList<int> indexes;
        for (int i = range.lower; i < range.upper; ++i)
            indexes << i;
        try {
            pdf::writeToFile(copyIntoNew(pdf(), indexes), path);
            written << path;
        } catch (const Failure&) {
            // A failed part doesn't stop the remaining ones; the names are gathered into one
            // message after the loop.
            failed << name;
        }
    }
    if (!failed.isEmpty())
        setEditMessage(couldNotWrite(failed));
    if (!written.isEmpty() && panels.reveal)
        panels.reveal(written);
}

void DocState::extractPages(const QSet<int>& indices, const QString& baseName)
{
    const int count = pdf().pageCount();
    QList<int> indexes;
    for (int index : indices)
        if (index >= 0 && index < count)
            indexes << index;
    // A QSet has no order, so sorting restores page order and makes first() the lowest page, which
    // the suggested name relies on.
    std::sort(indexes.begin(), indexes.end());
    const FilePanels& panels = filePanels();
    if (indexes.isEmpty() || !panels.chooseSavePath)
        return;

    const std::optional<QString> path =
        panels.chooseSavePath(extractFileName(baseName, int(indexes.size()), indexes.first()));
    if (!path || path->isEmpty())
        return;
    try {
        pdf::writeToFile(copyIntoNew(pdf(), indexes), *path);
    } catch (const Failure&) {
        setEditMessage(couldNotWrite({QFileInfo(*path).fileName()}));
        return;
    }
    if (panels.reveal)
        panels.reveal({*path});
}

} // namespace parvel
