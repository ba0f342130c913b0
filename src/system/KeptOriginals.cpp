#include "system/KeptOriginals.h"

#include "document/DocState.h"
#include "document/PendingInput.h"
#include "document/UndoManager.h"
#include "pdf/Document.h"
#include "pdf/DocumentRoot.h"
#include "pdf/Error.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace parvel::KeptOriginals {
namespace {

constexpr qint64 kKeptSeconds = 5'184'000; // 60 days

QString copyPath(const QString& path)
{
    return originalsFolder() + QLatin1Char('/') + originalCopyName(path);
}

// Copies under a temporary name and renames, so that a half-written copy never stands for the
// original; the copy is the user's own (0600) from its first byte.
bool copyPrivately(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QString temporary = to + QStringLiteral(".part");
    QFile::remove(temporary);
    const std::unique_ptr<QFile> target = AppPaths::createExclusive(temporary);
    if (!target)
        return false;
    QByteArray chunk;
    bool written = true;
    while (written && !(chunk = source.read(1 << 20)).isEmpty())
        written = target->write(chunk) == chunk.size();
    written = written && source.error() == QFileDevice::NoError && target->flush();
    target->close();
    // The copy's time is that of the copying, not the file's own: its age counts from the
    // keeping, and an old file would otherwise be purged at the next launch.
    if (!written || !QFile::rename(temporary, to)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

// The document becomes `kept` as a whole: pages, outline, form fields and information together,
// so nothing of the later edits lingers beside the original pages. Each swap registers the swap
// back, so undo and redo go between the two wholes as one step each.
void swapContents(DocState& state, const pdf::DocumentRoot& root, const QString& actionName)
{
    pdf::Document document = state.pdf();
    const pdf::DocumentRoot previous = pdf::setDocumentRoot(document, root);
    if (UndoManager* undo = state.undo()) {
        undo->registerUndo(&state, [&state, previous, actionName] {
            swapContents(state, previous, actionName);
        });
        undo->setActionName(actionName);
    }
    state.setSelectedPages({});
    state.setPageCount(state.pdf().pageCount());
    if (state.selected())
        state.setSelected(std::nullopt);
    state.setSelectedBlocks({});
    state.bumpRevision();
    if (DocStateView* view = state.view())
        view->layoutDocumentView();
}

void replaceContents(DocState& state, const pdf::Document& kept, const QString& actionName)
{
    pdf::Document document = state.pdf();
    // Copied in, and put aside again at once, so that the one swap below registers the undo.
    const pdf::DocumentRoot current = pdf::adoptRoot(document, kept);
    const pdf::DocumentRoot copied = pdf::setDocumentRoot(document, current);
    swapContents(state, copied, actionName);
}

} // namespace

QString originalsFolder()
{
    const QString folder = AppPaths::appSupportDir() + QStringLiteral("/Originals");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner);
    return folder;
}

QString pathHash(const QByteArray& bytes)
{
    quint64 hash = 0x14650FB0739D0383ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001B3ULL;
    }
    return QString::number(hash, 36);
}

QString originalCopyName(const QString& path)
{
    return pathHash(path.toUtf8()) + QLatin1Char('-') + QFileInfo(path).fileName();
}

QUrl originalCopyURL(const QUrl& url)
{
    return QUrl::fromLocalFile(copyPath(url.toLocalFile()));
}

void keepOriginal(const std::optional<QUrl>& url)
{
    if (!url || !url->isLocalFile())
        return;
    const QString copy = copyPath(url->toLocalFile());
    if (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink())
        return;
    copyPrivately(url->toLocalFile(), copy);
}

bool hasOriginal(const std::optional<QUrl>& url)
{
    if (!url || !url->isLocalFile())
        return false;
    return QFileInfo(copyPath(url->toLocalFile())).isFile();
}

void dropOriginal(const QUrl& url)
{
    if (url.isLocalFile())
        QFile::remove(copyPath(url.toLocalFile()));
}

void purgeOldOriginals(const QDateTime& now)
{
    const QDateTime cutoff = now.addSecs(-kKeptSeconds);
    QDirIterator entries(originalsFolder(), QDir::AllEntries | QDir::Hidden | QDir::System |
                                                QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QDateTime modified = entry.fileTime(QFileDevice::FileModificationTime);
        if (modified.isValid() && modified < cutoff)
            QFile::remove(entry.filePath());
    }
}

void revertToOriginal(DocState& state, const std::function<bool()>& confirm)
{
    const std::optional<QUrl> url = state.fileURL();
    if (!url || !hasOriginal(url))
        return;
    pdf::Document kept;
    try {
        kept = pdf::Document::open(originalCopyURL(*url).toLocalFile());
    } catch (const pdf::Error&) {
        return;
    }
    if (!kept || !confirm || !confirm())
        return;
    // An edit in progress goes in first, so that it is part of what Undo brings back.
    if (const std::optional<QString> failure = commitPendingInput(state)) {
        state.toast(*failure);
        return;
    }
    try {
        replaceContents(state, kept, QCoreApplication::translate("DocState", "Revert to Original"));
    } catch (const pdf::Error&) {
    }
}

} // namespace parvel::KeptOriginals
