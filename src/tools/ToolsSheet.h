#pragma once

#include "cloud/ToolCatalogue.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace parvel {

class DocState;
class Settings;

// The PDF tools of one document window: the catalogue with a search field, the page of a
// chosen tool with its options, and the run of that tool on a copy of the document, followed
// until it ends and its results are used.
class ToolsSheet : public QDialog {
    Q_OBJECT
public:
    // What the sheet asks of the person and the desktop; tests answer in their place.
    struct Hooks {
        std::function<std::optional<QString>()> pickOtherPDF;
        std::function<std::optional<QString>(const QString& suggested)> saveAsPath;
        std::function<std::optional<QString>()> saveFolder;
        std::function<void(const QString&)> openFile; // in a new document window
        std::function<void(const QStringList&)> reveal;
        std::function<QString()> downloadsFolder;
        // The password of a protected result the sheet didn't make itself; none when cancelled.
        std::function<std::optional<QString>()> resultPassword;
    };
    static Hooks& hooks();

    ToolsSheet(DocState& state, QString name, Settings& settings, QWidget* parent = nullptr);
    ~ToolsSheet() override;

    // The tools the list shows for a search text, in catalogue order.
    static std::vector<Tool> filtered(const std::vector<Tool>& tools, const QString& query);
    // The option values a tool page starts with: each default as text, and the default preset.
    static OptionValues startValues(const Tool& tool);
    // Where the tool runs, as the tool page words it, and its symbol.
    static std::pair<QString, QString> modeLabel(const Tool& tool, bool engineCanRun);
    // The line under the tool's name: where it runs, or ran.
    QString modeText() const;

    void pick(const std::optional<Tool>& tool);
    QCoro::Task<void> run();
    void setQuery(const QString& query);

    const std::optional<Tool>& chosen() const { return m_chosen; }
    const OptionValues& values() const { return m_values; }
    std::optional<QUuid> jobID() const { return m_jobID; }
    QListWidget* list() const { return m_list; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* allToolsButton() const { return m_allTools; }
    // The job area's buttons, by their text.
    QPushButton* resultButton(const QString& text) const;
    QString jobText() const;
    // What the sheet says about the last action it refused (a required option left empty, a
    // result that couldn't replace the document); empty when nothing was refused.
    QString notice() const;

private:
    QCoro::Task<void> appear();
    void refreshList();
    void showToolPage();
    void refreshJob();
    bool jobRunning() const;
    void replaceDocument(const QString& output);
    void openInNewWindow(const QString& output);
    void saveOutputs(const QStringList& outputs);
    void noteSaved(const QString& output, const QString& kept);
    void showNotice(const QString& text);

    QPointer<DocState> m_state;
    QString m_name;
    Settings& m_settings;
    QString m_query;
    std::optional<Tool> m_chosen;
    OptionValues m_values;
    std::optional<QUuid> m_jobID;
    std::optional<QString> m_input;
    // The password each run of this sheet protected its result with, to open it again.
    QHash<QUuid, QString> m_passwords;

    QStackedWidget* m_pages = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_listNotice = nullptr;
    QWidget* m_toolPage = nullptr;
    QVBoxLayout* m_toolLayout = nullptr;
    QWidget* m_jobArea = nullptr;
    QPushButton* m_run = nullptr;
    QPushButton* m_allTools = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_modeText = nullptr;
    QLabel* m_modeIcon = nullptr;
};

} // namespace parvel
