#pragma once

#include "utilities/TextComparison.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <optional>

class QLabel;
class QListView;
class QToolButton;

namespace parvel {

class DocState;
class DiffModel;

// "Compare the text": this document's text set line by line against another version of it (an
// open document or a PDF chosen from disk). Every line of both is listed in one column, the
// other version's own lines marked "+" and this one's "-", with the counts above. Neither
// document changes.
class CompareTextSheet : public QDialog {
    Q_OBJECT
public:
    explicit CompareTextSheet(DocState& state, QWidget* parent = nullptr);

    // Presents the sheet for the `showCompare` flag.
    static void install();

    // The files of the other open documents, in the order they were opened: neither this
    // document's file nor untitled documents.
    QList<QUrl> otherOpenPDFs() const;
    // Compares with the file at `url`. A file that doesn't open as a PDF clears the comparison
    // and says so.
    void compare(const QUrl& url);

    const std::optional<QUrl>& other() const { return m_other; }
    const QList<DiffLine>& diff() const { return m_diff; }
    bool failed() const { return m_failed; }

    // The views, for tests.
    QToolButton* otherButton() const { return m_pick; }
    QLabel* countLabel() const { return m_counts; }
    QLabel* sameLabel() const { return m_same; }
    QLabel* failureLabel() const { return m_failure; }
    QListView* listView() const { return m_list; }

private:
    void fillMenu();
    void chooseFile();
    void refresh();

    QPointer<DocState> m_state;
    std::optional<QUrl> m_other;
    QList<DiffLine> m_diff;
    bool m_failed = false;

    QToolButton* m_pick = nullptr;
    QLabel* m_counts = nullptr;
    QListView* m_list = nullptr;
    DiffModel* m_model = nullptr;
    QLabel* m_same = nullptr;
    QLabel* m_failure = nullptr;
};

} // namespace parvel
