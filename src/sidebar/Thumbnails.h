#pragma once

#include "document/DocState.h"
#include "sidebar/PageDrag.h"
#include "sidebar/ThumbCache.h"
#include "sidebar/ThumbCell.h"

#include <QHash>

#include <optional>

class QSlider;

namespace parvel {

class ThumbnailList;

// The Pages tab of the document sidebar: a size slider over one thumbnail per page. A click goes
// to the page, a double-click zooms to it, a drag moves it or copies it into another window, and
// the context menu holds the page's own operations.
class Thumbnails : public QWidget {
    Q_OBJECT
public:
    explicit Thumbnails(DocState& state, QWidget* parent = nullptr);

    static constexpr double minimumSize = 90;
    static constexpr double maximumSize = 180;

    // The marks on a page: its annotations other than links, form widgets and pop-ups.
    static int marksCount(const pdf::Page& page);
    // Where pages of this window dropped on cell n go (an index before the move), or none when
    // the drop is refused: a page dropped on itself.
    static std::optional<int> moveTarget(const QList<int>& indices, int n);

    bool dropPages(const QList<PageDrag>& items, int n);
    void zoomToPage(int n);
    // Down (+1) or up (−1) one page, kept within the document.
    void step(int delta);

    DocState& state() { return m_state; }
    ThumbCache& thumbs() { return m_thumbs; }
    ThumbnailList* list() const { return m_list; }
    double thumbSize() const;

private:
    DocState& m_state;
    ThumbCache m_thumbs;
    ThumbnailList* m_list = nullptr;
    QSlider* m_slider = nullptr;
    // A page gone to before a long file's other pages were laid out here, centred once they are.
    bool m_centreOnArrival = false;
};

class ThumbnailList : public ThumbCellArea {
    Q_OBJECT
public:
    explicit ThumbnailList(Thumbnails& owner);
    int cellAt(const QPoint& point) const;
    QRect thumbRect(int n) const;
    void relayout() override;
    void centreOn(int n);
    pdf::Page page(int n);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    double cellHeight() const;
    int cellTop(int n) const;

    Thumbnails& m_owner;
    PageHandles m_pages;
    int m_pressed = -1;
    QPoint m_pressPoint;
};

} // namespace parvel
