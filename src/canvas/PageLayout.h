#pragma once

#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

namespace parvel {

// How pages are arranged. The values match the raw values other parts of the program store.
enum class DisplayMode {
    SinglePage = 0,
    SinglePageContinuous = 1,
    TwoUp = 2,
    TwoUpContinuous = 3,
};

// Which page box is shown.
enum class DisplayBox { MediaBox, CropBox };

// What the layout needs of one page, independent of the scale.
struct PageGeometry {
    QTransform userToDevice; // PDF user space to device space (points, y down)
    QRectF deviceBox;        // the shown box in device space

    bool operator==(const PageGeometry&) const = default;
};

// Places pages in rows on a canvas, in logical pixels. Widget-free so it can be tested headless.
// The canvas is at least as large as the viewport; the pages are centred on it horizontally (and
// vertically when only one row is shown).
class PageLayout {
public:
    void setPages(QList<PageGeometry> pages);
    void setMode(DisplayMode mode);
    void setMargins(const QMarginsF& margins); // around each page, in logical pixels
    void setScale(double scale);
    void setViewportSize(const QSizeF& size);
    // The row shown by the non-continuous modes, given as a page in it.
    void setShownPage(int index);

    int pageCount() const { return static_cast<int>(m_pages.size()); }
    DisplayMode mode() const { return m_mode; }
    double scale() const { return m_scale; }
    bool isContinuous() const;
    int pagesPerRow() const;
    int rowOf(int page) const { return page / pagesPerRow(); }
    // The first and last page of the row shown in a non-continuous mode (all pages otherwise).
    int firstShownPage() const;
    int lastShownPage() const;
    bool isShown(int page) const;

    QSizeF canvasSize() const;
    // The page's shown box on the canvas; empty for a page not shown.
    QRectF pageRect(int page) const;
    // The pages whose boxes meet `area` (canvas coordinates), in order.
    QList<int> pagesIn(const QRectF& area) const;
    // The page under `point`, or -1. With `nearest`, the closest shown page instead of -1.
    int pageAt(const QPointF& point, bool nearest) const;

    QPointF pageToCanvas(int page, const QPointF& user) const;
    QPointF canvasToPage(int page, const QPointF& canvas) const;

    // Scales at which the widest shown page fills the viewport's width, or the whole page of
    // `page` fits in the viewport.
    double fitWidthScale() const;
    double fitPageScale(int page) const;

    const PageGeometry& geometry(int page) const { return m_pages.at(page); }

private:
    void relayout() const;

    QList<PageGeometry> m_pages;
    DisplayMode m_mode = DisplayMode::SinglePageContinuous;
    QMarginsF m_margins;
    double m_scale = 1.0;
    QSizeF m_viewport;
    int m_shownPage = 0;

    // Derived, rebuilt lazily.
    mutable bool m_dirty = true;
    mutable QList<QRectF> m_rects;
    mutable QList<double> m_rowTops; // canvas y of each laid-out row's top (margin included)
    mutable QSizeF m_canvas;
};

} // namespace parvel
