#pragma once

#include "pdf/Selection.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QToolButton;

namespace parvel {

class DocState;

// The matches of the window's search, one row each. A row's line of text is read only when
// the row is drawn, so that a search with thousands of matches lists them without delay.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { pageRole = Qt::UserRole + 1, contextRole, currentRole };

    explicit SearchResultsModel(DocState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The whole lines a match touches, trimmed; the match's own text when they have none.
    static QString contextLine(const pdf::Selection& match);
    // "Page N" for the match's first page; empty when that page left the document.
    static QString pageText(const pdf::Selection& match);

    static constexpr int appendIntervalMs = 100;

private:
    void resultsChanged();
    void appendRows();

    QPointer<DocState> m_state;
    int m_count = 0;
    int m_current = 0;
    bool m_appendQueued = false;
    mutable QHash<int, QString> m_lines;
    mutable QHash<int, QString> m_pages; // by the page's object number
};

// The Search tab of the document sidebar: the search field, the count with previous and next,
// and every match with its page and line. The search itself and its results are the window's,
// so the page view and the tab always show the same matches.
class SearchPanel : public QWidget {
    Q_OBJECT
public:
    explicit SearchPanel(DocState& state, QWidget* parent = nullptr);

    // "1 result", "12 results".
    static QString countText(qsizetype count);
    static QString noMatchText(const QString& searched);

    QLineEdit* field() const { return m_field; }
    QListView* list() const { return m_list; }
    SearchResultsModel* model() const { return m_model; }
    QLabel* noMatch() const { return m_noMatch; }
    QLabel* count() const { return m_count; }
    QLabel* hint() const { return m_hint; }
    QToolButton* clearButton() const { return m_clear; }
    QWidget* resultBar() const { return m_resultBar; }
    // Brings the texts and the bars up to date now rather than at the next turn of the loop.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    void runSearch();
    void clear();

    QPointer<DocState> m_state;
    QLineEdit* m_field = nullptr;
    QToolButton* m_clear = nullptr;
    QLabel* m_noMatch = nullptr;
    QWidget* m_resultBar = nullptr;
    QLabel* m_count = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_hint = nullptr;
    SearchResultsModel* m_model = nullptr;
    bool m_refreshQueued = false;
};

} // namespace parvel
