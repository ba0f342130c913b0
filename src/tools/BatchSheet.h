#pragma once

#include "cloud/ToolCatalogue.h"
#include "tools/RecentTools.h" // the batch run notes its tool

#include <QDialog>
#include <QHash>
#include <QList>
#include <QListWidget>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace parvel {

class Runner;
class Settings;

// The file list of the batch sheet; it takes PDFs dropped on it.
class BatchFileList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

signals:
    void urlsDropped(const QList<QUrl>& urls);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// Runs one tool over many PDFs, one after the other, with the tool's default settings. Each
// file becomes a job of the shared runner, which saves its result next to the file; the sheet
// shows a mark per file.
class BatchSheet : public QDialog {
    Q_OBJECT
public:
    // What the sheet asks of the person; tests answer in their place.
    struct Prompts {
        // The PDFs to add, from an open dialog; empty when cancelled.
        std::function<QStringList(QWidget*)> choosePDFs;
        // A password for a tool that needs one, with the option's label; none when cancelled.
        std::function<std::optional<QString>(QWidget*, const QString&)> askPassword;
        // The text of a setting the tool can't run without, with the option's label; none when
        // cancelled.
        std::function<std::optional<QString>(QWidget*, const QString&)> askText;
    };

    explicit BatchSheet(Settings& settings, QWidget* parent = nullptr, Prompts prompts = {});

    // Where "Add PDFs…" opens its dialog (the active document's folder).
    void setStartFolder(const QString& folder) { m_startFolder = folder; }

    // The slugs the picker may offer, in order.
    static const QStringList& candidates();
    static constexpr int kPollMilliseconds = 300;
    // How often a running job is looked at; tests shorten it.
    void setPollInterval(int milliseconds) { m_poll = milliseconds; }

    const QStringList& files() const { return m_files; }
    QString slug() const { return m_slug; }
    void setSlug(const QString& slug);
    bool running() const { return m_running; }
    // The mark of a file: "…", "✓", "✗" or nothing yet.
    QString mark(const QString& file) const { return m_done.value(file); }
    // Why a file failed, shown under its name; empty for a file that didn't.
    QString reason(const QString& file) const { return m_reasons.value(file); }
    QPushButton* runButton() const { return m_run; }
    QComboBox* picker() const { return m_picker; }

    // Adds files not already listed, in order; only PDFs when `onlyPDFs` (drops).
    void addFiles(const QStringList& files, bool onlyPDFs = false);
    void addURLs(const QList<QUrl>& urls);
    // The run button: the selected tool over every listed file.
    QCoro::Task<void> run();

    // The option values a batch sends for a tool: each option's default as text, and the
    // default preset's id under the presets' key.
    static OptionValues defaultValues(const Tool& tool);

signals:
    void runFinished();

private:
    QCoro::Task<void> loadTools();
    void fillPicker();
    void refreshList();
    void refreshRunButton();
    void setMark(const QString& file, const QString& mark, const QString& reason = {});
    // Asks for the passwords and the required settings that have no default, before any file
    // is touched. False when the person gave up.
    bool askForSettings(const Tool& tool, OptionValues& values);

    Settings& m_settings;
    Prompts m_prompts;
    QStringList m_files;
    QString m_slug = QStringLiteral("compress-pdf");
    QString m_startFolder;
    bool m_running = false;
    QHash<QString, QString> m_done;
    QHash<QString, QString> m_reasons;
    int m_poll = kPollMilliseconds;

    QComboBox* m_picker = nullptr;
    BatchFileList* m_list = nullptr;
    QPushButton* m_run = nullptr;
};

} // namespace parvel
