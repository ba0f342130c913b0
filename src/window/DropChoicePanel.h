#pragma once

#include "window/DropChoice.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace parvel {

class DropChoiceRow;

// The free-standing panel shown when several PDFs are opened at once: it lists them (reorder by
// dragging, leave out), and opens them in tabs or in windows of their own, or merges them into
// one new PDF. It opens nothing itself: it asks through its signals, and closes after asking.
class DropChoiceView : public QWidget {
    Q_OBJECT
public:
    explicit DropChoiceView(QList<DroppedPDF> files, QWidget* parent = nullptr);

    QList<DroppedPDF> files() const { return m_files; }
    QString name() const;
    QString folder() const { return m_folder; }
    // The folder is one the person picked with "Change…", not the first file's.
    bool folderChosen() const { return m_folderChosen; }
    QString error() const { return m_error; }

    // The folder chooser; by default a folder dialog. Answers none when the person cancels.
    void setFolderChooser(std::function<std::optional<QString>(const QString& start)> chooser)
    {
        m_chooseFolder = std::move(chooser);
    }

    // The drag of `dragging` entered the row of `target`.
    void dragEnteredRow(const DroppedPDF& target);
    void setDragging(const std::optional<DroppedPDF>& dragging);
    void leaveOut(const DroppedPDF& file);

    void chooseFolder();
    void merge();
    void openInTabs();
    void openInWindows();

signals:
    void openInTabsRequested(const QStringList& paths);
    void openInWindowsRequested(const QStringList& paths);
    void mergedFileReady(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList paths() const;
    void rebuildRows();
    void placeRows();
    void updateHeader();
    void updateMergeState();

    QList<DroppedPDF> m_files;
    QString m_folder;
    QString m_error;
    std::optional<DroppedPDF> m_dragging;
    bool m_defaultsSet = false;
    bool m_folderChosen = false;
    std::function<std::optional<QString>(const QString&)> m_chooseFolder;

    QLabel* m_countLabel = nullptr;
    QLabel* m_pagesLabel = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<DropChoiceRow*> m_rows;
    QLineEdit* m_nameField = nullptr;
    QLabel* m_folderLabel = nullptr;
    QPushButton* m_mergeButton = nullptr;
    QWidget* m_errorLine = nullptr;
    QLabel* m_errorLabel = nullptr;
};

} // namespace parvel
