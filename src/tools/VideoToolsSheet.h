#pragma once

#include "cloud/ToolCatalogue.h"

#include <QDialog>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace parvel {

class Settings;

// The tools of the catalogue for one video file, where no document window can hold it: pick a
// tool, set its options, run it on the file. The output is placed beside the video.
class VideoToolsSheet : public QDialog {
    Q_OBJECT
public:
    VideoToolsSheet(QString file, Settings& settings, QWidget* parent = nullptr);

    // Whether the file is a video by its type, as the desktop names it.
    static bool isVideoFile(const QString& path);

    void pick(const std::optional<Tool>& tool);
    void run();

    const QString& file() const { return m_file; }
    const std::vector<Tool>& tools() const { return m_tools; }
    const std::optional<Tool>& chosen() const { return m_chosen; }
    const OptionValues& values() const { return m_values; }
    QListWidget* list() const { return m_list; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* showButton() const { return m_show; }
    QString jobText() const;

signals:
    void toolsLoaded();

private:
    void showPage(int index);
    QCoro::Task<void> load();
    void showToolPage();
    void refreshJob();

    QString m_file;
    std::vector<Tool> m_tools;
    std::optional<Tool> m_chosen;
    OptionValues m_values;
    std::optional<QUuid> m_jobID;

    QStackedWidget* m_pages = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_notice = nullptr;
    QWidget* m_toolPage = nullptr;
    QVBoxLayout* m_toolLayout = nullptr;
    QLabel* m_job = nullptr;
    QPushButton* m_run = nullptr;
    QPushButton* m_show = nullptr;
};

} // namespace parvel
