#pragma once

#include "pdf/Annotation.h"

#include <QPointer>
#include <QWidget>

class QListWidget;
class QStackedLayout;

namespace parvel {

class DocState;

// The Notes tab of the document sidebar: the marks on the PDF, page by page, each with what it
// is about and its page. A click shows the mark and selects it with the select tool.
class NotesList : public QWidget {
    Q_OBJECT
public:
    explicit NotesList(DocState& state, QWidget* parent = nullptr);

    // What a row says about a mark: a note's or text box's own words, the text under a
    // highlight, underline or strike-through, else the tool's name, else "Annotation".
    static QString rowText(const pdf::Annotation& annotation);
    // The symbol a row shows: the tool's, or a pencil for marks no tool makes.
    static QString rowSymbol(const pdf::Annotation& annotation);

    QListWidget* list() const { return m_list; }
    bool showsEmptyState() const;
    // What a click on the row at `position` does.
    void open(int position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void fitRows();
    void tint();

    QPointer<DocState> m_state;
    QStackedLayout* m_stack = nullptr;
    QListWidget* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QList<std::pair<int, pdf::Annotation>> m_entries;
};

} // namespace parvel
