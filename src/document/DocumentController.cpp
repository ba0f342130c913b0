#include "document/DocumentController.h"

#include "document/DocumentError.h"
#include "document/SignedSaves.h"
#include "document/SuggestedFileName.h"
#include "pdf/DisplayList.h"
#include "platform/RecentDocuments.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <future>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace parvel {

namespace {


// The same file reached through another spelling (a symbolic link, "..") is the same document.
QString canonical(const QString& path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

// Files being read ahead of their open(), by canonical path. Only the main thread touches it.
std::map<QString, std::future<std::shared_ptr<PDFFile>>>& readingAhead()
{
    static std::map<QString, std::future<std::shared_ptr<PDFFile>>> files;
    return files;
}

QString signedFileRefusal(const QString& name)
{
    return QStringLiteral("“%1” is signed, and it can’t be saved in place without breaking its "
                          "signatures because the file had to be repaired when it was opened. "
                          "Use Save As… to keep your changes in a copy.")
        .arg(name);
}

} // namespace

void DocumentController::readAhead(const QString& path)
{
    const QString c = canonical(path);
    auto& files = readingAhead();
    if (files.count(c))
        return;
    files.emplace(c, std::async(std::launch::async, [c] {
        std::shared_ptr<PDFFile> file = PDFFile::readFile(c);
        // A document opens on its first page: that page's drawing is started here as well, to be
        // recorded while the window that shows it is still being made, not in its first paint.
        try {
            pdf::DisplayList::recordAhead(file->pdf().page(0));
        } catch (const pdf::Error&) {
            // The view records it itself, and shows why it can't.
        }
        // The file opened on its first page alone: the rest of its page tree is read from another
        // opening of the file once the window shows that page (see DocState).
        return file;
    }));
}

void DocumentController::dropReadAhead()
{
    // A document read for nothing is let go on the thread that read it, not here.
    auto& files = readingAhead();
    for (auto& [path, file] : files)
        std::thread([file = std::move(file)]() mutable {
            try {
                file.get();
            } catch (...) {
            }
        }).detach();
    files.clear();
}

OpenDocument::OpenDocument(std::shared_ptr<PDFFile> file, QString path, QString untitledName,
                           bool holdsContent, QObject* parent)
    : QObject(parent), m_file(std::move(file)), m_path(std::move(path)),
      m_untitledName(std::move(untitledName)), m_holdsContent(holdsContent)
{
    m_autosaveTimer.setSingleShot(true);
    m_wasEdited = isDocumentEdited();
}

QString OpenDocument::displayName() const
{
    return m_path.isEmpty() ? m_untitledName : QFileInfo(m_path).fileName();
}

void OpenDocument::setChangeCount(qint64 count)
{
    if (count == m_changeCount)
        return;
    m_changeCount = count;
    if (std::exchange(m_wasEdited, isDocumentEdited()) != m_wasEdited)
        emit editedChanged(m_wasEdited);
    emit changeCountChanged(count);
}

void OpenDocument::pendingInputChanged()
{
    if (std::exchange(m_wasEdited, isDocumentEdited()) != m_wasEdited)
        emit editedChanged(m_wasEdited);
    // Feeds the autosave as a change would.
    emit changeCountChanged(m_changeCount);
}

std::optional<QString> OpenDocument::commitPendingInput(bool ending)
{
    return m_input.commit ? m_input.commit(ending) : std::nullopt;
}

void OpenDocument::markSaved()
{
    m_lastSaveFailed = false;
    m_savedCount = m_changeCount;
    m_autosavedCount = m_changeCount;
    m_autosaveTimer.stop();
    if (std::exchange(m_wasEdited, isDocumentEdited()) != m_wasEdited)
        emit editedChanged(m_wasEdited);
    emit saved();
}

DocumentController::DocumentController(Settings* settings, QObject* parent)
    : QObject(parent), m_settings(settings ? settings : &Settings::shared())
{
    // Turning autosave on saves what is waiting; turning it off leaves it for an explicit save.
    observeSetting(*m_settings, SettingKeys::autosave, this, [this] {
        for (OpenDocument* doc : m_documents)
            scheduleAutosave(doc);
    });
}

DocumentController::~DocumentController() = default;

void DocumentController::setAutosaveDelay(int milliseconds)
{
    m_autosaveDelay = std::max(0, milliseconds);
}

bool DocumentController::readAutosaveSetting() const
{
    return settingBool(*m_settings, SettingKeys::autosave);
}

OpenDocument* DocumentController::documentForPath(const QString& path) const
{
    const QString c = canonical(path);
    for (OpenDocument* doc : m_documents) {
        if (doc->filePath() == c)
            return doc;
    }
    return nullptr;
}

OpenDocument* DocumentController::open(const QString& path)
{
    if (OpenDocument* existing = documentForPath(path)) {
        emit broughtToFront(existing);
        return existing;
    }
    const QString c = canonical(path);
    const QString name = QFileInfo(c).fileName();
    QString password;
    std::optional<std::future<std::shared_ptr<PDFFile>>> ahead;
    if (auto it = readingAhead().find(c); it != readingAhead().end()) {
        ahead = std::move(it->second);
        readingAhead().erase(it);
    }
    for (bool retry = false;; retry = true) {
        try {
            // What was read ahead stands for the first try, without a password; a password asked
            // for afterwards is tried by reading the file again.
            std::shared_ptr<PDFFile> file = ahead && !retry ? ahead->get() : PDFFile::readFile(c, password);
            OpenDocument* doc = adopt(std::move(file), c);
            emit documentOpened(doc);
            if (m_recentScheduler)
                m_recentScheduler(doc, [c] { noteRecent(c); });
            else
                noteRecent(c);
            return doc;
        } catch (const DocumentError& e) {
            if (e.code() == DocumentError::Code::ReadPasswordNeeded && m_passwordProvider) {
                const std::optional<QString> answer = m_passwordProvider(name, retry && !password.isEmpty());
                if (answer && !answer->isEmpty()) {
                    password = *answer;
                    continue;
                }
                return nullptr; // the person cancelled
            }
            emit failed(e.message());
            return nullptr;
        }
    }
}

OpenDocument* DocumentController::openCopy(const QString& path, const QString& displayName)
{
    try {
        OpenDocument* doc = adopt(PDFFile::readFile(path), QString(), displayName, true);
        emit documentOpened(doc);
        return doc;
    } catch (const DocumentError& e) {
        emit failed(e.message());
        return nullptr;
    }
}

OpenDocument* DocumentController::newDocument()
{
    OpenDocument* doc = adopt(PDFFile::makeUntitled(), QString());
    emit documentOpened(doc);
    return doc;
}

OpenDocument* DocumentController::duplicate(OpenDocument* document)
{
    if (!document || !commitInput(document))
        return nullptr;
    try {
        const QByteArray bytes = document->file()->snapshot(document->displayName());
        auto copy = std::make_shared<PDFFile>(pdf::Document::openData(bytes));
        OpenDocument* doc = adopt(std::move(copy), QString(), QString(), true);
        emit documentOpened(doc);
        return doc;
    } catch (const Failure& e) {
        emit failed(e.message());
        return nullptr;
    }
}

OpenDocument* DocumentController::adopt(std::shared_ptr<PDFFile> file, const QString& path,
                                        const QString& untitledName, bool holdsContent)
{
    const QString name = !path.isEmpty()            ? QString()
                         : !untitledName.isEmpty() ? untitledName
                                                   : nextUntitledName();
    auto* doc = new OpenDocument(std::move(file), path, name, holdsContent, this);
    connect(&doc->m_autosaveTimer, &QTimer::timeout, this, [this, doc] { autosave(doc); });
    connect(doc, &OpenDocument::changeCountChanged, this, [this, doc] { scheduleAutosave(doc); });
    m_documents.append(doc);
    return doc;
}

QString DocumentController::nextUntitledName()
{
    ++m_untitledCount;
    return m_untitledCount == 1 ? QStringLiteral("Untitled")
                                : QStringLiteral("Untitled %1").arg(m_untitledCount);
}

bool DocumentController::writeTo(OpenDocument* document, const QString& path)
{
    // A PDF without pages is no PDF to any reader: never put one in the place of a file.
    if (document->file()->pdf().pageCount() == 0)
        return saveFailed(document, QStringLiteral("The document “%1” could not be saved because it has no pages.")
                                        .arg(document->displayName()));
    // A signed file that can't take its changes as an update is never rewritten over itself:
    // that would break every signature in it.
    if (canonical(path) == document->filePath() && !canSaveInPlace(*document->file()))
        return saveFailed(document, signedFileRefusal(document->displayName()));
    // Without the person's word, a save that would invalidate signatures doesn't happen.
    if (mustAskBeforeSaving(*document)) {
        if (!m_signatureLossConfirm || !m_signatureLossConfirm(*document, path))
            return false;
        document->m_signaturesGivenUp = true;
    }
    try {
        document->file()->save(path);
        return true;
    } catch (const Failure& e) {
        return saveFailed(document, e.message());
    }
}

bool DocumentController::saveFailed(OpenDocument* document, const QString& message)
{
    document->m_lastSaveFailed = true;
    emit failed(message, document);
    return false;
}

bool DocumentController::mustAskBeforeSaving(const OpenDocument& document)
{
    return !document.m_signaturesGivenUp && saveBreaksSignatures(*document.file());
}

bool DocumentController::commitInput(OpenDocument* document, bool ending)
{
    if (const std::optional<QString> failure = document->commitPendingInput(ending)) {
        emit failed(*failure, document);
        return false;
    }
    return true;
}

bool DocumentController::save(OpenDocument* document)
{
    if (!document || !commitInput(document))
        return false;
    if (!document->hasFile()) {
        const std::optional<QString> target = m_saveLocation ? m_saveLocation(*document) : std::nullopt;
        if (!target || target->isEmpty())
            return false;
        return saveAs(document, *target);
    }
    if (!canSaveInPlace(*document->file())) {
        // Said why, then offered a copy: the changes are kept without breaking the signatures.
        const QString why = signedFileRefusal(document->displayName());
        document->m_lastSaveFailed = true;
        std::optional<QString> target;
        if (m_copyLocation) {
            target = m_copyLocation(*document, why);
        } else {
            emit failed(why, document);
            target = m_saveLocation ? m_saveLocation(*document) : std::nullopt;
        }
        if (!target || target->isEmpty())
            return false;
        // The file itself is what can't take the changes: chosen again, it is refused again.
        if (canonical(*target) == document->filePath())
            return saveFailed(document, why);
        return saveAs(document, *target);
    }
    if (!writeTo(document, document->filePath()))
        return false;
    document->markSaved();
    return true;
}

bool DocumentController::saveAs(OpenDocument* document, const QString& path)
{
    if (!document || !commitInput(document))
        return false;
    OpenDocument* other = documentForPath(path);
    if (other && other != document)
        return saveFailed(document, QStringLiteral("“%1” is open in another window. Close it first, or choose another name.")
                                        .arg(other->displayName()));
    if (!writeTo(document, path))
        return false;
    const QString c = canonical(path);
    const bool moved = c != document->m_path;
    document->m_path = c;
    document->markSaved();
    noteRecent(c);
    if (moved)
        emit document->filePathChanged(c);
    return true;
}

bool DocumentController::moveTo(OpenDocument* document, const QString& path)
{
    if (!document || !document->hasFile())
        return false;
    // One step that refuses an existing target, so that a file appearing meanwhile is never
    // replaced.
    QString reason;
    if (!renameWithoutReplacing(document->filePath(), path, &reason)) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            emit failed(QStringLiteral("An item named “%1” already exists in this location.").arg(QFileInfo(path).fileName()));
        else
            emit failed(QStringLiteral("“%1” couldn’t be moved: %2").arg(document->displayName(), reason));
        return false;
    }
    document->m_path = canonical(path);
    noteRecent(document->m_path);
    emit document->filePathChanged(document->m_path);
    return true;
}

bool DocumentController::autosaveWaitsForPerson(const OpenDocument& document)
{
    return document.hasFile() &&
           (!canSaveInPlace(*document.file()) || mustAskBeforeSaving(document));
}

bool DocumentController::autosave(OpenDocument* document)
{
    // A signed file that can't take an update, or whose save would invalidate its signatures,
    // waits for the person's own save, which says why or asks.
    if (!document || !m_documents.contains(document) || !document->hasFile() ||
        !document->hasUnautosavedChanges() || !readAutosaveSetting() ||
        autosaveWaitsForPerson(*document))
        return false;
    // What is being typed right now stays in its editor; the timer comes back for it.
    if (!commitInput(document, false))
        return false;
    if (document->m_changeCount == document->m_autosavedCount) {
        scheduleAutosave(document);
        return false;
    }
    return save(document);
}

void DocumentController::scheduleAutosave(OpenDocument* document)
{
    // The delay runs from the first unsaved edit, so that steady editing still gets saved.
    if (document->hasFile() && document->hasUnautosavedChanges() && readAutosaveSetting()) {
        if (!document->m_autosaveTimer.isActive())
            document->m_autosaveTimer.start(m_autosaveDelay);
    } else {
        document->m_autosaveTimer.stop();
    }
}

bool DocumentController::close(OpenDocument* document)
{
    if (!document || !m_documents.contains(document))
        return false;
    // What an open editor holds becomes an edit first, saved or asked about like any other;
    // when it can't be, the document stays open with it.
    if (!commitInput(document))
        return false;
    // With autosave on, a document with a file is saved in place; when that fails (reported
    // through `failed`), or needs the person's word, they decide as with autosave off.
    const bool savedInPlace = document->isDocumentEdited() && document->hasFile() &&
                              readAutosaveSetting() && canSaveInPlace(*document->file()) &&
                              !mustAskBeforeSaving(*document) && save(document);
    if (document->isDocumentEdited() && !savedInPlace) {
        const CloseDecision decision = m_closeDecider ? m_closeDecider(*document) : CloseDecision::Cancel;
        if (decision == CloseDecision::Cancel)
            return false;
        if (decision == CloseDecision::Save && !save(document))
            return false;
    }
    document->m_autosaveTimer.stop();
    m_documents.removeOne(document);
    emit documentClosed(document);
    document->deleteLater();
    return true;
}

bool DocumentController::closeAll()
{
    const QList<OpenDocument*> all = m_documents;
    for (OpenDocument* doc : all) {
        if (!close(doc))
            return false;
    }
    return true;
}

void DocumentController::noteRecent(const QString& path)
{
    RecentDocuments().noteAside(QUrl::fromLocalFile(path));
}

} // namespace parvel
