#pragma once

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>
#include <utility>

namespace parvel {

class DocState;
class DocumentController;
class OpenDocument;
class Settings;

// What the save-status pill says about a document. `new_` is a document that has no file yet.
enum class SaveStatus { saved, pending, saving, unsaved, new_ };

// The status by its rules, tested in this order: no file, saving, unchanged, autosave on.
SaveStatus deriveSaveStatus(bool hasFileURL, bool saving, bool isDocumentEdited,
                            bool hasUnautosavedChanges, bool autosave);

// "just now" up to 45 s ago (and for any time ahead), "N min ago" below an hour (minutes
// rounded, a remainder over 30 s counting as one more), else "at " and the time of day.
QString relativeSaveTime(const QDateTime& date, const QDateTime& now);

QString saveStatusLabel(SaveStatus status, const std::optional<QDateTime>& savedAt,
                        const QDateTime& now);
QString saveStatusHeadline(SaveStatus status);
QColor saveStatusColor(SaveStatus status);
// The caption under the "Autosave" switch.
QString autosaveCaption(bool autosave);
// "Last saved " with the date (abbreviated style) and the time (short style).
QString lastSavedLine(const QDateTime& savedAt);
// Formats a time the way the pill does, on the calling thread. The locale data that loads stays
// for every thread: called on another thread at start, it spares the window's first layout that
// wait (a millisecond or two).
void prepareSaveTimeFormats();

// The file a suggested name renames to: the same folder, the name, ".pdf". None when the name
// would lead out of the folder or is empty.
std::optional<QString> suggestedNameTarget(const QString& filePath, const QString& name);

// Whether the popover offers the suggested name: there is one, the document and its file are
// known, and the file's base name is not exactly the suggestion.
bool offersSuggestedName(const std::optional<QString>& suggestion, bool documentFound,
                         const QString& filePath);

// The pill's state and actions for one window's document, free of widgets. It looks at the
// document every half second while started; it hears of no saves otherwise.
class SavePillModel : public QObject {
    Q_OBJECT
public:
    static constexpr int PollInterval = 500;
    static constexpr int SavingFlagDuration = 700;

    SavePillModel(DocState& state, DocumentController& controller, Settings& settings,
                  QObject* parent = nullptr);

    SaveStatus status() const { return m_status; }
    const std::optional<QDateTime>& savedAt() const { return m_savedAt; }
    QString label(const QDateTime& now = QDateTime::currentDateTime()) const;

    // The "autosave" setting, true unless a Boolean false is stored; one value for the program.
    bool autosave() const;
    void setAutosave(bool on);

    // The window's document as the controller holds it; null without page view or document.
    OpenDocument* document() const;
    // The suggested name for the popover's rename row, when it offers one.
    std::optional<QString> offeredName() const;

    // Starts the checks: one now, then every half second until stop().
    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // One check: status and, for a document with a file, its modification time.
    void check();

    // The actions answer whether the popover closes.
    bool saveNow();
    bool applySuggestedName(OpenDocument* document, const QString& filePath, const QString& name);
    bool duplicate();

signals:
    void changed();

private:
    DocState& m_state;
    DocumentController& m_controller;
    Settings& m_settings;
    QTimer m_timer;
    SaveStatus m_status = SaveStatus::saved;
    std::optional<QDateTime> m_savedAt;
    std::optional<std::pair<QString, QDateTime>> m_firstSeen; // the file as it was opened
    // The first page's text the suggested name is made from, read on a worker, and the document
    // and change it was read for.
    struct FirstPage {
        quint64 serial = 0;
        quint64 change = 0;
        std::optional<QString> text;
    };
    mutable std::optional<FirstPage> m_firstPage;
    mutable bool m_readingFirstPage = false;
    void readFirstPage() const;
};

} // namespace parvel
