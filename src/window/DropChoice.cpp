/*
 * Reads dropped PDFs for a list with page counts and thumbnails, lets the list be reordered, and
 * merges the files into a new PDF. The merge collects all pages in memory, writes them to a
 * temporary file in the target folder, and then gives that file the first free numbered name. An
 * existing file is never replaced, and a failure at any step returns a message instead of a path.
 */
#include "window/DropChoice.h"

#include "platform/FileNames.h"

#include "pdf/Document.h"
#include "pdf/Render.h"
#include "pdf/Writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace parvel {
namespace {

// A stand-alone tr() for free functions, with the translation context fixed to "DropChoiceView".
QString tr(const char* text)
{
    return QCoreApplication::translate("DropChoiceView", text);
}

// Room for page 1 in the list, in points; drawn at twice that for sharp rows on dense screens.
constexpr double kThumbWidth = 64, kThumbHeight = 84, kThumbPixelsPerPoint = 2;
// Enough numbered names for any folder; past this the folder is reported instead.
constexpr int kMaxMergeNumber = 10000;

// For "Report", number 1 gives "Report.pdf" and number 2 gives "Report 2.pdf".
QString candidateName(const QString& baseName, int number)
{
    return number == 1 ? baseName + QStringLiteral(".pdf")
                       : QStringLiteral("%1 %2.pdf").arg(baseName).arg(number);
}

bool holdsFile(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, yet its name is taken all the same.
    return info.exists() || info.isSymLink();
}

// Gives the written file its name without ever replacing a file: a hard link fails when the name
// is taken. Folders that can't hold hard links get an exclusive rename instead.
enum class LinkResult { Done, Taken, Failed };
LinkResult linkIntoPlace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return LinkResult::Done;
    }
    if (errno == EEXIST)
        return LinkResult::Taken;
    // These three errors mean that a hard link isn't possible here, so the rename below is tried.
    // Other errors, such as a missing folder or a full disk, would stop the rename too.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return LinkResult::Failed;
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return LinkResult::Done;
    return errno == EEXIST ? LinkResult::Taken : LinkResult::Failed;
}

} // namespace

DroppedPDF loadDroppedPDF(const QString& path)
{
    DroppedPDF item{path, 0, {}};
    try {
        const pdf::Document document = pdf::Document::open(path);
        item.pages = document.pageCount();
        if (item.pages > 0) {
            const pdf::Page first = document.page(0);
            QSizeF size = first.cropBox().size();
            // The crop box is unrotated. At 90 or 270 degrees width and height swap, so the scale
            // fits the page as it is seen.
            if (first.rotation() % 180 != 0)
                size.transpose();
            if (size.width() > 0 && size.height() > 0) {
                pdf::RenderOptions options;
                // The tighter side decides: a 612 x 792 page gives min(64 / 612, 84 / 792) =
                // 0.105, doubled to about 0.209. The pixel ratio set below brings it back to list
                // size.
                options.scale = std::min(kThumbWidth / size.width(), kThumbHeight / size.height()) *
                                kThumbPixelsPerPoint;
                item.thumb = pdf::render(first, options);
                item.thumb.setDevicePixelRatio(kThumbPixelsPerPoint);
            }
        }
    } catch (const std::exception&) {
        // Listed all the same: the person may still leave it out or try to open it.
        item.pages = 0;
        item.thumb = {};
    }
    return item;
}

bool moveDroppedPDF(QList<DroppedPDF>& files, const DroppedPDF& dragging, const DroppedPDF& target)
{
    if (dragging == target)
        return false;
    const qsizetype from = files.indexOf(dragging), to = files.indexOf(target);
    if (from < 0 || to < 0)
        return false;
    // The dragged file takes the target's index: in A, B, C, dragging A onto C gives B, C, A.
    files.move(from, to);
    return true;
}

QString defaultMergeName(const QList<DroppedPDF>& files)
{
    if (files.isEmpty())
        return tr("Merged");
    // Only the last suffix is dropped, so "plan.v2.pdf" becomes "plan.v2 (merged)".
    return QFileInfo(files.first().path).completeBaseName() + tr(" (merged)");
}

QString defaultMergeFolder(const QList<DroppedPDF>& files)
{
    return files.isEmpty() ? QString() : QFileInfo(files.first().path).absolutePath();
}

QString mergeBaseName(const QString& typed)
{
    qsizetype begin = 0, end = typed.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(typed.at(begin)))
        ++begin;
    while (end > begin && blank(typed.at(end - 1)))
        --end;
    QString name = typed.mid(begin, end - begin);
    // A slash would be read as a folder separator. " Q1/Q2 " ends up as "Q1-Q2".
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name;
}

bool canMerge(int fileCount, const QString& typed)
{
    return fileCount >= 2 && !mergeBaseName(typed).isEmpty();
}

QString uniqueMergePath(const QString& folder, const QString& baseName)
{
    const QDir dir(folder);
    for (int number = 1;; ++number) {
        const QString path = dir.filePath(candidateName(baseName, number));
        // At the limit the path is returned even though it is taken, which ends the loop. The
        // result reserves nothing, and mergeDroppedPDFs() searches for a free name itself.
        if (!holdsFile(path) || number >= kMaxMergeNumber)
            return path;
    }
}

MergeResult mergeDroppedPDFs(const QStringList& sources, const QString& folder,
                             const QString& baseName)
{
    pdf::Document output = pdf::Document::create();
    for (const QString& source : sources) {
        const QString name = QFileInfo(source).fileName();
        pdf::Document document;
        try {
            document = pdf::Document::open(source);
        } catch (const pdf::Error& error) {
            if (error.kind() == pdf::Error::Kind::NeedsPassword ||
                error.kind() == pdf::Error::Kind::WrongPassword)
                return {
                    {},
                    tr("“%1” is protected by a password: open it first, then merge.").arg(name)};
            return {{}, tr("“%1” couldn't be read.").arg(name)};
        } catch (const std::exception&) {
            return {{}, tr("“%1” couldn't be read.").arg(name)};
        }
        // A page left behind would make a merged file that silently lacks it.
        try {
            // Each copy goes in at the current end, which keeps the order of the sources and of
            // their pages.
            for (const pdf::Page& copy : output.copyPages(document.pages()))
                output.insertPage(output.pageCount(), copy);
        } catch (const std::exception&) {
            return {{}, tr("“%1” couldn't be read.").arg(name)};
        }
    }

    const QString cantSave = tr("The merged PDF couldn't be saved there.");
    QByteArray bytes;
    try {
        bytes = pdf::writeToBytes(output);
    } catch (const std::exception&) {
        return {{}, cantSave};
    }
    // The temporary file sits in the target folder because hard links and renames work only within
    // one file system. On every early return its destructor removes it.
    QTemporaryFile aside(QDir(folder).filePath(QStringLiteral(".merging-XXXXXX.pdf")));
    // The bytes are forced to disk before the file gets its final name, so a crash can't leave a
    // half-written PDF under that name.
    if (!aside.open() || aside.write(bytes) != bytes.size() || !aside.flush() ||
        ::fsync(aside.handle()) != 0)
        return {{}, cantSave};
    // The aside file is private while it is written; the merged file is an ordinary document.
    takeDocumentMode(aside.fileName());
    aside.close();
    for (int number = 1; number <= kMaxMergeNumber; ++number) {
        const QString target = QDir(folder).filePath(candidateName(baseName, number));
        // This check just skips names known to be taken. If another program claims the name in
        // between, linkIntoPlace() reports Taken and the next number is tried.
        if (holdsFile(target))
            continue;
        switch (linkIntoPlace(aside.fileName(), target)) {
        case LinkResult::Done:
            aside.setAutoRemove(false); // its name is gone already
            return {target, {}};
        case LinkResult::Taken:
            continue;
        case LinkResult::Failed:
            return {{}, cantSave};
        }
    }
    return {{}, cantSave};
}

} // namespace parvel
