#pragma once

#include "document/DocState.h"
#include "sidebar/PageDrag.h"
#include "sidebar/ThumbCache.h"
#include "sidebar/ThumbCell.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace parvel {

class PageGrid;

// The page organiser of a document window in Pages mode: a toolbar of page operations over a
// grid of every page's thumbnail. It keeps no copy of the document: it reads the pages, the
// selection and the revision from the window's DocState, and every change is one of its
// operations.
class PagesView : public QWidget {
    Q_OBJECT
public:
    PagesView(DocState& state, const QString& name, QWidget* parent = nullptr);

    static constexpr double minimumSize = 110;
    static constexpr double maximumSize = 300;

    // What a click on cell n leaves: the new selection and anchor. An anchor that no longer names
    // a page (pages were removed since) is dropped, so the selection only names pages.
    struct Click {
        QSet<int> selection;
        std::optional<int> anchor;
    };
    static Click click(const QSet<int>& selection, std::optional<int> anchor, int n, bool shift,
                       bool command, int pageCount);
    // Where Blank page and Insert a PDF… put new pages: after the last selected page, or at the
    // end.
    static int insertionIndex(const QSet<int>& selection, int pageCount);
    static QString counterText(int selected, int pageCount);
    // The split menu's ranges: every page alone is everyPages(1, …).
    static QList<DocState::PageRange> everyPages(int n, int pageCount);
    static QList<DocState::PageRange> beforeEachSelected(const QSet<int>& selection,
                                                         int pageCount);

    // The payload of a drag that starts on cell n.
    PageDrag dragPayload(int n, bool selected) const;
    // The image that follows the pointer.
    QPixmap dragPreview(int n, bool selected);
    void setDropTarget(bool entered, int n);
    std::optional<int> dropAt() const { return m_dropAt; }
    // Pages dropped on cell n; whether the drop was taken.
    bool dropPages(const QList<PageDrag>& items, int n);
    // PDFs and pictures dropped on the grid go at the end, each its own step, in a later turn of
    // the event loop.
    void dropFiles(const QStringList& paths);

    // Clicks, as the grid reports them.
    void clickCell(int n, Qt::KeyboardModifiers modifiers);
    void openCell(int n);
    void selectAll();
    double size() const { return m_size; }
    void setSize(double size);

    DocState& state() { return m_state; }
    ThumbCache& thumbs() { return m_thumbs; }
    PageGrid* grid() const { return m_grid; }
    std::optional<int> anchor() const { return m_anchor; }

    // Installs the maker of this view as the window's Pages-mode part.
    static void install();

private:
    void buildToolbar(QWidget* bar);
    void refresh();
    void insertPDF();

    DocState& m_state;
    QString m_name;
    double m_size = 170;
    std::optional<int> m_anchor;
    std::optional<int> m_dropAt;
    ThumbCache m_thumbs;
    PageGrid* m_grid = nullptr;
    QLabel* m_counter = nullptr;
    QSlider* m_slider = nullptr;
    QList<QToolButton*> m_selectionButtons;
    QAction* m_beforeEach = nullptr;
};

// The scrolled grid of page cells. Cells are painted, and their thumbnails asked for, only while
// they are in view, so a long document shows at once.
class PageGrid : public ThumbCellArea {
    Q_OBJECT
public:
    explicit PageGrid(PagesView& view);

    // The cell under a viewport point, or -1.
    int cellAt(const QPoint& point) const;
    // The rectangle of cell n's thumbnail frame, in viewport coordinates.
    QRect thumbRect(int n) const;
    int columns() const;
    void relayout() override;
    // The page handle of index n at the current revision (a null page past the end).
    pdf::Page page(int n);
    // Scrolls so that cell n is in view.
    void ensureVisible(int n);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Metrics {
        int columns = 1;
        double columnWidth = 0;
        double left = 0;
        double cellHeight = 0;
        double thumbHeight = 0;
    };
    Metrics metrics() const;
    QRect cellRect(int n) const;
    void startDrag(int n);

    // A cell's framed thumbnail, drawn for the image, size and state it shows.
    struct Picture {
        qint64 image = 0;
        QSize size;
        QRgb border = 0;
        QRgb background = 0;
        bool selected = false;
        QImage picture;
    };

    PagesView& m_view;
    PageHandles m_pages;
    QHash<int, Picture> m_pictures;
    Picture m_blank;
    int m_pressed = -1;
    QPoint m_pressPoint;
    bool m_pressOnSelected = false;
    std::optional<int> m_hoverCell;
};

} // namespace parvel
