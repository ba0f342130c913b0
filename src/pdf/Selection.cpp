/*
 * Builds selections of page text from character ranges, text offsets, points or rectangles, and
 * answers for their string, lines and rectangles. Each factory reads a page into a TextPage, turns
 * its input into half-open character ranges and stores these beside that reading. The queries look
 * the reading up again by page, because a range is only a pair of indices into it. Selections are
 * joined through add(), which ends by sorting and merging the ranges, and the queries rely on that
 * order.
 */
#include "pdf/Selection.h"

#include "pdf/Document.h"
#include "pdf/Error.h"

#include <algorithm>

namespace parvel::pdf {

namespace {

// Orders pages of one document by their index.
int orderOf(const Page& page)
{
    return page.index();
}

} // namespace

TextPage Selection::textOf(const Page& page) const
{
    for (const TextPage& t : m_texts) {
        if (t.page() == page)
            return t;
    }
    return TextPage();
}

Selection Selection::fromRange(const Page& page, int from, int to)
{
    return fromRange(TextPage::load(page), from, to);
}

Selection Selection::fromRange(const TextPage& text, int from, int to)
{
    Selection s;
    const Page page = text.page();
    if (page.isNull())
        return s;
    // The lower bound is clamped first because it then limits the upper one. With 10 characters,
    // 12 to 3 becomes 10 to 10, which is empty, so a reversed range selects nothing instead of
    // being swapped.
    from = std::clamp(from, 0, int(text.chars().size()));
    to = std::clamp(to, from, int(text.chars().size()));
    if (from < to) {
        s.m_ranges.append({page, from, to});
        s.m_texts.append(text);
    }
    return s;
}

Selection Selection::fromTextRange(const Page& page, int offset, int length)
{
    const TextPage text = TextPage::load(page);
    // Line breaks have no character: move inwards to the first and last real ones.
    int first = -1, last = -1;
    // In "ab\ncd", offset 2 with length 2 starts on the break: the scan moves on to offset 3,
    // which is character 2, and the result is [2, 3). A span holding only a break leaves both ends
    // at -1 and gives an empty selection.
    for (int o = offset; o < offset + length && first < 0; ++o)
        first = text.charAtOffset(o);
    for (int o = offset + length - 1; o >= offset && last < 0; --o)
        last = text.charAtOffset(o);
    if (first < 0 || last < first)
        return {};
    return fromRange(page, first, last + 1);
}

Selection Selection::between(const Page& startPage, const QPointF& start, const Page& endPage,
                             const QPointF& end)
{
    if (startPage.isNull() || endPage.isNull())
        return {};
    // Checked before the indices are compared, since page order means something only within one
    // document.
    if (!(startPage.document() == endPage.document()))
        throw Error(QStringLiteral("A selection can't run across two documents."));
    const TextPage a = TextPage::load(startPage);
    const TextPage b = TextPage::load(endPage);
    int caretA = a.caretAt(start);
    int caretB = b.caretAt(end);
    int pageA = orderOf(startPage), pageB = orderOf(endPage);
    if (pageA == pageB)
        return fromRange(startPage, std::min(caretA, caretB), std::max(caretA, caretB));

    Page first = startPage, last = endPage;
    // Carets and indices are swapped together with the pages, as each caret counts characters of
    // its own page. Dragging from page 5 back to page 2 takes the tail of 2, all of 3 and 4, and
    // the head of 5.
    if (pageA > pageB) {
        std::swap(first, last);
        std::swap(caretA, caretB);
        std::swap(pageA, pageB);
    }
    Selection s = fromRange(first, caretA, int(TextPage::load(first).chars().size()));
    const Document doc = first.document();
    for (int i = pageA + 1; i < pageB; ++i) {
        const Page middle = doc.page(i);
        s.add(fromRange(middle, 0, int(TextPage::load(middle).chars().size())));
    }
    s.add(fromRange(last, 0, caretB));
    return s;
}

Selection Selection::word(const Page& page, const QPointF& point)
{
    const TextPage text = TextPage::load(page);
    const int w = text.wordAt(point);
    if (w < 0)
        return {};
    const TextWord& word = text.words()[w];
    return fromRange(page, word.firstChar, word.firstChar + word.charCount);
}

Selection Selection::line(const Page& page, const QPointF& point)
{
    const TextPage text = TextPage::load(page);
    const int l = text.lineAt(point);
    if (l < 0)
        return {};
    const TextLine& line = text.lines()[l];
    return fromRange(page, line.firstChar, line.firstChar + line.charCount);
}

Selection Selection::inRect(const Page& page, const QRectF& rect)
{
    const TextPage text = TextPage::load(page);
    Selection s;
    const QList<int> chars = text.charsIn(rect);
    // Consecutive indices are gathered into one range: 3, 4, 5, 9 gives [3, 6) and [9, 10).
    for (qsizetype i = 0; i < chars.size();) {
        qsizetype j = i + 1;
        while (j < chars.size() && chars[j] == chars[j - 1] + 1)
            ++j;
        s.m_ranges.append({page, chars[i], chars[j - 1] + 1});
        i = j;
    }
    if (!s.m_ranges.isEmpty())
        s.m_texts.append(text);
    return s;
}

bool Selection::isEmpty() const
{
    return m_ranges.isEmpty();
}

QList<Page> Selection::pages() const
{
    QList<Page> out;
    for (const SelectionRange& r : m_ranges) {
        // Comparing with the last page alone is enough to avoid duplicates, because ranges of one
        // page lie next to each other.
        if (out.isEmpty() || !(out.last() == r.page))
            out.append(r.page);
    }
    return out;
}

QString Selection::string() const
{
    QString out;
    for (qsizetype i = 0; i < m_ranges.size(); ++i) {
        const SelectionRange& r = m_ranges[i];
        if (i > 0)
            out += QLatin1Char('\n');
        out += textOf(r.page).textOf(r.from, r.to);
    }
    return out;
}

QString Selection::wholeLines() const
{
    QStringList lines;
    for (const SelectionRange& r : m_ranges) {
        const TextPage text = textOf(r.page);
        for (const TextLine& line : text.lines()) {
            const int end = line.firstChar + line.charCount;
            // Both ranges are half-open, so touching ends don't count: a line [10, 20) is skipped
            // for a selection starting at 20.
            if (end <= r.from || line.firstChar >= r.to)
                continue;
            lines << text.textOf(line.firstChar, end);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QList<QRectF> Selection::lineRects(const Page& page) const
{
    QList<QRectF> out;
    const TextPage text = textOf(page);
    // For a page not covered, `text` is null, but then no range matches and it is never asked.
    for (const SelectionRange& r : m_ranges) {
        if (r.page == page)
            out += text.lineRects(r.from, r.to);
    }
    return out;
}

QRectF Selection::bounds(const Page& page) const
{
    QRectF out;
    for (const QRectF& r : lineRects(page)) {
        // The first rectangle is taken as it is; uniting it with the null one would stretch the
        // result to the origin.
        out = out.isNull() ? r
                           : rectFromCorners(std::min(out.left(), r.left()), std::min(minY(out), minY(r)),
                                             std::max(out.right(), r.right()), std::max(maxY(out), maxY(r)));
    }
    return out;
}

QList<Selection> Selection::byLine() const
{
    QList<Selection> out;
    for (const SelectionRange& r : m_ranges) {
        const TextPage text = textOf(r.page);
        int i = r.from;
        while (i < r.to) {
            const int line = text.chars()[i].line;
            int j = i;
            // Starts at i itself, so each piece has at least one character and the outer loop
            // always advances.
            while (j < r.to && text.chars()[j].line == line)
                ++j;
            Selection s;
            s.m_ranges.append({r.page, i, j});
            s.m_texts.append(text);
            out.append(s);
            i = j;
        }
    }
    return out;
}

void Selection::add(const Selection& other)
{
    for (const TextPage& t : other.m_texts) {
        // A page already held keeps its first reading, and the added ranges are then looked up in
        // that one.
        if (textOf(t.page()).isNull())
            m_texts.append(t);
    }
    m_ranges += other.m_ranges;
    normalise();
}

void Selection::normalise()
{
    std::stable_sort(m_ranges.begin(), m_ranges.end(), [](const SelectionRange& a, const SelectionRange& b) {
        const int pa = orderOf(a.page), pb = orderOf(b.page);
        return pa != pb ? pa < pb : a.from < b.from;
    });
    QList<SelectionRange> merged;
    for (const SelectionRange& r : m_ranges) {
        // Ranges that merely touch are joined too: [2, 5) and [5, 8) become [2, 8). The maximum
        // below keeps a longer range whole when the next lies inside it, as [4, 6) does in [2,
        // 10).
        if (!merged.isEmpty() && merged.last().page == r.page && r.from <= merged.last().to)
            merged.last().to = std::max(merged.last().to, r.to);
        else
            merged.append(r);
    }
    m_ranges = merged;
}

} // namespace parvel::pdf
