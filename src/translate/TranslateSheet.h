#pragma once

#include "pdf/PageWorkStop.h"
#include "translate/Languages.h"
#include "window/HeldPart.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace parvel {

class DocState;
class TranslationJob;

// "Translate this PDF": the language the PDF is in, a searchable grid of the languages to pick
// from and the button that starts the translated copy, with the job's progress and failure.
class TranslateSheet : public QDialog {
    Q_OBJECT
public:
    // `name` is the base of the copy's file name.
    TranslateSheet(DocState& state, QString name, QWidget* parent = nullptr);
    ~TranslateSheet() override;

    // Presents the sheet for the `showTranslate` flag and the language pill in the status bar;
    // `open` opens a translated copy as a document.
    static void install(std::function<void(const QString& path)> open);
    // The base of the copy's name for a window: its file's name without the extension, or
    // "Document".
    static QString nameFor(const DocState& state);

    // The languages the grid lists for a search, without the detected one.
    static QList<Lang> filteredLanguages(const QString& query, const std::optional<Lang>& source);

    void setTarget(const Lang& target);
    const Lang& target() const { return m_target; }
    const std::optional<Lang>& source() const { return m_source; }
    std::optional<double> progress() const { return m_progress; }
    QString status() const { return m_status; }
    std::optional<QString> error() const { return m_error; }
    QString name() const { return m_name; }
    QPushButton* mainButton() const { return m_translate; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLineEdit* searchField() const { return m_search; }
    QList<QWidget*> cells() const { return m_cells; }
    // The opening task's detection, once it has run.
    bool detected() const { return m_detected; }

    // The main button: starts the job on the document as it is now.
    void start();

    void done(int result) override;

signals:
    void stateChanged();

private:
    void detect();
    void rebuildGrid();
    void refresh();

    QPointer<DocState> m_state;
    QString m_name;
    std::optional<Lang> m_source;
    Lang m_target = Lang::english();
    std::optional<double> m_progress;
    QString m_status;
    std::optional<QString> m_error;
    bool m_detected = false;
    QPointer<TranslationJob> m_job;

    RoundFlag* m_sourceFlag = nullptr;
    QLabel* m_sourceName = nullptr;
    QLabel* m_unknown = nullptr;
    RoundFlag* m_targetFlag = nullptr;
    QLabel* m_targetName = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QList<QWidget*> m_cells;
    QWidget* m_progressBlock = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_statusLabel = nullptr;
    QWidget* m_errorLine = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_translate = nullptr;
};

// The status bar's pill with the flag and name of the PDF's language; it opens the sheet. It
// shows nothing while no language is told, and reads the document again after every fifth
// change. Held, it reads nothing until released.
class LanguagePill : public QWidget, public HeldPart {
    Q_OBJECT
public:
    explicit LanguagePill(DocState& state, QWidget* parent = nullptr);
    ~LanguagePill() override;

    void hold() override { m_held = true; }
    void release() override;

    const std::optional<Lang>& language() const { return m_lang; }
    QAbstractButton* button() const { return m_button; }
    // How many times the document was read (its pages are read on a worker; a reading counts
    // once it is in).
    int detections() const { return m_detections; }

private:
    void scheduleDetection();
    void detect();
    void detected(const std::optional<Lang>& lang);

    QPointer<DocState> m_state;
    std::optional<Lang> m_lang;
    std::optional<int> m_revisionStep;
    int m_detections = 0;
    bool m_scheduled = false;
    bool m_held = false;
    bool m_putOff = false; // a reading came due while held
    quint64 m_reading = 0;  // the latest reading asked for; older answers are dropped
    pdf::PageWorkStop m_stop; // stops the reading when the pill goes with its window
    QAbstractButton* m_button = nullptr;
};

} // namespace parvel
