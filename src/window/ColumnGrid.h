#pragma once

#include <QLayout>
#include <QList>

namespace parvel {

// Items in as many columns as fit at their minimum width, in rows as tall as their tallest item.
// The columns share the room left, up to their maximum width (0 for none); columns held at
// their maximum stand in the middle of the room.
class ColumnGrid : public QLayout {
public:
    ColumnGrid(int minColumn, int maxColumn, int gap, QWidget* parent);
    ~ColumnGrid() override;

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override { return {m_minColumn, 0}; }
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The height the items take in `rect`'s width; places them when `place` is true.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> m_items;
    int m_minColumn;
    int m_maxColumn;
    int m_gap;
};

} // namespace parvel
