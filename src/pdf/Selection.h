#pragma once

#include "pdf/Geometry.h"
#include "pdf/Page.h"
#include "pdf/TextPage.h"

#include <QList>
#include <QPointF>
#include <QString>

namespace parvel::pdf {

// A run of characters [from, to) of one page's TextPage.
struct SelectionRange {
    Page page;
    int from = 0;
    int to = 0;
    bool operator==(const SelectionRange&) const = default;
};

// Selected text: runs of characters on one or more pages, kept in document order. It holds
// the text pages it was made from, so its text and rectangles stay what they were even when
// the document changes afterwards.
class Selection {
public:
    Selection() = default;

    // The characters [from, to) of a page.
    static Selection fromRange(const Page& page, int from, int to);
    // The same from a reading of the page at hand: the page isn't read again.
    static Selection fromRange(const TextPage& text, int from, int to);
    // `length` UTF-16 units of TextPage::text() from `offset` (for matches found in the text).
    static Selection fromTextRange(const Page& page, int offset, int length);
    // Everything between two points, which may lie on different pages (of one document) and
    // in either order.
    static Selection between(const Page& startPage, const QPointF& start, const Page& endPage,
                             const QPointF& end);
    // The word or the line under a point; empty when there is none.
    static Selection word(const Page& page, const QPointF& point);
    static Selection line(const Page& page, const QPointF& point);
    // The characters whose centres lie in a rectangle (possibly several runs, e.g. a column).
    static Selection inRect(const Page& page, const QRectF& rect);

    bool isEmpty() const;
    const QList<SelectionRange>& ranges() const { return m_ranges; }
    // The pages it covers, in document order.
    QList<Page> pages() const;

    // The selected text; line ends and page ends become "\n".
    QString string() const;
    // The whole lines the selection touches, one per "\n", read from the text it holds (the
    // document is not consulted, so this never waits for another thread using it).
    QString wholeLines() const;
    // One rectangle per selected line on the page, in line order (user space).
    QList<QRectF> lineRects(const Page& page) const;
    // The union of lineRects(page); a null rectangle when nothing is selected there.
    QRectF bounds(const Page& page) const;
    // The selection split into one selection per line.
    QList<Selection> byLine() const;

    // Adds another selection's runs (kept in document order, overlaps merged).
    void add(const Selection& other);

    bool operator==(const Selection& other) const { return m_ranges == other.m_ranges; }

    // The reading of `page` the selection was made from; null when it covers no such page.
    TextPage textOf(const Page& page) const;

private:
    void normalise();

    QList<SelectionRange> m_ranges;
    QList<TextPage> m_texts; // one per distinct page of m_ranges
};

} // namespace parvel::pdf
