#pragma once

#include "pdf/Outline.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;
class QStackedLayout;
class QTreeWidget;
class QTreeWidgetItem;

namespace parvel {

class DocState;

// The Outline tab of the document sidebar: the document's bookmarks as a nested list, read
// anew after every change of the document. From it the person bookmarks the page shown, jumps
// to a bookmark, renames and deletes one.
class OutlineList : public QWidget {
    Q_OBJECT
public:
    explicit OutlineList(DocState& state, QWidget* parent = nullptr);

    // What "Make from the headings" starts; the program installs it at start-up, and without it
    // the button isn't shown. The tab doesn't wait for it: it reports its own outcome.
    static void setMakeFromHeadings(std::function<void(DocState&)> make);

    // The label a bookmark made from the field gets: the typed text trimmed of spaces and
    // tabs, or "Page N" for the page shown when nothing is left.
    static QString newBookmarkLabel(const QString& typed, int pageIndex);
    // The number shown beside an item: its destination page's, counted from 1; none when the
    // item leads to no page of the document.
    static std::optional<int> pageNumber(const pdf::OutlineItem& item);

    void add();
    void goTo(const pdf::OutlineItem& item);
    // Asks for the new name; the answer is used as typed, also when empty.
    void askRename(const pdf::OutlineItem& item);

    QLineEdit* nameField() const { return m_name; }
    QTreeWidget* tree() const { return m_tree; }
    QToolButton* headingsButton() const { return m_headings; }
    bool showsEmptyState() const;
    pdf::OutlineItem itemFor(QTreeWidgetItem* row) const;

private:
    void rebuild();
    void addChildren(const pdf::OutlineItem& parent, QTreeWidgetItem* into);
    void showMenu(const QPoint& position);

    QPointer<DocState> m_state;
    QLineEdit* m_name = nullptr;
    QToolButton* m_headings = nullptr;
    QStackedLayout* m_stack = nullptr;
    QTreeWidget* m_tree = nullptr;
    QWidget* m_empty = nullptr;
    QList<pdf::OutlineItem> m_items; // by the index kept in each row
};

} // namespace parvel
