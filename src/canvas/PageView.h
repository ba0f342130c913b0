#pragma once

#include "canvas/PageLayout.h"
#include "canvas/PageLook.h"
#include "canvas/PageSelection.h"
#include "canvas/TileCache.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "pdf/PageForms.h"
#include "pdf/PageWorkStop.h"
#include "pdf/Selection.h"
#include "pdf/TextPage.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace parvel {

// A place in the document: a page and, optionally, a point on it in page space.
struct PageDestination {
    int pageIndex = -1;
    std::optional<QPointF> point;

    bool operator==(const PageDestination&) const = default;
};

// The scrolling, zooming display of a document's pages on which the canvas is built. It lays the
// pages out, renders them in tiles on worker threads, converts between page space (PDF user
// space of one page, y up) and view space (the viewport's logical pixels), and gives the reader's
// own interactions: selecting text, following links, a context menu, and the editors in which a
// person fills in form fields. The view never writes the document: what is typed, picked or
// ticked in a field goes out through a signal to the owner, whose document operation makes the
// change (and its undo step) and then tells the view to redraw.
class PageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PageView(QWidget* parent = nullptr);
    ~PageView() override;

    // Document and layout.
    void setDocument(const pdf::Document& document);
    const pdf::Document& document() const { return m_document; }
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    // The pages as last laid out (the document's page list may have changed since).
    const QList<pdf::Page>& pages() const { return m_pages; }
    pdf::Page page(int index) const;
    int indexOfPage(const pdf::Page& page) const;

    DisplayMode displayMode() const { return m_layout.mode(); }
    void setDisplayMode(DisplayMode mode);
    DisplayBox displayBox() const { return m_displayBox; }
    void setDisplayBox(DisplayBox box);
    bool displaysPageBreaks() const { return m_pageBreaks; }
    void setDisplaysPageBreaks(bool on);
    QMarginsF pageBreakMargins() const { return m_margins; }
    void setPageBreakMargins(const QMarginsF& margins);
    bool pageShadowsEnabled() const { return m_shadows; }
    void enablePageShadows(bool on);
    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor& color);
    // Re-reads the pages' sizes and the page list after the document changed.
    void layoutDocumentView();

    // Scale.
    double scaleFactor() const { return m_scale; }
    void setScaleFactor(double scale);
    // Sets the scale keeping the page point under `viewPoint` where it is.
    void zoomAroundPoint(double scale, const QPointF& viewPoint);
    double minScaleFactor() const { return m_minScale; }
    double maxScaleFactor() const { return m_maxScale; }
    void setMinScaleFactor(double scale);
    void setMaxScaleFactor(double scale);
    bool autoScales() const { return m_autoScales; }
    void setAutoScales(bool on);
    double scaleFactorForSizeToFit() const;
    // Width the window lends to a side panel that comes and goes with the tool and the
    // selection. Fitting counts it as the view's own, so the panel opening or closing never
    // changes the zoom; it takes effect with the resize the panel causes.
    void setWidthLentToPanel(int width) { m_lentWidth = width; }
    int widthLentToPanel() const { return m_lentWidth; }
    bool canZoomIn() const { return m_scale < m_maxScale; }
    bool canZoomOut() const { return m_scale > m_minScale; }
    void zoomIn();
    void zoomOut();

    // How far the view is pulled past the scrollable range (view points; a Hand drag's rubber
    // band). Drawing and every conversion include it.
    QPointF overscroll() const { return m_overscroll; }
    void setOverscroll(const QPointF& offset);
    // Brings the overscroll back to none over `ms` milliseconds, easing out.
    void easeOverscrollBack(int ms = 250);
    bool easingBack() const { return m_easeBack != nullptr; }

    // Navigation.
    int currentPageIndex() const { return m_currentPage; }
    pdf::Page currentPage() const { return page(m_currentPage); }
    PageDestination currentDestination() const;
    void goToPage(int index);
    void goToDestination(const PageDestination& destination);
    // Scrolls as little as needed to show `rect` (page space) of the page.
    void goToRect(const QRectF& rect, int pageIndex);
    void goToSelection(const PageSelection& selection);
    void goToNextPage();
    void goToPreviousPage();
    QList<int> visiblePages() const;

    // Geometry.
    int pageIndexForPoint(const QPointF& viewPoint, bool nearest) const;
    pdf::Page pageForPoint(const QPointF& viewPoint, bool nearest) const;
    QPointF convertPointToPage(const QPointF& viewPoint, int pageIndex) const;
    QPointF convertPointFromPage(const QPointF& pagePoint, int pageIndex) const;
    QRectF convertRectToPage(const QRectF& viewRect, int pageIndex) const;
    QRectF convertRectFromPage(const QRectF& pageRect, int pageIndex) const;
    // The page's shown box in view space.
    QRectF pageViewRect(int pageIndex) const;

    // Rendering.
    PageLook pageLook() const { return m_look; }
    void setPageLook(PageLook look);
    // Annotation subtypes ("Square", "Circle", …) the view leaves out because its owner draws them.
    void setSubtypesDrawnElsewhere(const QStringList& subtypes);
    // Redraws the annotations of a page after they changed.
    void annotationsChanged(int pageIndex);
    // Leaves one annotation out of its page's drawing while its owner draws a picture of it
    // elsewhere (an annotation being dragged); the document is not touched. A null annotation
    // draws every annotation again.
    void setHiddenAnnotation(const pdf::Annotation& annotation);
    const pdf::Annotation& hiddenAnnotation() const { return m_hidden; }
    // Redraws a page whose contents changed.
    void pageChanged(int pageIndex);
    void setTileCacheBudget(qint64 bytes) { m_tiles.setBudget(bytes); }
    const TileCache& tileCache() const { return m_tiles; }
    // True when every visible tile is drawn sharp at the current scale.
    bool isFullyRendered() const;
    // Why a page shows a placeholder instead of its drawing (it couldn't be recorded, or its
    // tiles couldn't be drawn); empty while it draws, or isn't drawn yet.
    QString pageFailure(int pageIndex) const;
    // Whether a page's drawing is being recorded on a worker.
    bool isRecording(int pageIndex) const { return m_lists.value(pageIndex).pending != 0; }
    // Starts recording the current page's drawing now, while the window around the view is
    // still being built, so that its tiles can be drawn as soon as the view is on screen.
    void recordCurrentPage();
    // A picture of `pageRect` (page space) of a page of the document, drawn as the tiles are
    // (contents in the page look, then annotations) at the view's scale, at least 1, times the
    // device pixel ratio. Null when the rectangle is empty or the page can't be drawn.
    QImage snapshotRegion(const pdf::Page& page, const QRectF& pageRect) const;
    // The same of a page of the view, drawn on a worker from the page's recordings (the page's
    // content may take as long to decode as its limits allow): `done` gets the picture on this
    // thread, unless it can't be drawn or the view is gone by then.
    void snapshotRegionLater(int pageIndex, const QRectF& pageRect,
                             std::function<void(const QImage&)> done);

    // While a page is frozen the view draws a picture of its shown box, rendered once when the
    // freeze starts, over the page, so that a page just put in the document shows at once while
    // its tiles render. A later freeze replaces an earlier one; a null page ends the freeze. A
    // page that is not in the view's document is not frozen, and a freeze ends by itself when its
    // page leaves the document.
    // The picture is drawn on a worker: until it arrives the page shows what it has (paper, at
    // worst), and isFreezeDrawn() says whether it has.
    void setPageFreeze(const pdf::Page& page);
    pdf::Page pageFreeze() const { return m_freeze.page; }
    bool isFreezeDrawn() const { return !m_freeze.image.isNull(); }

    // Search matches, highlighted over their pages: every match in the match colour, the one at
    // `current` in the current-match colour. An empty list clears the highlights.
    void setHighlightedSelections(const QList<pdf::Selection>& selections, int current);
    // More matches, in the match colour, without redoing the ones shown.
    void addHighlightedSelections(const QList<pdf::Selection>& selections);
    int highlightCount() const { return int(m_highlights.size()); }
    // Draws `rect` (page space) of the page highlighted for a second; a newer flash replaces it
    // at once. An empty rectangle changes nothing.
    void flashRect(const pdf::Page& page, const QRectF& rect);
    static QColor matchColor();
    static QColor currentMatchColor();
    static constexpr int flashMs = 1000;

    // Text selection.
    const PageSelection& currentSelection() const { return m_selection; }
    void setCurrentSelection(const PageSelection& selection);
    void clearSelection();
    void selectAll();
    virtual void copy();
    // Puts selected text on the clipboard: as a table when its words line up in rows and
    // columns, else as plain text.
    void copyText(const PageSelection& selection);
    // Builds selections from page-space points (start and end may be on different pages).
    PageSelection selectionFrom(int startPage, const QPointF& start, int endPage,
                                const QPointF& end);
    PageSelection wordAt(int pageIndex, const QPointF& point);
    PageSelection lineAt(int pageIndex, const QPointF& point);
    // The view's reading of a page, dropped when the page changes. It is read on a worker the
    // first time it is asked for (and when the page is first drawn): until then, and for a page
    // whose text can't be read, the page has no text. textLoaded() announces it.
    pdf::TextPage textPage(int pageIndex);
    bool hasTextPage(int pageIndex) const { return m_texts.contains(pageIndex); }
    const pdf::PageForms& pageForms(int pageIndex);
    struct PageLink {
        QRectF rect; // page space
        pdf::LinkTarget target;
    };
    const QList<PageLink>& pageLinks(int pageIndex);

    // Forms and links.
    // Follows a link: in-document links move the view; web links open; others ask first.
    void followLink(const pdf::LinkTarget& link);
    // Replaces the opening of URLs (tests, embedding): returns whether the URL was opened.
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { m_urlOpener = std::move(opener); }
    // Replaces the question asked before opening a URL with an unusual scheme.
    void setUrlConfirmer(std::function<bool(const QUrl&)> confirmer)
    {
        m_urlConfirmer = std::move(confirmer);
    }

    // The context menu for a point of the viewport; subclasses add their own items.
    virtual QMenu* createContextMenu(const QPoint& viewPoint);

signals:
    void currentPageChanged(int index);
    void scaleChanged(double scale);
    void displayModeChanged();
    // The visible area moved (every scroll step and layout change).
    void visibleAreaChanged();
    void selectionChanged();
    // The person typed, picked or ticked a new value in a form field (the widget's object
    // number); the document has not changed yet.
    void fieldTextEntered(int pageIndex, int fieldObject, const QString& text);
    void fieldOptionChosen(int pageIndex, int fieldObject, const QString& option);
    void fieldCheckToggled(int pageIndex, int fieldObject, bool on);
    void tilesRendered();
    // A page's text was read (see textPage()).
    void textLoaded(int pageIndex);

protected:
    // Draws over a page after its tiles, annotations and selection; painter in view space.
    virtual void drawPageOverlay(QPainter& painter, int pageIndex);
    // Whether what drawPageOverlay() drew last is complete (isFullyRendered() waits for it).
    virtual bool overlayReady() const { return true; }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct PageLists {
        pdf::DisplayList contents;
        pdf::DisplayList annotations;
        // Why the page couldn't be recorded; it is then shown as a placeholder saying so, and
        // not tried again until the page changes.
        QString failure;
        // The recording under way on a worker (0 for none), and what the page showed before it
        // changed, whose older tiles stand in until the new recording's arrive.
        quint64 pending = 0;
        pdf::DisplayList previousContents;
        pdf::DisplayList previousAnnotations;
        bool recorded() const { return !annotations.isNull() || !failure.isEmpty(); }
    };
    struct Recording {
        pdf::DisplayList contents;
        pdf::DisplayList annotations;
        QString failure;
    };
    // A recording under way, as the worker leaves it (before its answer reaches this thread):
    // the window's first paint takes it from here when it is ready in time (takeRecordings).
    struct RecordingHandoff;

    void reloadPages();
    // Lays every page out now when only the first was shown while the others were read.
    void takeEveryPage();
    // The page shown is drawn sharp (or shows why it can't be).
    void shownRendered();
    // Takes the recordings of the visible pages that arrive within `patience` from their workers
    // directly, instead of after the events queued before their answers.
    void takeRecordings(int patienceMs);
    PageGeometry geometryOf(const pdf::Page& page) const;
    void relayout();
    void updateScrollBars();
    QPointF scrollOffset() const;
    QRectF visibleCanvasRect() const;
    void scrollCanvasTo(const QPointF& canvasTopLeft);
    void applyScale(double scale, std::optional<QPointF> anchor);
    void applyAutoScale();
    void updateCurrentPage();
    void setCurrentPage(int index);
    void settleZoom();
    void recordAhead();

    const PageLists& listsFor(int page);
    void startRecording(int page, PageLists& lists);
    void recordingDone(int page, quint64 serial, const Recording& recording);
    void requestVisibleTiles(int page, QList<TileJob>& jobs);
    void paintPage(QPainter& painter, int page, QList<TileJob>& jobs, QList<TileJob>& later);
    void paintLayer(QPainter& painter, int page, int layer, const pdf::DisplayList& list,
                    const QRectF& viewRect, const QRectF& visible, QList<TileJob>* jobs);
    void queueTiles(int page, int layer, const pdf::DisplayList& list, QList<TileJob>& jobs);
    void startVisibleTiles();
    void paintSelection(QPainter& painter, int page);
    void paintFailure(QPainter& painter, const QRectF& rect, const QString& reason);
    void paintHighlights(QPainter& painter, int page);
    quint32 generation(int page, int layer) const { return m_generations.value(page * 2 + layer); }
    void forgetPage(int page, bool contentsToo);

    void offerPrimarySelection();
    int caretAt(int pageIndex, const QPointF& point);
    PageSelection::PagePart partOf(int page, int from, int to);
    void commitField();
    void startFieldEditing(int pageIndex, const pdf::PageForms::Field& field);
    const pdf::PageForms::Field* fieldAt(int pageIndex, const QPointF& pagePoint);
    const PageLink* linkAt(int pageIndex, const QPointF& pagePoint);
    bool openUrl(const QUrl& url);

    pdf::Document m_document;
    QList<pdf::Page> m_pages;
    PageLayout m_layout;
    DisplayBox m_displayBox = DisplayBox::CropBox;
    bool m_pageBreaks = true;
    bool m_shadows = true;
    bool m_shownOnce = false; // the document was drawn whole at least once
    bool m_exposeWatched = false;
    QMarginsF m_margins{10, 10, 10, 10};
    QColor m_background{0x80, 0x80, 0x80};

    double m_scale = 1.0;
    double m_minScale = 0.1;
    double m_maxScale = 20.0;
    bool m_autoScales = false;
    int m_lentWidth = 0;
    int m_currentPage = -1;
    bool m_lockCurrentPage = false; // set while a go-to call places the view
    double m_renderScale = 1.0;     // the scale tiles are rendered at; trails zooming
    QTimer m_settleTimer;

    TileCache m_tiles;
    // Stops the recordings and text reads this view started when it goes.
    pdf::PageWorkStop m_stop;
    QHash<int, PageLists> m_lists;
    QList<int> m_listOrder;   // least recently used first
    QList<int> m_recordQueue; // pages to record ahead of scrolling
    quint64 m_recordSerial = 0;
    QTimer m_recordTimer;
    QHash<int, quint32> m_generations; // by page * 2 + layer
    quint64 m_seenChange = 0;          // the document's change count the drawings reflect
    PageLook m_look = PageLook::Normal;
    QStringList m_skipSubtypes;
    // Showing the first page alone while the document's other pages are read (reloadPages).
    bool m_provisional = false;
    // The recordings under way, by page.
    QHash<int, std::shared_ptr<RecordingHandoff>> m_handoffs;
    pdf::Annotation m_hidden;
    QList<int> hiddenObjectsOn(const pdf::Page& page) const;
    QPointF m_overscroll;
    QPointer<QObject> m_easeBack;
    struct Freeze {
        pdf::Page page;
        QRectF box; // page space
        QImage image; // null until drawn on a worker
        quint64 serial = 0;
    } m_freeze;
    quint64 m_freezeSerial = 0;
    struct Highlight {
        pdf::Page page;
        QList<QRectF> rects; // page space
        bool current = false;
    };
    QList<Highlight> m_highlights;
    struct Flash {
        pdf::Page page;
        QRectF rect; // page space
        QElapsedTimer started;
    } m_flash;
    QTimer m_flashTimer;
    QTimer m_flashTick; // redraws while the flash fades

    QHash<int, pdf::TextPage> m_texts;
    QHash<int, quint64> m_textLoads; // the readings under way, by page
    quint64 m_textSerial = 0;
    void loadText(int pageIndex);
    QHash<int, pdf::PageForms> m_forms;
    QHash<int, QList<PageLink>> m_links;
    PageSelection m_selection;
    struct Press {
        int page = -1;
        QPointF pagePoint;
        QPoint viewPoint;
        int clicks = 0;
        bool dragging = false;
        bool onLinkOrField = false;
    } m_press;
    QElapsedTimer m_lastClick;
    QPoint m_lastClickPoint;
    int m_clickCount = 0;

    QPointer<QWidget> m_fieldEditor;
    int m_fieldPage = -1;
    int m_fieldObject = 0;
    std::function<bool(const QUrl&)> m_urlOpener;
    std::function<bool(const QUrl&)> m_urlConfirmer;
};

} // namespace parvel
