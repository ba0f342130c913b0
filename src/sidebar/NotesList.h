#pragma once

#include "pdf/Annotation.h"
#include "pdf/PageWorkStop.h"

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QListWidget;
class QStackedLayout;

namespace parvel {

class DocState;

// The Notes tab of the document sidebar: the marks on the PDF, page by page, each with what it
// is about and its page. A click shows the mark and selects it with the select tool.
//
// The marks are found on a worker, page by page (a long file has many pages to read, and the
// text under each highlight is read too), and their rows come in a few at a time, so that the
// window never waits for them. After a change the rows are found again and replace the old ones
// where they stand.
class NotesList : public QWidget {
    Q_OBJECT
public:
    explicit NotesList(DocState& state, QWidget* parent = nullptr);
    ~NotesList() override;

    // What a row says about a mark: a note's or text box's own words, the text under a
    // highlight, underline or strike-through, else the tool's name, else "Annotation".
    static QString rowText(const pdf::Annotation& annotation);
    // The symbol a row shows: the tool's, or a pencil for marks no tool makes.
    static QString rowSymbol(const pdf::Annotation& annotation);

    QListWidget* list() const { return m_list; }
    bool showsEmptyState() const;
    // Whether the rows are being found (the first time, or again after a change), or are
    // about to be.
    bool isListing() const { return m_listing || m_again.isActive(); }
    // What a click on the row at `position` does.
    void open(int position);

    // A mark as its row shows it, found on the worker.
    struct Row {
        int page = 0;
        pdf::Annotation annotation;
        QString text;
        QString symbol;
        std::optional<QColor> colour;
    };

signals:
    // The rows show every mark the document had when they were last asked for.
    void listed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startListing();
    void takeRows(quint64 serial, int first, const QList<Row>& rows);
    void finishListing(quint64 serial, int count);
    void placeRows();
    void fitRow(int position, int width);
    void fitRows();
    void tint();

    QPointer<DocState> m_state;
    QStackedLayout* m_stack = nullptr;
    QListWidget* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QList<std::pair<int, pdf::Annotation>> m_entries;
    // The listing under way: newer ones make older ones' rows moot, and stop them.
    quint64 m_serial = 0;
    pdf::PageWorkStop m_stop;
    bool m_listing = false;
    QTimer m_again; // changes coming in a burst (a mark dragged) list once, after it
    // Rows found and not placed yet, with their positions; the count found, once all are.
    QList<std::pair<int, Row>> m_queue;
    std::optional<int> m_listedCount;
    QTimer m_placing;
};

} // namespace parvel
