/*
 * Arranges page boxes in rows on a canvas and maps points between a page's own space and that
 * canvas. The setters only store a value and mark the layout dirty; the geometry queries call
 * relayout() first, which rebuilds the rectangles, row tops and canvas size together, so several
 * changes in a row cost one rebuild. The point mappings reach it through pageRect(). The fit
 * scales read the unscaled boxes instead, so they depend on neither the current scale nor a
 * finished layout.
 */
#include "canvas/PageLayout.h"

#include <algorithm>
#include <cmath>

namespace parvel {

void PageLayout::setPages(QList<PageGeometry> pages)
{
    m_pages = std::move(pages);
    // With no pages the upper bound would be -1, below the lower one, which std::clamp doesn't
    // allow; the inner max keeps it at 0. Going from 10 pages to 3 moves a shown page of 7 to 2.
    m_shownPage = std::clamp(m_shownPage, 0, std::max(0, pageCount() - 1));
    m_dirty = true;
}

void PageLayout::setMode(DisplayMode mode)
{
    m_mode = mode;
    m_dirty = true;
}

void PageLayout::setMargins(const QMarginsF& margins)
{
    m_margins = margins;
    m_dirty = true;
}

void PageLayout::setScale(double scale)
{
    m_scale = scale;
    m_dirty = true;
}

void PageLayout::setViewportSize(const QSizeF& size)
{
    m_viewport = size;
    m_dirty = true;
}

void PageLayout::setShownPage(int index)
{
    m_shownPage = std::clamp(index, 0, std::max(0, pageCount() - 1));
    m_dirty = true;
}

bool PageLayout::isContinuous() const
{
    return m_mode == DisplayMode::SinglePageContinuous || m_mode == DisplayMode::TwoUpContinuous;
}

int PageLayout::pagesPerRow() const
{
    return (m_mode == DisplayMode::TwoUp || m_mode == DisplayMode::TwoUpContinuous) ? 2 : 1;
}

int PageLayout::firstShownPage() const
{
    // Rounds down to the start of the row: two pages per row and shown page 5 give row 2, so page
    // 4.
    return isContinuous() ? 0 : rowOf(m_shownPage) * pagesPerRow();
}

int PageLayout::lastShownPage() const
{
    if (isContinuous())
        return pageCount() - 1;
    // The last row may be short: with 5 pages in twos, the row starting at 4 also ends at 4.
    // Without pages the result is -1.
    return std::min(pageCount() - 1, firstShownPage() + pagesPerRow() - 1);
}

bool PageLayout::isShown(int page) const
{
    return page >= firstShownPage() && page <= lastShownPage() && page < pageCount();
}

void PageLayout::relayout() const
{
    if (!m_dirty)
        return;
    m_dirty = false;
    const int n = pageCount();
    // One entry per page of the document, so page indices work directly; pages outside the shown
    // range keep a null rectangle.
    m_rects = QList<QRectF>(n);
    m_rowTops.clear();
    const int first = firstShownPage();
    const int last = lastShownPage();
    const int perRow = pagesPerRow();
    const double mh = m_margins.left() + m_margins.right();
    const double mv = m_margins.top() + m_margins.bottom();

    // First pass: row sizes and the widest row.
    struct Row {
        int first, count;
        double width, height;
    };
    QList<Row> rows;
    double contentWidth = 0, contentHeight = 0;
    for (int p = first; p <= last && p >= 0; p += perRow) {
        Row row{p, std::min(perRow, last - p + 1), 0, 0};
        for (int i = row.first; i < row.first + row.count; ++i) {
            const QSizeF s = m_pages[i].deviceBox.size() * m_scale;
            // Each page brings its own full margins, so two neighbours are separated by the right
            // margin of one plus the left margin of the other.
            row.width += s.width() + mh;
            row.height = std::max(row.height, s.height() + mv);
        }
        contentWidth = std::max(contentWidth, row.width);
        contentHeight += row.height;
        rows.append(row);
    }
    m_canvas = QSizeF(std::max(contentWidth, m_viewport.width()),
                      std::max(contentHeight, m_viewport.height()));

    // Second pass: place the rows, centred; whole pixels so tiles meet device pixels exactly.
    double y = isContinuous() ? 0 : std::max(0.0, (m_viewport.height() - contentHeight) / 2);
    for (const Row& row : rows) {
        // Tops are appended in ascending order, one per row; the binary searches in pagesIn() and
        // pageAt() rely on both.
        m_rowTops.append(y);
        double x = std::floor((m_canvas.width() - row.width) / 2);
        for (int i = row.first; i < row.first + row.count; ++i) {
            const QSizeF s = m_pages[i].deviceBox.size() * m_scale;
            // A page shorter than its row is centred in it: in a row 120 high with 20 of vertical
            // margins, a page 60 high starts 20 below the top margin.
            const double top = std::floor(y + m_margins.top() + (row.height - mv - s.height()) / 2);
            // Only the corner is rounded. The size and the running x stay fractional, so rounding
            // doesn't add up along the row.
            m_rects[i] = QRectF(QPointF(std::floor(x + m_margins.left()), top), s);
            x += s.width() + mh;
        }
        y += row.height;
    }
}

QSizeF PageLayout::canvasSize() const
{
    relayout();
    return m_canvas;
}

QRectF PageLayout::pageRect(int page) const
{
    relayout();
    return page >= 0 && page < m_rects.size() ? m_rects[page] : QRectF();
}

QList<int> PageLayout::pagesIn(const QRectF& area) const
{
    relayout();
    QList<int> out;
    if (m_rowTops.isEmpty())
        return out;
    const int perRow = pagesPerRow();
    // Rows are sorted by their top: start at the last row beginning above the area.
    const auto it = std::upper_bound(m_rowTops.begin(), m_rowTops.end(), area.top());
    // With tops 0, 100 and 200 and an area starting at 150, the search stops at index 2, so row 1
    // is first. An area above all rows starts at row 0.
    int row = std::max(0, static_cast<int>(it - m_rowTops.begin()) - 1);
    for (; row < m_rowTops.size() && m_rowTops[row] <= area.bottom(); ++row) {
        const int firstInRow = firstShownPage() + row * perRow;
        for (int p = firstInRow; p < firstInRow + perRow && p <= lastShownPage(); ++p)
            if (m_rects[p].intersects(area))
                out.append(p);
    }
    return out;
}

int PageLayout::pageAt(const QPointF& point, bool nearest) const
{
    relayout();
    // QRectF::intersects() is false for a rectangle without size, so the point is given a tiny
    // extent.
    const QList<int> hits = pagesIn(QRectF(point, QSizeF(1e-9, 1e-9)));
    for (int p : hits)
        if (m_rects[p].contains(point))
            return p;
    if (!nearest || pageCount() == 0)
        return -1;
    // The nearest row by its laid-out band, then the nearest page in it.
    const auto it = std::upper_bound(m_rowTops.begin(), m_rowTops.end(), point.y());
    const int row = std::max(0, static_cast<int>(it - m_rowTops.begin()) - 1);
    const int firstInRow = firstShownPage() + row * pagesPerRow();
    int best = -1;
    double bestDistance = 0;
    auto consider = [&](int p) {
        if (p < firstShownPage() || p > lastShownPage())
            return;
        const QRectF& r = m_rects[p];
        // Zero while the point lies within the page's horizontal extent, otherwise the gap to the
        // closer edge: 20 for x = 130 and a page from 10 to 110.
        const double dx = std::max({r.left() - point.x(), 0.0, point.x() - r.right()});
        const double dy = std::max({r.top() - point.y(), 0.0, point.y() - r.bottom()});
        const double d = dx * dx + dy * dy;
        // The strict comparison leaves a tie with the earlier page.
        if (best < 0 || d < bestDistance) {
            best = p;
            bestDistance = d;
        }
    };
    // The point's own row and its neighbours cover every case of rows of unequal height.
    for (int p = firstInRow - pagesPerRow(); p < firstInRow + 2 * pagesPerRow(); ++p)
        consider(p);
    return best;
}

QPointF PageLayout::pageToCanvas(int page, const QPointF& user) const
{
    // The index must be valid, as at() requires, and the page should be a shown one: a page not
    // shown has no position on the canvas to offset from.
    const PageGeometry& g = m_pages.at(page);
    const QPointF device = g.userToDevice.map(user);
    return pageRect(page).topLeft() + (device - g.deviceBox.topLeft()) * m_scale;
}

QPointF PageLayout::canvasToPage(int page, const QPointF& canvas) const
{
    const PageGeometry& g = m_pages.at(page);
    // Undoes pageToCanvas() step by step in reverse order; the scale must not be zero.
    const QPointF device = (canvas - pageRect(page).topLeft()) / m_scale + g.deviceBox.topLeft();
    return g.userToDevice.inverted().map(device);
}

double PageLayout::fitWidthScale() const
{
    // Rows are measured across the whole document, whichever row is shown.
    double widest = 0;
    const int perRow = pagesPerRow();
    for (int p = 0; p < pageCount(); p += perRow) {
        double w = 0;
        for (int i = p; i < std::min(pageCount(), p + perRow); ++i)
            w += m_pages[i].deviceBox.width();
        widest = std::max(widest, w);
    }
    // Margins don't grow with the scale, so they come off the viewport before dividing: 820 wide
    // with margins of 10 on each side and a widest page of 400 gives 2.
    const double margins = (m_margins.left() + m_margins.right()) * perRow;
    if (widest <= 0)
        return 1.0;
    // The lower limit keeps the scale positive when the margins take up the whole viewport.
    return std::max(0.01, (m_viewport.width() - margins) / widest);
}

double PageLayout::fitPageScale(int page) const
{
    if (page < 0 || page >= pageCount())
        return 1.0;
    // Fits the whole row that holds the page, so in the two-up modes its neighbour counts too.
    const int first = rowOf(page) * pagesPerRow();
    double w = 0, h = 0;
    for (int i = first; i < std::min(pageCount(), first + pagesPerRow()); ++i) {
        w += m_pages[i].deviceBox.width();
        h = std::max(h, m_pages[i].deviceBox.height());
    }
    if (w <= 0 || h <= 0)
        return 1.0;
    const double sx =
        (m_viewport.width() - (m_margins.left() + m_margins.right()) * pagesPerRow()) / w;
    const double sy = (m_viewport.height() - m_margins.top() - m_margins.bottom()) / h;
    // The tighter direction decides: 2.0 across and 1.5 down give 1.5.
    return std::max(0.01, std::min(sx, sy));
}

} // namespace parvel
