/*
 * Lays items out in a centred grid of equal columns. One routine, arrange(), serves both measuring
 * and placing: heightForWidth() runs it without touching the items, setGeometry() runs it to move
 * them, so the reported height matches the layout.
 */
#include "window/ColumnGrid.h"

#include <algorithm>

namespace parvel {

ColumnGrid::ColumnGrid(int minColumn, int maxColumn, int gap, QWidget* parent)
    : QLayout(parent), m_minColumn(minColumn), m_maxColumn(maxColumn), m_gap(gap)
{
    setContentsMargins(0, 0, 0, 0);
}

ColumnGrid::~ColumnGrid()
{
    // The layout owns its items. takeAt() returns null once the list is empty, which ends the
    // loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QLayoutItem* ColumnGrid::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize ColumnGrid::sizeHint() const
{
    const int width = m_minColumn * 2 + m_gap;
    return {width, heightForWidth(width)};
}

void ColumnGrid::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int ColumnGrid::arrange(const QRect& rect, bool place) const
{
    // One gap is added to the width because n columns need n - 1 gaps. With a minimum of 100, a
    // gap of 10 and a width of 340, (340 + 10) / 110 gives 3 columns of (340 - 20) / 3 = 106.
    const int columns = std::max(1, (rect.width() + m_gap) / (m_minColumn + m_gap));
    int column = std::max(1, (rect.width() - (columns - 1) * m_gap) / columns);
    if (m_maxColumn > 0)
        column = std::min(column, m_maxColumn);
    const int used = columns * column + (columns - 1) * m_gap;
    const int left = rect.x() + std::max(0, (rect.width() - used) / 2);
    int y = rect.y();
    for (qsizetype first = 0; first < m_items.size(); first += columns) {
        int rowHeight = 0;
        const qsizetype end = std::min<qsizetype>(first + columns, m_items.size());
        for (qsizetype i = first; i < end; ++i)
            rowHeight = std::max(rowHeight, m_items[i]->sizeHint().height());
        for (qsizetype i = first; place && i < end; ++i)
            m_items[i]->setGeometry(
                QRect(left + int(i - first) * (column + m_gap), y, column, rowHeight));
        y += rowHeight + m_gap;
    }
    // Every row added a gap below itself, so the last one is taken off again.
    return m_items.isEmpty() ? 0 : y - m_gap - rect.y();
}

} // namespace parvel
