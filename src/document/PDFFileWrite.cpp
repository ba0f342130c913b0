/*
 * Writes documents to bytes or to disk and turns the writers' failures into a DocumentError with a
 * readable message. The central choice is between writing the file whole and appending an update:
 * a signature covers exact bytes of the file, so only appending leaves earlier signatures intact.
 * A redacted document is written whole even when signed, because an update keeps the old bytes,
 * removed content included. The functions that tell callers about signatures repeat the conditions
 * of save and bytesToSign, and have to change with them.
 */
#include "document/PDFFile.h"
#include "document/SignedSaves.h"

#include "document/DocumentError.h"
#include "document/SaveLeftovers.h"
#include "pdf/IncrementalUpdate.h"
#include "pdf/ScratchFiles.h"
#include "pdf/Writer.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <optional>

// Writing lives apart from reading, so that a program that only reads documents does not
// link, and load, the writer's libraries.

namespace parvel {

namespace {

// What a person can act on in a writer's failure: the system's error, whose text (in the
// system's language) the writers put in their messages, in a few plain words.
std::optional<QString> systemReason(const QString& writerMessage)
{
    struct Reason {
        int code;
        const char* words;
    };
    static const Reason reasons[] = {
        {ENOSPC, "the disk is full"},
        {EDQUOT, "the disk is full"},
        {EFBIG, "the file is too large for the disk"},
        {EACCES, "permission denied"},
        {EPERM, "permission denied"},
        {EROFS, "the disk is read-only"},
        {EIO, "the disk couldn't be written to"},
    };
    // The error code itself isn't at hand, only the message, so each code's system text is
    // produced afresh and searched for. Both sides come from the same system, which makes this
    // work in whatever language it speaks.
    for (const Reason& r : reasons) {
        if (writerMessage.contains(QString::fromLocal8Bit(std::strerror(r.code))))
            return QString::fromUtf8(r.words);
    }
    return std::nullopt;
}

// "The document “x” could not be saved", followed by why: the system's reason when there is
// one, otherwise the writer's own words (a damaged object, say).
QString saveFailure(const QString& name, const QString& writerMessage)
{
    // A full disk gives "The document “x” could not be saved: the disk is full." An unrecognised
    // message follows as a sentence of its own, and an empty one leaves just the first part.
    const QString failed = QStringLiteral("The document “%1” could not be saved").arg(name);
    if (const std::optional<QString> reason = systemReason(writerMessage))
        return failed + QStringLiteral(": ") + *reason + QLatin1Char('.');
    if (writerMessage.isEmpty())
        return failed + QLatin1Char('.');
    return failed + QStringLiteral(". ") + writerMessage;
}

} // namespace

// Writes the document whole, signed or not; bytesToSign is the one that can append.
QByteArray PDFFile::snapshot(const QString& fileName) const
{
    const QString name = fileName.isEmpty() ? QStringLiteral("Untitled") : fileName;
    QByteArray bytes;
    try {
        bytes = pdf::writeToBytes(m_pdf);
    } catch (const Failure& e) {
        throw DocumentError(DocumentError::Code::WriteUnknown, saveFailure(name, e.message()));
    }
    // No PDF is empty, so an empty result counts as a failure even though the writer reported
    // none.
    if (bytes.isEmpty())
        throw DocumentError(DocumentError::Code::WriteUnknown, saveFailure(name, {}));
    return bytes;
}

// Adds the program's own scratch folder to the given ones and returns the sum of what the sweeps
// report. Duplicates go first so that no folder is swept twice.
int sweepSaveLeftovers(const QStringList& documentFolders)
{
    QStringList folders = documentFolders;
    folders.prepend(pdf::scratchFolder());
    folders.removeDuplicates();
    int removed = 0;
    for (const QString& folder : std::as_const(folders))
        removed += pdf::sweepScratchFiles(folder);
    return removed;
}

void PDFFile::save(const QString& path) const
{
    const QString name = QFileInfo(path).fileName();
    const QString dir = QFileInfo(path).absolutePath();
    // A save of this document killed midway left its scratch file here.
    pdf::sweepScratchFiles(dir);
    // The folder matters as well as the file, because an atomic save creates a new file beside the
    // old one and renames it. A folder that doesn't exist isn't counted as denied; the writer's
    // own failure reports that.
    const bool denied = (QFileInfo::exists(path) && !QFileInfo(path).isWritable()) ||
                        (QFileInfo(dir).exists() && !QFileInfo(dir).isWritable());
    if (denied)
        throw DocumentError(DocumentError::Code::WriteNoPermission,
                            QStringLiteral("You don’t have permission to save the file “%1”.").arg(name));
    try {
        // All three conditions are needed to append: there are signatures to keep, the document
        // allows an update, and nothing was redacted.
        if (pdf::hasSignatures(m_pdf) && pdf::canAppendUpdate(m_pdf) && !m_pdf.wasRedacted())
            pdf::writeUpdateToFile(m_pdf, path);
        else
            pdf::writeToFile(m_pdf, path);
    } catch (const Failure& e) {
        throw DocumentError(DocumentError::Code::WriteUnknown, saveFailure(name, e.message()));
    }
}

// False in one case only: a signed document that can't take an update and wasn't redacted. Saving
// doesn't ask this itself and would write such a file whole, so the caller has to ask first.
bool canSaveInPlace(const PDFFile& file)
{
    return !pdf::hasSignatures(file.pdf()) || pdf::canAppendUpdate(file.pdf()) ||
           file.pdf().wasRedacted();
}

// After a redaction the file is written whole, which changes the bytes the signatures cover.
bool saveBreaksSignatures(const PDFFile& file)
{
    return file.pdf().wasRedacted() && pdf::hasSignatures(file.pdf());
}

// True when signatures exist and bytesToSign would take its whole-file path. A document without
// signatures has none to break.
bool signingBreaksSignatures(const PDFFile& file)
{
    return pdf::hasSignatures(file.pdf()) &&
           (!pdf::canAppendUpdate(file.pdf()) || file.pdf().wasRedacted());
}

QByteArray bytesToSign(const PDFFile& file)
{
    // Unlike save, this appends even when there are no signatures yet, as long as an update is
    // possible. The snapshot stays outside the try block because it already throws a DocumentError
    // with its own message.
    if (!pdf::canAppendUpdate(file.pdf()) || file.pdf().wasRedacted())
        return file.snapshot();
    try {
        return pdf::writeUpdateToBytes(file.pdf());
    } catch (const Failure&) {
        throw DocumentError(DocumentError::Code::WriteUnknown,
                            QStringLiteral("The document couldn’t be prepared for signing."));
    }
}

void PDFFile::writeSnapshot(const QByteArray& snapshot, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // QSaveFile collects the bytes in a temporary file and replaces the target only on commit.
    // Leaving by an exception before that discards the temporary file and keeps the old document
    // as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // The reported error doesn't always name permissions, so a folder that exists but can't be
        // written to counts as denied as well.
        const bool denied = file.error() == QFileDevice::PermissionsError ||
                            (QFileInfo(QFileInfo(path).path()).exists() && !QFileInfo(QFileInfo(path).path()).isWritable());
        throw DocumentError(denied ? DocumentError::Code::WriteNoPermission : DocumentError::Code::WriteUnknown,
                            denied ? QStringLiteral("You don’t have permission to save the file “%1”.").arg(name)
                                   : saveFailure(name, file.errorString()));
    }
    // A short write is a failure too, and it skips the commit, so a truncated document doesn't
    // replace the old one.
    if (file.write(snapshot) != snapshot.size() || !file.commit())
        throw DocumentError(DocumentError::Code::WriteUnknown, saveFailure(name, file.errorString()));
}

} // namespace parvel
