/*
 * Turns a document into a payload for the phone and puts a PDF that came from the phone into a
 * folder. The incoming path is the coroutine receiveHandoffPDF: it awaits the transfer, hands
 * bytes and name to saveHandoffPDF, then calls either showFailure or open. Saving goes through
 * keepUnderFreeName, which leaves it to two callbacks to say what counts as the same file and to
 * fill a new one.
 */
#include "handoff/HandoffReceiver.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "handoff/HandoffFailure.h"
#include "handoff/HandoffFrame.h"
#include "handoff/HandoffTransfer.h"
#include "platform/FileNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <unistd.h>

#include <cerrno>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Handoff", text);
}

// Names taken are tried with a counter; past this many the folder is not a place to keep more.
constexpr int kMaxCounter = 10000;

// "Report.pdf" with 2 becomes "Report 2.pdf" before the length is fitted. The extension is
// rewritten, so "Scan.PDF" leads to "Scan 2.pdf".
QString numberedName(const QString& fileName, int counter)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    return fitFileNameLength(base + u' ' + QString::number(counter) + QStringLiteral(".pdf"));
}

bool sameBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes.size())
        return false;
    if (bytes.isEmpty())
        return true;
    // The sizes were found equal above, so the comparison can't run past the mapping. A file that
    // can't be mapped is read whole instead.
    if (const uchar* mapped = file.map(0, file.size()))
        return std::equal(bytes.cbegin(), bytes.cend(), reinterpret_cast<const char*>(mapped));
    return file.readAll() == bytes;
}

} // namespace

QString handoffDisplayName(const DocState& state)
{
    if (const auto& url = state.fileURL(); url && !url->fileName().isEmpty())
        return url->fileName();
    return tr("Untitled") + QStringLiteral(".pdf");
}

std::optional<HandoffPayload> handoffPayload(const DocState& state)
{
    HandoffPayload payload;
    const auto& url = state.fileURL();
    payload.name =
        url && !url->fileName().isEmpty() ? url->fileName() : QStringLiteral("Document.pdf");
    try {
        payload.data = state.file()->snapshot(payload.name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return payload;
}

QString phoneFilesFolder()
{
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        downloads = QDir::homePath() + QStringLiteral("/Downloads");
    return downloads + QStringLiteral("/Parvel from iPhone");
}

std::optional<QString> keepUnderFreeName(const QString& folder, const QString& fileName,
                                         const std::function<bool(const QString&)>& sameContents,
                                         const std::function<bool(QFile&)>& writeContents)
{
    // The result isn't looked at: without the folder the scratch file fails to open below, and
    // that returns nothing.
    QDir().mkpath(folder);
    const QString name = fitFileNameLength(fileName);
    // Written once, beside its final place, then linked under the first free name: link(2)
    // never replaces a file, so one that appears meanwhile under that name is kept too.
    QTemporaryFile scratch(folder + QStringLiteral("/.parvel-receiving-XXXXXX"));
    bool written = false;
    QString candidate = folder + u'/' + name;
    for (int counter = 2; counter <= kMaxCounter;) {
        if (QFileInfo::exists(candidate)) {
            if (sameContents(candidate))
                return candidate;
            // Built from `name`, not from the last candidate, so the numbers don't pile up as in
            // "Report 2 3.pdf".
            candidate = folder + u'/' + numberedName(name, counter++);
            continue;
        }
        if (!written) {
            // The order matters: flush() passes Qt's buffer to the system, and fsync can then push
            // it to disk before a final name points at the file.
            if (!scratch.open() || !writeContents(scratch) || !scratch.flush() ||
                ::fsync(scratch.handle()) != 0)
                return std::nullopt;
            scratch.close();
            takeDocumentMode(scratch.fileName());
            written = true;
        }
        // The link is a second name for the same file. When `scratch` is destroyed QTemporaryFile
        // removes its own name, and the contents stay under the candidate.
        if (::link(QFile::encodeName(scratch.fileName()).constData(),
                   QFile::encodeName(candidate).constData()) == 0)
            return candidate;
        if (errno != EEXIST)
            return std::nullopt;
        // Taken in the meantime: looked at again as an existing file.
    }
    return std::nullopt;
}

std::optional<QString> saveHandoffPDF(const QByteArray& bytes, const QString& name,
                                      const QString& folder)
{
    // A short write counts as a failure, so a PDF cut short here gets no final name.
    return keepUnderFreeName(
        folder, cleanHandoffName(name),
        [&bytes](const QString& existing) { return sameBytes(existing, bytes); },
        [&bytes](QFile& file) { return file.write(bytes) == bytes.size(); });
}

// `clock` is a reference and isn't copied into the coroutine: it must live until the task ends.
// Exceptions other than Handoff::Failure aren't caught here and reach whoever awaits the task.
QCoro::Task<void> receiveHandoffPDF(std::shared_ptr<HandoffContinuation> activity,
                                    HandoffReceiving receiving, const HandoffClock& clock)
{
    ReceivedHandoff received;
    std::optional<QString> failure;
    // The transfer starts with this call, but what it throws is kept in the task and comes out at
    // the co_await, inside the try.
    QCoro::Task<ReceivedHandoff> transfer = receive(std::move(activity), clock);
    try {
        received = co_await std::move(transfer);
    } catch (const Handoff::Failure& error) {
        failure = error.message();
    }
    if (failure) {
        receiving.showFailure(*failure);
        co_return;
    }
    const std::optional<QString> saved =
        saveHandoffPDF(received.bytes, received.name, receiving.folder());
    if (!saved) {
        receiving.showFailure(tr("The PDF from your iPhone couldn't be saved in Downloads."));
        co_return;
    }
    receiving.open(*saved);
}

} // namespace parvel
