#pragma once

#include "document/PDFFile.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class Settings;
class DocumentController;

// One open document as the document system keeps it: its PDF, its file (none while untitled)
// and whether it has changes that are not saved.
//
// The edited state follows the window's undo manager: connect its change count to
// setChangeCount. The document is edited while that count differs from the count at the last
// save, so undoing back to the saved state makes it clean again.
class OpenDocument : public QObject {
    Q_OBJECT
public:
    const std::shared_ptr<PDFFile>& file() const { return m_file; }
    // The canonical path of the document's file; empty while the document is untitled.
    QString filePath() const { return m_path; }
    bool hasFile() const { return !m_path.isEmpty(); }
    // The file name, or "Untitled" ("Untitled 2", …) for a new document.
    QString displayName() const;

    // Input typed into an open editor and not yet in the document counts as an edit, and so does
    // an untitled document made from content (a screenshot, the clipboard, a template): it holds
    // the person's material before any edit, and nothing but a save keeps it.
    bool isDocumentEdited() const
    {
        return m_changeCount != m_savedCount || hasPendingInput() || (m_holdsContent && !hasFile());
    }
    // Made from content rather than blank: see isDocumentEdited().
    bool holdsContent() const { return m_holdsContent; }
    bool hasUnautosavedChanges() const
    {
        return m_changeCount != m_autosavedCount || hasPendingInput();
    }
    qint64 changeCount() const { return m_changeCount; }
    // The last attempt to write the document failed, and no save has succeeded since.
    bool lastSaveFailed() const { return m_lastSaveFailed; }

    // The document's window hands over its views' uncommitted input (see PendingInput): whether
    // there is any, and the walk that commits it (false: an autosave, which leaves what is being
    // typed right now).
    struct InputHooks {
        std::function<bool()> pending;
        std::function<std::optional<QString>(bool ending)> commit;
    };
    void setInputHooks(InputHooks hooks) { m_input = std::move(hooks); }
    bool hasPendingInput() const { return m_input.pending && m_input.pending(); }
    // Commits the views' input before the document is written or closed; the failure's message.
    std::optional<QString> commitPendingInput(bool ending = true);

public slots:
    void setChangeCount(qint64 count);
    // The views' pending input changed: the edited state may have.
    void pendingInputChanged();

signals:
    void changeCountChanged(qint64 count);
    void editedChanged(bool edited);
    void filePathChanged(const QString& path);
    void saved();

private:
    friend class DocumentController;
    OpenDocument(std::shared_ptr<PDFFile> file, QString path, QString untitledName, bool holdsContent,
                 QObject* parent);
    void markSaved();

    std::shared_ptr<PDFFile> m_file;
    QString m_path;
    QString m_untitledName;
    qint64 m_changeCount = 0;
    qint64 m_savedCount = 0;
    qint64 m_autosavedCount = 0;
    QTimer m_autosaveTimer;
    InputHooks m_input;
    bool m_holdsContent = false;
    bool m_lastSaveFailed = false;
    bool m_wasEdited = false;
    // The person agreed that saving this signed, redacted document invalidates its signatures.
    bool m_signaturesGivenUp = false;
};

// Stands in for a desktop document system: opens each file once, makes untitled documents,
// saves, saves as, saves edits in place by itself while the "autosave" setting is on, and asks
// before a close would lose changes. It shows no windows: the shell answers its questions
// (a password, a save location, whether to save before closing) through the callbacks below
// and shows the documents it announces.
class DocumentController : public QObject {
    Q_OBJECT
public:
    enum class CloseDecision { Save, DontSave, Cancel };

    // Asked for a protected file's password; `retry` is true after a wrong one. None cancels.
    using PasswordProvider = std::function<std::optional<QString>(const QString& fileName, bool retry)>;
    // Asked where to save an untitled document (the save panel). None cancels.
    using SaveLocationProvider = std::function<std::optional<QString>(OpenDocument& document)>;
    // Asked when closing a document would lose changes (Save / Don't Save / Cancel).
    using CloseDecider = std::function<CloseDecision(OpenDocument& document)>;
    // Asked where to save a copy when the document's own file can't take its changes (a signed
    // file that had to be repaired), with the reason. None cancels.
    using CopyLocationProvider =
        std::function<std::optional<QString>(OpenDocument& document, const QString& reason)>;
    // Asked once per document before a save would invalidate its signatures (see
    // saveBreaksSignatures); false cancels the save and leaves the file as it is.
    using SignatureLossConfirm = std::function<bool(OpenDocument& document, const QString& path)>;

    explicit DocumentController(Settings* settings = nullptr, QObject* parent = nullptr);
    ~DocumentController() override;

    void setPasswordProvider(PasswordProvider provider) { m_passwordProvider = std::move(provider); }
    // When an opened file joins the desktop's recent list: `schedule` is handed the document and
    // the note, to run when it likes (the list is flushed to disk as it is written, which the
    // file's first page on screen need not wait for). Without one, at once.
    using RecentScheduler = std::function<void(OpenDocument*, std::function<void()> note)>;
    void setRecentScheduler(RecentScheduler schedule) { m_recentScheduler = std::move(schedule); }
    void setSaveLocationProvider(SaveLocationProvider provider) { m_saveLocation = std::move(provider); }
    // Without one, the reason is reported through `failed` and the save location is asked.
    void setCopyLocationProvider(CopyLocationProvider provider) { m_copyLocation = std::move(provider); }
    void setCloseDecider(CloseDecider decider) { m_closeDecider = std::move(decider); }
    void setSignatureLossConfirm(SignatureLossConfirm confirm)
    {
        m_signatureLossConfirm = std::move(confirm);
    }
    // How long an edit waits before it is saved in place (while autosave is on).
    void setAutosaveDelay(int milliseconds);

    QList<OpenDocument*> documents() const { return m_documents; }
    OpenDocument* documentForPath(const QString& path) const;

    // Starts reading `path` on a thread of its own, for the open() of that file that is sure to
    // come (a file given at launch, read while the program gets ready). open() takes what it
    // read; dropReadAhead() lets go of whatever no open() took.
    static void readAhead(const QString& path);
    static void dropReadAhead();

    // Opens a file. A file that is already open is not read again: its document comes to the
    // front (broughtToFront) and is returned. On failure `failed` carries the message and the
    // result is null.
    OpenDocument* open(const QString& path);
    // A new untitled document with the contents of the file at `path`, for a file that is not
    // the person's to keep (one that goes away soon, a template): saving asks where, and closing
    // it unsaved asks first. It is named `displayName`, or "Untitled" like a new document when
    // that is empty.
    OpenDocument* openCopy(const QString& path, const QString& displayName = {});
    // A new untitled document with one blank A4 page.
    OpenDocument* newDocument();
    // A new untitled document with the same content (the file's "Duplicate").
    OpenDocument* duplicate(OpenDocument* document);

    // Saves in place; an untitled document asks for a location first. False when it failed
    // (reported through `failed`) or was cancelled; the document then stays edited.
    bool save(OpenDocument* document);
    bool saveAs(OpenDocument* document, const QString& path);
    // Moves the document's file to `path` (an existing file there is not replaced).
    bool moveTo(OpenDocument* document, const QString& path);
    // Saves edits in place when autosave is on and the document has a file and new changes.
    bool autosave(OpenDocument* document);
    // Whether autosave leaves the document's changes for the person's own save: a signed file
    // that can't take an update, or whose save would invalidate signatures not yet given up.
    static bool autosaveWaitsForPerson(const OpenDocument& document);

    // Closes a document. When that would lose changes: with autosave on, a document with a file
    // is saved in place; otherwise (or when that save fails) the close decider chooses. False
    // when the close was cancelled or a chosen save failed (the document stays open).
    bool close(OpenDocument* document);
    // Closes every document, stopping at the first that refuses.
    bool closeAll();

    // Whether edits are saved in place by themselves: the "autosave" setting, true when unset
    // or not a Boolean. Read at each call.
    bool readAutosaveSetting() const;

signals:
    void documentOpened(OpenDocument* document);
    void broughtToFront(OpenDocument* document);
    void documentClosed(OpenDocument* document);
    // What went wrong, for the person; `saving` is the document a save (or the commit before it)
    // failed for, null when a document couldn't be opened or made.
    void failed(const QString& message, OpenDocument* saving = nullptr);

private:
    OpenDocument* adopt(std::shared_ptr<PDFFile> file, const QString& path,
                        const QString& untitledName = {}, bool holdsContent = false);
    bool writeTo(OpenDocument* document, const QString& path);
    // Notes and reports a failed save of the document; false.
    bool saveFailed(OpenDocument* document, const QString& message);
    // Whether saving the document would invalidate signatures the person hasn't agreed to lose.
    static bool mustAskBeforeSaving(const OpenDocument& document);
    // Commits the document's pending input; false, reported through `failed`, when it couldn't.
    bool commitInput(OpenDocument* document, bool ending = true);
    void scheduleAutosave(OpenDocument* document);
    QString nextUntitledName();
    static void noteRecent(const QString& path);

    Settings* m_settings;
    QList<OpenDocument*> m_documents;
    PasswordProvider m_passwordProvider;
    RecentScheduler m_recentScheduler;
    SaveLocationProvider m_saveLocation;
    CopyLocationProvider m_copyLocation;
    CloseDecider m_closeDecider;
    SignatureLossConfirm m_signatureLossConfirm;
    int m_autosaveDelay = 5000;
    int m_untitledCount = 0;
};

} // namespace parvel
