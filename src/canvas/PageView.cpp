#include "canvas/PageView.h"

#include "canvas/CanvasServices.h"

#include "pdf/Selection.h"
#include "platform/Failure.h"
#include "textengine/TableCopy.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QThreadPool>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace parvel {

namespace {

constexpr int ContentsLayer = static_cast<int>(pdf::DisplayList::Layer::Contents);
constexpr int AnnotationsLayer = static_cast<int>(pdf::DisplayList::Layer::Annotations);
constexpr int KeptDisplayLists = 48;

// Views whose Select All waits for pages' text still being read.
QSet<const PageView*> g_selectAllWaiting;
constexpr double ZoomStep = 1.41421356237;
// A page picture larger than this (pixels) is rendered at a lower scale: at high zoom a whole
// page would otherwise take gigabytes.
constexpr double MaxSnapshotPixels = 4096.0 * 4096.0;

QRectF boundingRect(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d)
{
    const double x0 = std::min({a.x(), b.x(), c.x(), d.x()});
    const double x1 = std::max({a.x(), b.x(), c.x(), d.x()});
    const double y0 = std::min({a.y(), b.y(), c.y(), d.y()});
    const double y1 = std::max({a.y(), b.y(), c.y(), d.y()});
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// The paper colour of a page in a look, shown until its tiles arrive.
QColor paperColor(PageLook look)
{
    return lookedColor(Qt::white, look);
}

// How long the window's first paint waits for its pages' recordings to come from their workers.
constexpr int kFirstPaintPatienceMs = 30;

// Calls `exposed` once, when `window` is first put on screen: before its first paint, with every
// widget in it laid out.
class FirstExposeWatch : public QObject {
public:
    FirstExposeWatch(QWindow* window, QObject* owner, std::function<void()> exposed)
        : QObject(owner), m_window(window), m_exposed(std::move(exposed))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_window && m_window->isExposed() && m_exposed) {
            m_window->removeEventFilter(this);
            std::exchange(m_exposed, nullptr)();
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWindow> m_window;
    std::function<void()> m_exposed;
};

} // namespace

PageView::PageView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // paintEvent fills the background itself; a second fill of the whole view is wasted.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
    m_layout.setMargins(m_margins);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(250);
    connect(&m_settleTimer, &QTimer::timeout, this, &PageView::settleZoom);
    m_recordTimer.setSingleShot(true);
    m_recordTimer.setInterval(0);
    connect(&m_recordTimer, &QTimer::timeout, this, &PageView::recordAhead);
    m_flashTimer.setSingleShot(true);
    m_flashTimer.setInterval(flashMs);
    connect(&m_flashTimer, &QTimer::timeout, this, [this] {
        m_flash = {};
        m_flashTick.stop();
        viewport()->update();
    });
    m_flashTick.setInterval(16);
    connect(&m_flashTick, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    connect(&m_tiles, &TileCache::tileReady, this, [this](int page) {
        // Only the page whose tile arrived is drawn again (its shadow included), not the view.
        viewport()->update(pageViewRect(page).adjusted(-4, -4, 4, 4).toAlignedRect());
        if (m_tiles.isIdle() && isFullyRendered())
            shownRendered();
    });
}

PageView::~PageView()
{
    // Its workers' pages stop now: a hostile page being decoded doesn't hold the closing up.
    m_stop.stop();
    g_selectAllWaiting.remove(this);
    // A field editor left open would report its text while the view is half torn down (its
    // focus goes as the children are deleted): it is closed here, its text not kept.
    if (QWidget* editor = m_fieldEditor) {
        editor->disconnect(this);
        delete editor;
    }
}

// ---------------------------------------------------------------------------------------------
// Document and layout

void PageView::setDocument(const pdf::Document& document)
{
    commitField();
    m_document = document;
    m_shownOnce = false;
    m_tiles.clear();
    m_lists.clear();
    m_listOrder.clear();
    m_recordQueue.clear();
    m_handoffs.clear();
    m_texts.clear();
    m_textLoads.clear();
    m_forms.clear();
    m_links.clear();
    m_generations.clear();
    m_seenChange = m_document ? m_document.changeCount() : 0;
    m_selection = {};
    g_selectAllWaiting.remove(this);
    m_freeze = {};
    m_highlights.clear();
    m_flash = {};
    reloadPages();
    m_currentPage = -1;
    m_layout.setShownPage(0);
    if (m_autoScales)
        applyAutoScale();
    relayout();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    setCurrentPage(pageCount() > 0 ? 0 : -1);
    emit selectionChanged();
}

void PageView::reloadPages()
{
    // A document whose pages after the first are still being read shows its first page alone
    // until they come.
    m_provisional = m_document && m_document.pageTreePending();
    if (m_provisional) {
        m_pages = {m_document.page(0)};
        m_document.whenPageTreeRead(
            this,
            [this, shown = m_document] {
                if (m_provisional && m_document == shown)
                    layoutDocumentView();
            },
            false); // started once the first page is on screen
    } else {
        m_pages = m_document ? m_document.pages() : QList<pdf::Page>();
    }
    QList<PageGeometry> geometries;
    geometries.reserve(m_pages.size());
    for (const pdf::Page& p : std::as_const(m_pages))
        geometries.append(geometryOf(p));
    m_layout.setPages(std::move(geometries));
}

PageGeometry PageView::geometryOf(const pdf::Page& page) const
{
    PageGeometry g;
    g.userToDevice = page.userToDevice();
    const QRectF box = m_displayBox == DisplayBox::MediaBox ? page.mediaBox() : page.cropBox();
    g.deviceBox = g.userToDevice.mapRect(box);
    return g;
}

pdf::Page PageView::page(int index) const
{
    return index >= 0 && index < m_pages.size() ? m_pages[index] : pdf::Page();
}

int PageView::indexOfPage(const pdf::Page& page) const
{
    const int index = static_cast<int>(m_pages.indexOf(page));
    if (index < 0 && m_provisional && page)
        const_cast<PageView*>(this)->takeEveryPage();
    return index >= 0 ? index : static_cast<int>(m_pages.indexOf(page));
}

void PageView::takeEveryPage()
{
    if (!m_provisional)
        return;
    // Asked for a page past the first before the others came: the tree is read here and now.
    m_document.pageCount();
    layoutDocumentView();
}

void PageView::setDisplayMode(DisplayMode mode)
{
    if (mode == m_layout.mode())
        return;
    const int current = m_currentPage;
    m_layout.setMode(mode);
    m_layout.setShownPage(std::max(0, current));
    if (m_autoScales)
        applyAutoScale();
    relayout();
    if (current >= 0)
        goToPage(current);
    emit displayModeChanged();
}

void PageView::setDisplayBox(DisplayBox box)
{
    if (box == m_displayBox)
        return;
    m_displayBox = box;
    reloadPages();
    if (m_autoScales)
        applyAutoScale();
    relayout();
}

void PageView::setDisplaysPageBreaks(bool on)
{
    m_pageBreaks = on;
    m_layout.setMargins(on ? m_margins : QMarginsF());
    relayout();
}

void PageView::setPageBreakMargins(const QMarginsF& margins)
{
    m_margins = margins;
    setDisplaysPageBreaks(m_pageBreaks);
}

void PageView::enablePageShadows(bool on)
{
    m_shadows = on;
    viewport()->update();
}

void PageView::setBackgroundColor(const QColor& color)
{
    m_background = color;
    viewport()->update();
}

void PageView::layoutDocumentView()
{
    const QList<pdf::Page> before = m_pages;
    const QList<PageGeometry> oldGeometry = [&] {
        QList<PageGeometry> g;
        for (int i = 0; i < before.size(); ++i)
            g.append(m_layout.geometry(i));
        return g;
    }();
    reloadPages();
    if (m_freeze.page && !m_pages.contains(m_freeze.page))
        m_freeze = {};
    // A page keeps its drawings only while it is the same page object with the same geometry.
    for (int i = 0; i < std::max(before.size(), m_pages.size()); ++i) {
        const bool same = i < before.size() && i < m_pages.size() && before[i] == m_pages[i] &&
                          oldGeometry[i] == m_layout.geometry(i);
        if (!same) {
            forgetPage(i, true);
            // Another page, or moved: the old tiles can't stand in, nor can the old recordings.
            m_tiles.dropPage(i);
            m_lists.remove(i);
            m_listOrder.removeAll(i);
        }
    }
    if (m_currentPage >= pageCount())
        m_currentPage = pageCount() - 1;
    // An edit of the pages (a crop, a turn, pages added) keeps the zoom the person sees: fitting
    // a cropped page to the width would zoom far in. Only pages shown for the first time fit.
    if (m_autoScales && before.isEmpty())
        applyAutoScale();
    relayout();
    updateCurrentPage();
}

void PageView::relayout()
{
    m_layout.setViewportSize(viewport()->size());
    updateScrollBars();
    viewport()->update();
}

void PageView::updateScrollBars()
{
    const QSizeF canvas = m_layout.canvasSize();
    const QSize vp = viewport()->size();
    horizontalScrollBar()->setRange(
        0, std::max(0, static_cast<int>(std::ceil(canvas.width() - vp.width()))));
    verticalScrollBar()->setRange(
        0, std::max(0, static_cast<int>(std::ceil(canvas.height() - vp.height()))));
    horizontalScrollBar()->setPageStep(vp.width());
    verticalScrollBar()->setPageStep(vp.height());
}

QPointF PageView::scrollOffset() const
{
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()) + m_overscroll;
}

void PageView::setOverscroll(const QPointF& offset)
{
    if (offset == m_overscroll)
        return;
    m_overscroll = offset;
    viewport()->update();
    emit visibleAreaChanged();
}

void PageView::easeOverscrollBack(int ms)
{
    delete m_easeBack.data();
    if (m_overscroll.isNull())
        return;
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(m_overscroll);
    animation->setEndValue(QPointF());
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setOverscroll(value.toPointF()); });
    connect(animation, &QVariantAnimation::finished, this, [this] { setOverscroll({}); });
    m_easeBack = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QRectF PageView::visibleCanvasRect() const
{
    return QRectF(scrollOffset(), QSizeF(viewport()->size()));
}

void PageView::scrollCanvasTo(const QPointF& canvasTopLeft)
{
    horizontalScrollBar()->setValue(static_cast<int>(std::round(canvasTopLeft.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::round(canvasTopLeft.y())));
}

// ---------------------------------------------------------------------------------------------
// Scale

void PageView::setScaleFactor(double scale)
{
    m_autoScales = false;
    applyScale(scale, std::nullopt);
}

void PageView::zoomAroundPoint(double scale, const QPointF& viewPoint)
{
    m_autoScales = false;
    applyScale(scale, viewPoint);
}

void PageView::setMinScaleFactor(double scale)
{
    m_minScale = std::max(0.01, scale);
    m_maxScale = std::max(m_maxScale, m_minScale);
    if (m_scale < m_minScale)
        applyScale(m_minScale, std::nullopt);
}

void PageView::setMaxScaleFactor(double scale)
{
    m_maxScale = std::max(m_minScale, scale);
    if (m_scale > m_maxScale)
        applyScale(m_maxScale, std::nullopt);
}

void PageView::setAutoScales(bool on)
{
    m_autoScales = on;
    if (on)
        applyAutoScale();
}

double PageView::scaleFactorForSizeToFit() const
{
    const PageLayout* layout = &m_layout;
    PageLayout withPanel;
    if (m_lentWidth != 0) {
        withPanel = m_layout;
        withPanel.setViewportSize(QSizeF(std::max(1, viewport()->width() + m_lentWidth),
                                         viewport()->height()));
        layout = &withPanel;
    }
    return layout->isContinuous() ? layout->fitWidthScale()
                                  : layout->fitPageScale(std::max(0, m_currentPage));
}

void PageView::applyAutoScale()
{
    if (pageCount() == 0)
        return;
    m_layout.setViewportSize(viewport()->size());
    // Keep the top of what is shown in place while the width changes.
    applyScale(scaleFactorForSizeToFit(), QPointF(viewport()->width() / 2.0, 0));
    // The page fitted with a panel's width lent lies under that panel at its right, as it did
    // before the panel opened: its left edge stays in view instead of both edges being cut.
    if (m_lentWidth > 0) {
        const QRectF page = m_layout.pageRect(std::max(0, m_currentPage));
        const double room = viewport()->width() + m_lentWidth;
        if (!page.isEmpty())
            horizontalScrollBar()->setValue(static_cast<int>(
                std::round(page.left() - std::max(0.0, (room - page.width()) / 2.0))));
    }
}

void PageView::zoomIn()
{
    setScaleFactor(m_scale * ZoomStep);
}

void PageView::zoomOut()
{
    setScaleFactor(m_scale / ZoomStep);
}

void PageView::applyScale(double scale, std::optional<QPointF> anchor)
{
    if (!std::isfinite(scale))
        return;
    scale = std::clamp(scale, m_minScale, m_maxScale);
    if (std::abs(scale - m_scale) < 1e-9)
        return;
    const QPointF anchorView =
        anchor.value_or(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
    const int anchorPage = pageIndexForPoint(anchorView, true);
    const QPointF pagePoint =
        anchorPage >= 0 ? convertPointToPage(anchorView, anchorPage) : QPointF();

    m_scale = scale;
    m_layout.setScale(scale);
    m_layout.setViewportSize(viewport()->size());
    updateScrollBars();
    if (anchorPage >= 0) {
        m_lockCurrentPage = true;
        scrollCanvasTo(m_layout.pageToCanvas(anchorPage, pagePoint) - anchorView);
        m_lockCurrentPage = false;
    }
    // Tiles of the old scale stand in, stretched, until zooming pauses. Before the document was
    // first shown whole (a new window finding its size) there is nothing to stand in, and
    // waiting would only hold back the first page.
    if (m_shownOnce) {
        m_settleTimer.start();
    } else {
        m_settleTimer.stop();
        m_renderScale = m_scale;
    }
    viewport()->update();
    emit scaleChanged(m_scale);
    updateCurrentPage();
}

void PageView::settleZoom()
{
    m_renderScale = m_scale;
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Navigation

void PageView::setCurrentPage(int index)
{
    if (index == m_currentPage)
        return;
    m_currentPage = index;
    emit currentPageChanged(index);
}

void PageView::updateCurrentPage()
{
    if (m_lockCurrentPage || pageCount() == 0)
        return;
    const QRectF visible = visibleCanvasRect();
    int best = -1;
    double bestArea = -1;
    for (int p : m_layout.pagesIn(visible)) {
        const QRectF shown = m_layout.pageRect(p).intersected(visible);
        const double area = shown.width() * shown.height();
        if (area > bestArea + 0.5) {
            best = p;
            bestArea = area;
        }
    }
    if (best < 0)
        best = m_layout.pageAt(visible.center(), true);
    if (best >= 0)
        setCurrentPage(best);
}

PageDestination PageView::currentDestination() const
{
    if (m_currentPage < 0)
        return {};
    return PageDestination{m_currentPage, m_layout.canvasToPage(m_currentPage, scrollOffset())};
}

void PageView::goToPage(int index)
{
    if (index > 0)
        takeEveryPage();
    if (pageCount() == 0)
        return;
    index = std::clamp(index, 0, pageCount() - 1);
    if (!m_layout.isShown(index)) {
        m_layout.setShownPage(index);
        relayout();
    }
    const QRectF r = m_layout.pageRect(index);
    const double margin = m_pageBreaks ? m_margins.top() : 0;
    double x = scrollOffset().x();
    if (r.right() < x || r.left() > x + viewport()->width())
        x = r.left() - (m_pageBreaks ? m_margins.left() : 0);
    m_lockCurrentPage = true;
    scrollCanvasTo(QPointF(x, r.top() - margin));
    m_lockCurrentPage = false;
    setCurrentPage(index);
    viewport()->update();
}

void PageView::goToDestination(const PageDestination& destination)
{
    if (destination.pageIndex > 0)
        takeEveryPage();
    if (destination.pageIndex < 0 || destination.pageIndex >= pageCount())
        return;
    if (!destination.point) {
        goToPage(destination.pageIndex);
        return;
    }
    if (!m_layout.isShown(destination.pageIndex)) {
        m_layout.setShownPage(destination.pageIndex);
        relayout();
    }
    m_lockCurrentPage = true;
    scrollCanvasTo(m_layout.pageToCanvas(destination.pageIndex, *destination.point));
    m_lockCurrentPage = false;
    setCurrentPage(destination.pageIndex);
    viewport()->update();
}

void PageView::goToRect(const QRectF& rect, int pageIndex)
{
    if (pageIndex > 0)
        takeEveryPage();
    if (pageIndex < 0 || pageIndex >= pageCount())
        return;
    if (!m_layout.isShown(pageIndex)) {
        m_layout.setShownPage(pageIndex);
        relayout();
    }
    const QRectF target = convertRectFromPage(rect, pageIndex).translated(scrollOffset());
    const QRectF visible = visibleCanvasRect();
    QPointF topLeft = visible.topLeft();
    constexpr double Slack = 20;
    auto place = [&](double lo, double hi, double vlo, double vsize) {
        if (lo >= vlo && hi <= vlo + vsize)
            return vlo;
        if (hi - lo > vsize - 2 * Slack)
            return lo - Slack;
        return lo < vlo ? lo - Slack : hi - vsize + Slack;
    };
    topLeft.setX(place(target.left(), target.right(), visible.left(), visible.width()));
    topLeft.setY(place(target.top(), target.bottom(), visible.top(), visible.height()));
    m_lockCurrentPage = true;
    scrollCanvasTo(topLeft);
    m_lockCurrentPage = false;
    setCurrentPage(pageIndex);
    viewport()->update();
}

void PageView::goToSelection(const PageSelection& selection)
{
    if (selection.isEmpty())
        return;
    const int first = selection.parts().first().page;
    goToRect(selection.bounds(first), first);
}

void PageView::goToNextPage()
{
    goToPage(m_layout.isContinuous() ? m_currentPage + 1 : m_layout.lastShownPage() + 1);
}

void PageView::goToPreviousPage()
{
    goToPage(m_layout.isContinuous() ? m_currentPage - 1
                                     : m_layout.firstShownPage() - m_layout.pagesPerRow());
}

QList<int> PageView::visiblePages() const
{
    return m_layout.pagesIn(visibleCanvasRect());
}

// ---------------------------------------------------------------------------------------------
// Geometry

int PageView::pageIndexForPoint(const QPointF& viewPoint, bool nearest) const
{
    return m_layout.pageAt(viewPoint + scrollOffset(), nearest);
}

pdf::Page PageView::pageForPoint(const QPointF& viewPoint, bool nearest) const
{
    return page(pageIndexForPoint(viewPoint, nearest));
}

QPointF PageView::convertPointToPage(const QPointF& viewPoint, int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    return m_layout.canvasToPage(pageIndex, viewPoint + scrollOffset());
}

QPointF PageView::convertPointFromPage(const QPointF& pagePoint, int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    return m_layout.pageToCanvas(pageIndex, pagePoint) - scrollOffset();
}

QRectF PageView::convertRectToPage(const QRectF& r, int pageIndex) const
{
    return boundingRect(convertPointToPage(r.topLeft(), pageIndex),
                        convertPointToPage(r.topRight(), pageIndex),
                        convertPointToPage(r.bottomLeft(), pageIndex),
                        convertPointToPage(r.bottomRight(), pageIndex));
}

QRectF PageView::convertRectFromPage(const QRectF& r, int pageIndex) const
{
    return boundingRect(convertPointFromPage(r.topLeft(), pageIndex),
                        convertPointFromPage(r.topRight(), pageIndex),
                        convertPointFromPage(r.bottomLeft(), pageIndex),
                        convertPointFromPage(r.bottomRight(), pageIndex));
}

QRectF PageView::pageViewRect(int pageIndex) const
{
    const QRectF r = m_layout.pageRect(pageIndex);
    return r.isEmpty() ? r : r.translated(-scrollOffset());
}

// ---------------------------------------------------------------------------------------------
// Rendering

void PageView::setPageLook(PageLook look)
{
    if (look == m_look)
        return;
    m_look = look;
    viewport()->update();
}

void PageView::setSubtypesDrawnElsewhere(const QStringList& subtypes)
{
    if (subtypes == m_skipSubtypes)
        return;
    m_skipSubtypes = subtypes;
    for (int p = 0; p < pageCount(); ++p)
        if (m_lists.contains(p))
            forgetPage(p, false);
    viewport()->update();
}

QList<int> PageView::hiddenObjectsOn(const pdf::Page& page) const
{
    if (m_hidden.isNull() || !(m_hidden.page() == page))
        return {};
    return {m_hidden.objectNumber()};
}

void PageView::setHiddenAnnotation(const pdf::Annotation& annotation)
{
    if (annotation == m_hidden)
        return;
    const int before = m_hidden.isNull() ? -1 : indexOfPage(m_hidden.page());
    m_hidden = annotation;
    const int after = annotation.isNull() ? -1 : indexOfPage(annotation.page());
    if (before >= 0)
        forgetPage(before, false);
    if (after >= 0 && after != before)
        forgetPage(after, false);
    viewport()->update();
}

void PageView::annotationsChanged(int pageIndex)
{
    forgetPage(pageIndex, false);
    viewport()->update();
}

void PageView::pageChanged(int pageIndex)
{
    forgetPage(pageIndex, true);
    viewport()->update();
}

void PageView::forgetPage(int page, bool contentsToo)
{
    // A new generation redraws the layer. The old generation's tiles stay in the cache (until
    // they age out) to stand in while the new ones render, so a change doesn't flash the page.
    ++m_generations[page * 2 + AnnotationsLayer];
    m_forms.remove(page);
    m_links.remove(page);
    if (contentsToo) {
        ++m_generations[page * 2 + ContentsLayer];
        m_texts.remove(page);
        m_textLoads.remove(page);
    }
    auto it = m_lists.find(page);
    if (it != m_lists.end()) {
        // A recording under way reflects the page as it was: its answer is dropped.
        it->pending = 0;
        it->failure.clear();
        if (!it->annotations.isNull())
            it->previousAnnotations = std::exchange(it->annotations, {});
        if (contentsToo && !it->contents.isNull())
            it->previousContents = std::exchange(it->contents, {});
    }
}

const PageView::PageLists& PageView::listsFor(int page)
{
    auto it = m_lists.find(page);
    if (it == m_lists.end())
        it = m_lists.insert(page, PageLists{});
    // Recorded on a worker: a page whose content takes long to run (a hostile one runs until
    // its limits stop it) never holds the window's thread, which paints paper meanwhile.
    if (!it->recorded() && !it->pending)
        startRecording(page, *it);
    m_listOrder.removeAll(page);
    m_listOrder.append(page);
    // Pages still being recorded stay, so that their recordings have somewhere to land.
    for (qsizetype i = 0; m_listOrder.size() > KeptDisplayLists && i < m_listOrder.size();) {
        const int oldest = m_listOrder[i];
        if (oldest != page && !m_lists.value(oldest).pending) {
            m_lists.remove(oldest);
            m_listOrder.removeAt(i);
        } else {
            ++i;
        }
    }
    return *m_lists.find(page);
}

void PageView::recordCurrentPage()
{
    if (m_currentPage >= 0 && m_currentPage < pageCount())
        listsFor(m_currentPage);
}

struct PageView::RecordingHandoff {
    quint64 serial = 0;
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Recording> recording;
};

void PageView::startRecording(int page, PageLists& lists)
{
    const quint64 serial = ++m_recordSerial;
    lists.pending = serial;
    auto handoff = std::make_shared<RecordingHandoff>();
    handoff->serial = serial;
    m_handoffs.insert(page, handoff);
    const pdf::Page shown = m_pages[page];
    const bool contents = lists.contents.isNull();
    const pdf::DisplayList kept = lists.contents;
    const QStringList skip = m_skipSubtypes;
    const QList<int> hidden = hiddenObjectsOn(shown);
    QPointer<PageView> self(this);
    QThreadPool::globalInstance()->start([self, page, serial, shown, contents, kept, skip, hidden,
                                          stop = m_stop, handoff] {
        const pdf::PageWorkScope scope(stop);
        Recording r;
        try {
            r.contents = contents
                             ? pdf::DisplayList::record(shown, pdf::DisplayList::Layer::Contents)
                             : kept;
            r.annotations = pdf::DisplayList::record(
                shown, pdf::DisplayList::Layer::Annotations, skip, hidden);
        } catch (const Failure& e) {
            // The page shows why instead; a later change of the page tries again.
            r = Recording{};
            r.failure = e.message();
        }
        {
            const std::lock_guard lock(handoff->mutex);
            handoff->recording = r;
        }
        handoff->ready.notify_all();
        QMetaObject::invokeMethod(
            qApp,
            [self, page, serial, r = std::move(r)] {
                if (self)
                    self->recordingDone(page, serial, r);
            },
            Qt::QueuedConnection);
    });
}

void PageView::takeRecordings(int patienceMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    for (int p : m_layout.pagesIn(visibleCanvasRect())) {
        const std::shared_ptr<RecordingHandoff> handoff = m_handoffs.value(p);
        const auto it = m_lists.constFind(p);
        if (!handoff || it == m_lists.cend() || it->pending != handoff->serial)
            continue;
        std::optional<Recording> recording;
        {
            std::unique_lock lock(handoff->mutex);
            handoff->ready.wait_until(lock, until, [&] { return handoff->recording.has_value(); });
            recording = handoff->recording;
        }
        // Its answer, queued meanwhile, then finds the page recorded and does nothing.
        if (recording)
            recordingDone(p, handoff->serial, *recording);
    }
}

void PageView::recordingDone(int page, quint64 serial, const Recording& recording)
{
    if (const auto handoff = m_handoffs.constFind(page);
        handoff != m_handoffs.cend() && (*handoff)->serial == serial)
        m_handoffs.erase(handoff);
    auto it = m_lists.find(page);
    if (it == m_lists.end() || it->pending != serial)
        return;
    it->pending = 0;
    it->contents = recording.contents;
    it->annotations = recording.annotations;
    it->failure = recording.failure;
    if (!it->failure.isEmpty()) {
        it->contents = {};
        it->annotations = {};
    }
    it->previousContents = {};
    it->previousAnnotations = {};
    const bool visible = isVisible() && m_layout.pagesIn(visibleCanvasRect()).contains(page);
    // Read ahead of the pointer: selecting, copying and the cursor over the page use it.
    if (visible && it->failure.isEmpty())
        loadText(page);
    if (visible) {
        QList<TileJob> jobs;
        requestVisibleTiles(page, jobs);
        if (!jobs.isEmpty())
            m_tiles.request(std::move(jobs));
    }
    // A page ahead of the visible ones gets its tiles queued by the next paint.
    if (visible)
        viewport()->update(pageViewRect(page).adjusted(-4, -4, 4, 4).toAlignedRect());
    else
        viewport()->update();
    // A page that can only show why it failed has no tiles to wait for.
    if (!it->failure.isEmpty() && m_tiles.isIdle() && isFullyRendered())
        shownRendered();
}

void PageView::shownRendered()
{
    m_shownOnce = true;
    // A long file's other pages are read once its first is on screen: read beside it, the
    // reading held up its drawing.
    if (m_provisional)
        m_document.readPageTreeAside();
    emit tilesRendered();
}

void PageView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_background);
    if (pageCount() == 0)
        return;
    // Annotations changed by anyone without telling the view are redrawn all the same.
    const quint64 change = m_document.changeCount();
    if (change != m_seenChange) {
        m_seenChange = change;
        for (auto it = m_lists.cbegin(); it != m_lists.cend(); ++it)
            if (!it->annotations.isNull() || it->pending)
                forgetPage(it.key(), false);
    }
    const QRectF visible = visibleCanvasRect();
    QList<TileJob> jobs, later;
    for (int p : m_layout.pagesIn(visible))
        paintPage(painter, p, jobs, later);

    // Render ahead: a screenful below and half a screenful above, after what is visible.
    if (m_layout.isContinuous()) {
        const QRectF ahead = visible.adjusted(0, -visible.height() / 2, 0, visible.height());
        for (int p : m_layout.pagesIn(ahead)) {
            // Pages not yet recorded are recorded one per event-loop turn, not in this paint,
            // so that scrolling never waits for several recordings at once.
            const auto it = m_lists.constFind(p);
            if (it == m_lists.cend() || !it->recorded()) {
                if (!m_recordQueue.contains(p))
                    m_recordQueue.append(p);
                continue;
            }
            const PageLists& lists = *it;
            queueTiles(p, ContentsLayer, lists.contents, later);
            if (!lists.annotations.isEmpty())
                queueTiles(p, AnnotationsLayer, lists.annotations, later);
        }
    }
    m_tiles.request(jobs + later);
    if (!m_recordQueue.isEmpty())
        m_recordTimer.start();
}

// ---- search highlights

QColor PageView::matchColor()
{
    QColor c(255, 204, 0);
    c.setAlphaF(0.45f);
    return c;
}

QColor PageView::currentMatchColor()
{
    QColor c(255, 149, 0);
    c.setAlphaF(0.7f);
    return c;
}

void PageView::setHighlightedSelections(const QList<pdf::Selection>& selections, int current)
{
    m_highlights.clear();
    for (int i = 0; i < selections.size(); ++i) {
        for (const pdf::Page& page : selections[i].pages())
            m_highlights.append(Highlight{page, selections[i].lineRects(page), i == current});
    }
    // The current match is drawn last, over any match it overlaps.
    std::stable_partition(m_highlights.begin(), m_highlights.end(),
                          [](const Highlight& h) { return !h.current; });
    viewport()->update();
}

void PageView::addHighlightedSelections(const QList<pdf::Selection>& selections)
{
    // Before the current match, which stays on top of the ones it overlaps.
    qsizetype at = m_highlights.size();
    while (at > 0 && m_highlights[at - 1].current)
        --at;
    QList<Highlight> added;
    for (const pdf::Selection& selection : selections)
        for (const pdf::Page& page : selection.pages())
            added.append(Highlight{page, selection.lineRects(page), false});
    m_highlights.insert(at, added.size(), Highlight{});
    std::move(added.begin(), added.end(), m_highlights.begin() + at);
    viewport()->update();
}

void PageView::flashRect(const pdf::Page& page, const QRectF& rect)
{
    // Nothing to point at: the flash under way, if any, goes on.
    if (rect.isNull() || rect.isEmpty() || !page)
        return;
    m_flash = Flash{page, rect, {}};
    m_flash.started.start();
    m_flashTimer.start();
    m_flashTick.start();
    viewport()->update();
}

void PageView::paintHighlights(QPainter& painter, int page)
{
    const pdf::Page shown = m_pages[page];
    const bool flashing = m_flash.page && m_flash.page == shown;
    if (m_highlights.isEmpty() && !flashing)
        return;
    painter.save();
    painter.setClipRect(pageViewRect(page));
    for (const Highlight& h : std::as_const(m_highlights)) {
        if (h.page != shown)
            continue;
        const QColor color = h.current ? currentMatchColor() : matchColor();
        for (const QRectF& r : h.rects)
            painter.fillRect(convertRectFromPage(r, page), color);
    }
    // The flash shrinks onto its rectangle and fades out over 0.9 s.
    const double t = flashing ? m_flash.started.elapsed() / 900.0 : 1;
    if (t < 1) {
        const double k = 1 - t;
        const double grow = 3 + 8 * k;
        QColor orange(255, 149, 0);
        QColor fill = orange;
        fill.setAlphaF(float(0.3 * k));
        orange.setAlphaF(float(k));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(orange, 3));
        painter.setBrush(fill);
        painter.drawRoundedRect(
            convertRectFromPage(m_flash.rect, page).adjusted(-grow, -grow, grow, grow), 4, 4);
    }
    painter.restore();
}

void PageView::recordAhead()
{
    while (!m_recordQueue.isEmpty()) {
        const int page = m_recordQueue.takeFirst();
        if (page < 0 || page >= pageCount())
            continue;
        const auto it = m_lists.constFind(page);
        if (it != m_lists.cend() && (it->recorded() || it->pending))
            continue;
        listsFor(page); // the paint after it arrives queues the page's tiles
    }
}

void PageView::paintPage(QPainter& painter, int page, QList<TileJob>& jobs, QList<TileJob>&)
{
    const QRectF rect = pageViewRect(page);
    if (m_shadows) {
        // A soft shadow to the right and below, painted only outside the page. Its shades are
        // worked out against the background and painted opaque: translucent fills of tall strips
        // make the raster engine fan out to helper threads, which costs more than the fill.
        for (int i = 3; i >= 1; --i) {
            const double a = (28 - 6 * i) / 255.0;
            const QColor shade =
                QColor::fromRgbF(m_background.redF() * (1 - a), m_background.greenF() * (1 - a),
                                 m_background.blueF() * (1 - a));
            painter.fillRect(QRectF(rect.right(), rect.top() + 2, i, rect.height() + i - 1), shade);
            painter.fillRect(
                QRectF(rect.left() + 1 - i, rect.bottom(), rect.width() + 2 * i - 1, i + 1), shade);
            painter.fillRect(QRectF(rect.left() + 1 - i, rect.top() + 2, i - 1, rect.height() - 2),
                             shade);
        }
    }
    const QRectF visible = rect.intersected(QRectF(viewport()->rect()));
    const PageLists& lists = listsFor(page);
    if (!lists.contents.isNull()) {
        paintLayer(painter, page, ContentsLayer, lists.contents, rect, visible, &jobs);
    } else if (lists.failure.isEmpty()) {
        // Still being recorded: paper, and the tiles the page had before it changed.
        painter.fillRect(visible, paperColor(m_look));
        if (!lists.previousContents.isNull())
            paintLayer(painter, page, ContentsLayer, lists.previousContents, rect, visible,
                       nullptr);
    }
    if (!lists.annotations.isEmpty())
        paintLayer(painter, page, AnnotationsLayer, lists.annotations, rect, visible, &jobs);
    else if (lists.annotations.isNull() && !lists.previousAnnotations.isEmpty())
        paintLayer(painter, page, AnnotationsLayer, lists.previousAnnotations, rect, visible,
                   nullptr);
    const QString failure = !lists.failure.isEmpty() ? lists.failure : m_tiles.failure(page);
    if (!failure.isEmpty())
        paintFailure(painter, rect, failure);
    if (m_freeze.page && m_freeze.page == m_pages[page]) {
        // Over the tiles, which go on rendering underneath until the freeze ends.
        painter.save();
        painter.setClipRect(rect);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(convertRectFromPage(m_freeze.box, page), m_freeze.image);
        painter.restore();
    }
    paintHighlights(painter, page);
    paintSelection(painter, page);
    painter.save();
    drawPageOverlay(painter, page);
    painter.restore();
}

void PageView::paintFailure(QPainter& painter, const QRectF& rect, const QString& reason)
{
    painter.save();
    painter.setClipRect(rect);
    painter.fillRect(rect, paperColor(m_look));
    const QRectF box = rect.adjusted(rect.width() * 0.1, 0, -rect.width() * 0.1, 0);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(110, 110, 110));
    const QString title = tr("This page can't be shown.");
    const QRectF titleRect = painter.boundingRect(box, Qt::AlignHCenter | Qt::TextWordWrap, title);
    const double top = rect.center().y() - titleRect.height();
    painter.drawText(QRectF(box.left(), top, box.width(), titleRect.height()),
                     Qt::AlignHCenter | Qt::TextWordWrap, title);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRectF(box.left(), top + titleRect.height() + 4, box.width(), rect.bottom() - top),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, reason);
    painter.restore();
}

namespace {

struct TileSpot {
    int column, row;
    QRect pixels;  // in the scaled recording
    QRectF target; // in view space
};

// The tiles at pixel scale `ps` that cover `visible` (view space) of a page shown at `rect`.
QList<TileSpot> tilesCovering(const PageGeometry& g, double scale, double ps, const QRectF& rect,
                              const QRectF& visible)
{
    QList<TileSpot> out;
    if (visible.isEmpty())
        return out;
    const int T = TileCache::TileSize;
    const int ox = static_cast<int>(std::floor(g.deviceBox.left() * ps));
    const int oy = static_cast<int>(std::floor(g.deviceBox.top() * ps));
    const QRect page(ox, oy, static_cast<int>(std::ceil(g.deviceBox.width() * ps)),
                     static_cast<int>(std::ceil(g.deviceBox.height() * ps)));
    const double k = ps / scale; // pixels per view unit
    const double vx0 = (visible.left() - rect.left()) * k,
                 vx1 = (visible.right() - rect.left()) * k;
    const double vy0 = (visible.top() - rect.top()) * k, vy1 = (visible.bottom() - rect.top()) * k;
    const int c0 = std::max(0, static_cast<int>(std::floor(vx0 / T)));
    const int c1 = static_cast<int>(std::floor((std::min<double>(vx1, page.width()) - 1e-6) / T));
    const int r0 = std::max(0, static_cast<int>(std::floor(vy0 / T)));
    const int r1 = static_cast<int>(std::floor((std::min<double>(vy1, page.height()) - 1e-6) / T));
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const QRect px = QRect(ox + c * T, oy + r * T, T, T).intersected(page);
            if (px.isEmpty())
                continue;
            const QRectF target(rect.left() + (px.left() - ox) / k,
                                rect.top() + (px.top() - oy) / k, px.width() / k, px.height() / k);
            out.append(TileSpot{c, r, px, target});
        }
    return out;
}

} // namespace

void PageView::paintLayer(QPainter& painter, int page, int layer, const pdf::DisplayList& list,
                          const QRectF& rect, const QRectF& visible, QList<TileJob>* jobs)
{
    if (list.isNull())
        return;
    const double dpr = viewport()->devicePixelRatioF();
    const quint32 gen = generation(page, layer);
    const int look = static_cast<int>(m_look);
    const QList<int> cached = m_tiles.cachedScales(page, gen, layer, look);
    // Tiles drawn before the page's last change, to show until the new ones arrive.
    const QList<int> previous =
        gen > 0 ? m_tiles.cachedScales(page, gen - 1, layer, look) : QList<int>();
    // Render at the settled scale; a page with nothing cached renders at once.
    const double renderScale = cached.isEmpty() && previous.isEmpty() ? m_scale : m_renderScale;
    const int wanted = scaleKeyOf(renderScale * dpr);
    const PageGeometry& g = m_layout.geometry(page);

    auto draw = [&](quint32 generation, int scaleKey, bool queueMissing) {
        const double ps = scaleOfKey(scaleKey);
        bool complete = true;
        for (const TileSpot& spot : tilesCovering(g, m_scale, ps, rect, visible)) {
            const TileKey key{page, generation, layer, look, scaleKey, spot.column, spot.row};
            if (const QImage* image = m_tiles.find(key)) {
                painter.drawImage(spot.target, *image);
            } else {
                complete = false;
                if (queueMissing && jobs)
                    jobs->append(TileJob{key, list, spot.pixels});
            }
        }
        return complete;
    };

    // The closest other scale stands in (stretched) where the wanted tiles are still missing.
    int stand = -1;
    for (int s : cached)
        if (s != wanted && (stand < 0 || std::abs(s - wanted) < std::abs(stand - wanted)))
            stand = s;
    const bool sharp = scaleKeyOf(m_scale * dpr) == wanted;
    painter.save();
    painter.setClipRect(rect);
    bool ready = true;
    for (const TileSpot& spot : tilesCovering(g, m_scale, scaleOfKey(wanted), rect, visible))
        ready =
            ready && m_tiles.find(TileKey{page, gen, layer, look, wanted, spot.column, spot.row});
    if (ready) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !sharp);
        draw(gen, wanted, false);
        painter.restore();
        return;
    }
    // Paper, then whatever older tiles there are, until the wanted ones arrive.
    if (layer == ContentsLayer)
        painter.fillRect(visible, paperColor(m_look));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (stand >= 0) {
        draw(gen, stand, false);
    } else if (!previous.isEmpty()) {
        int old = previous.first();
        for (int s : previous)
            if (std::abs(s - wanted) < std::abs(old - wanted))
                old = s;
        draw(gen - 1, old, false);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !sharp);
    draw(gen, wanted, true);
    painter.restore();
}

void PageView::startVisibleTiles()
{
    if (pageCount() == 0 || !isVisible())
        return;
    // The tiles paintLayer() asks for first when none are there yet: the visible part of each
    // visible page, at the view's scale, once it is recorded (a page not yet recorded starts
    // recording here).
    QList<TileJob> jobs;
    for (int p : m_layout.pagesIn(visibleCanvasRect()))
        requestVisibleTiles(p, jobs);
    if (!jobs.isEmpty())
        m_tiles.request(std::move(jobs));
    // A recording's answer would come behind the window's first paint; taken here once its worker
    // is done (a moment, from a reading already open), its tiles are drawn while the rest of the
    // window paints. A page that takes longer (a hostile one) isn't waited for past that moment.
    takeRecordings(kFirstPaintPatienceMs);
}

void PageView::requestVisibleTiles(int p, QList<TileJob>& jobs)
{
    const double dpr = viewport()->devicePixelRatioF();
    const int scaleKey = scaleKeyOf(m_scale * dpr);
    {
        const PageLists& lists = listsFor(p);
        const QRectF rect = pageViewRect(p);
        const QRectF visible = rect.intersected(QRectF(viewport()->rect()));
        for (const int layer : {ContentsLayer, AnnotationsLayer}) {
            const pdf::DisplayList& list = layer == ContentsLayer ? lists.contents : lists.annotations;
            if (list.isNull() || (layer == AnnotationsLayer && list.isEmpty()))
                continue;
            const int look = static_cast<int>(m_look);
            for (const TileSpot& spot :
                 tilesCovering(m_layout.geometry(p), m_scale, scaleOfKey(scaleKey), rect, visible))
                jobs.append(TileJob{
                    TileKey{p, generation(p, layer), layer, look, scaleKey, spot.column, spot.row},
                    list, spot.pixels});
        }
    }
}

void PageView::queueTiles(int page, int layer, const pdf::DisplayList& list, QList<TileJob>& jobs)
{
    if (list.isNull())
        return;
    const double dpr = viewport()->devicePixelRatioF();
    const int scaleKey = scaleKeyOf(m_renderScale * dpr);
    const int look = static_cast<int>(m_look);
    const QRectF rect = pageViewRect(page);
    const QRectF ahead = rect.intersected(
        QRectF(0, -viewport()->height(), viewport()->width(), 3 * viewport()->height()));
    for (const TileSpot& spot :
         tilesCovering(m_layout.geometry(page), m_scale, scaleOfKey(scaleKey), rect, ahead))
        jobs.append(TileJob{
            TileKey{page, generation(page, layer), layer, look, scaleKey, spot.column, spot.row},
            list, spot.pixels, true});
}

QString PageView::pageFailure(int pageIndex) const
{
    const auto it = m_lists.constFind(pageIndex);
    if (it != m_lists.cend() && !it->failure.isEmpty())
        return it->failure;
    return m_tiles.failure(pageIndex);
}

bool PageView::isFullyRendered() const
{
    if (std::abs(m_renderScale - m_scale) > 1e-9 || !overlayReady())
        return false;
    const double dpr = viewport()->devicePixelRatioF();
    const int scaleKey = scaleKeyOf(m_scale * dpr);
    auto* self = const_cast<PageView*>(this);
    for (int p : visiblePages()) {
        const auto lists = m_lists.constFind(p);
        if (lists == m_lists.cend() || !lists->recorded())
            return false; // not recorded since the page last changed
        if (!lists->failure.isEmpty())
            continue; // its placeholder is all there is to show
        const QRectF rect = pageViewRect(p);
        const QRectF visible = rect.intersected(QRectF(viewport()->rect()));
        for (int layer : {ContentsLayer, AnnotationsLayer}) {
            if (layer == AnnotationsLayer && lists->annotations.isEmpty())
                continue;
            const int look = static_cast<int>(m_look);
            for (const TileSpot& spot :
                 tilesCovering(m_layout.geometry(p), m_scale, scaleOfKey(scaleKey), rect, visible))
                if (!self->m_tiles.find(TileKey{p, generation(p, layer), layer, look, scaleKey,
                                                spot.column, spot.row}))
                    return false;
        }
    }
    return true;
}

namespace {

// A picture of `pageRect` of a page as the tiles draw it, at `ps` pixels a point at most, from
// the page's recordings when they are given, else recorded here. Any thread.
QImage drawRegion(const pdf::Page& page, const QRectF& pageRect, double ps, PageLook look,
                  const QStringList& skip, const QList<int>& hidden,
                  pdf::DisplayList contents = {}, pdf::DisplayList annotations = {})
{
    if (page.isNull() || pageRect.isEmpty())
        return {};
    try {
        const QRectF device = page.userToDevice().mapRect(pageRect.normalized());
        const double pixels = device.width() * device.height() * ps * ps;
        if (pixels > MaxSnapshotPixels)
            ps *= std::sqrt(MaxSnapshotPixels / pixels);
        const QRect target = QRectF(device.topLeft() * ps, device.size() * ps).toAlignedRect();
        if (target.isEmpty())
            return {};
        // The same recordings and renderer as the tiles, so the picture matches them.
        if (contents.isNull())
            contents = pdf::DisplayList::record(page, pdf::DisplayList::Layer::Contents);
        QImage image = contents.render(ps, target);
        applyPageLook(image, look);
        if (annotations.isNull())
            annotations =
                pdf::DisplayList::record(page, pdf::DisplayList::Layer::Annotations, skip, hidden);
        if (!annotations.isEmpty()) {
            QImage marks = annotations.render(ps, target);
            applyPageLook(marks, look);
            QPainter painter(&image);
            painter.drawImage(0, 0, marks);
        }
        return image;
    } catch (const Failure&) {
        return {};
    }
}

} // namespace

QImage PageView::snapshotRegion(const pdf::Page& page, const QRectF& pageRect) const
{
    return drawRegion(page, pageRect, std::max(1.0, m_scale) * viewport()->devicePixelRatioF(),
                      m_look, m_skipSubtypes, hiddenObjectsOn(page));
}

void PageView::snapshotRegionLater(int pageIndex, const QRectF& pageRect,
                                   std::function<void(const QImage&)> done)
{
    const pdf::Page page = this->page(pageIndex);
    if (page.isNull() || pageRect.isEmpty())
        return;
    // The page's recordings when the view has them, as they are; else the worker records it.
    pdf::DisplayList contents, annotations;
    if (const auto it = m_lists.constFind(pageIndex);
        it != m_lists.constEnd() && !it->pending && it->failure.isEmpty()) {
        contents = it->contents;
        annotations = it->annotations;
    }
    QPointer<PageView> self(this);
    QThreadPool::globalInstance()->start(
        [self, page, pageRect, ps = std::max(1.0, m_scale) * viewport()->devicePixelRatioF(),
         look = m_look, skip = m_skipSubtypes, hidden = hiddenObjectsOn(page), contents,
         annotations, done = std::move(done), stop = m_stop] {
            const pdf::PageWorkScope scope(stop);
            QImage image = drawRegion(page, pageRect, ps, look, skip, hidden, contents, annotations);
            QMetaObject::invokeMethod(
                qApp,
                [self, done, image = std::move(image)] {
                    if (self && !image.isNull())
                        done(image);
                },
                Qt::QueuedConnection);
        });
}

void PageView::setPageFreeze(const pdf::Page& page)
{
    if (page.isNull()) {
        if (m_freeze.page) {
            m_freeze = {};
            viewport()->update();
        }
        return;
    }
    if (!m_document || m_document.indexOf(page) < 0)
        return;
    const QRectF box = m_displayBox == DisplayBox::MediaBox ? page.mediaBox() : page.cropBox();
    const quint64 serial = ++m_freezeSerial;
    m_freeze = Freeze{page, box, {}, serial};
    // Drawn on a worker: the page may take as long to decode as its limits allow.
    QPointer<PageView> self(this);
    QThreadPool::globalInstance()->start(
        [self, serial, page, box, ps = std::max(1.0, m_scale) * viewport()->devicePixelRatioF(),
         look = m_look, skip = m_skipSubtypes, hidden = hiddenObjectsOn(page), stop = m_stop] {
            const pdf::PageWorkScope scope(stop);
            QImage image = drawRegion(page, box, ps, look, skip, hidden);
            QMetaObject::invokeMethod(
                qApp,
                [self, serial, image = std::move(image)] {
                    if (!self || self->m_freeze.serial != serial)
                        return;
                    if (image.isNull()) {
                        self->m_freeze = {};
                        return;
                    }
                    self->m_freeze.image = image;
                    self->viewport()->update();
                },
                Qt::QueuedConnection);
        });
}

void PageView::paintSelection(QPainter& painter, int page)
{
    const QList<QRectF> rects = m_selection.lineRects(page);
    if (rects.isEmpty())
        return;
    QColor color = palette().color(QPalette::Active, QPalette::Highlight);
    color.setAlpha(90);
    for (const QRectF& r : rects)
        painter.fillRect(convertRectFromPage(r, page), color);
}

void PageView::drawPageOverlay(QPainter&, int) {}

void PageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_layout.setViewportSize(viewport()->size());
    if (m_autoScales)
        applyAutoScale();
    updateScrollBars();
    updateCurrentPage();
    emit visibleAreaChanged();
}

void PageView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (m_fieldEditor)
        commitField();
    updateCurrentPage();
    emit visibleAreaChanged();
}

// ---------------------------------------------------------------------------------------------
// Text selection

pdf::TextPage PageView::textPage(int pageIndex)
{
    auto it = m_texts.find(pageIndex);
    if (it != m_texts.end())
        return *it;
    loadText(pageIndex);
    return {};
}

void PageView::loadText(int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= pageCount() || m_texts.contains(pageIndex) ||
        m_textLoads.contains(pageIndex))
        return;
    // Read on a worker, as the page is drawn: a page whose content takes long to decode never
    // holds the window's thread, not even while the pointer only passes over it.
    const quint64 serial = ++m_textSerial;
    m_textLoads.insert(pageIndex, serial);
    const pdf::Page shown = m_pages[pageIndex];
    QPointer<PageView> self(this);
    // After the drawing: tiles and recordings go first.
    constexpr int textPriority = -1;
    QThreadPool::globalInstance()->start([self, pageIndex, serial, shown, stop = m_stop] {
        const pdf::PageWorkScope scope(stop);
        pdf::TextPage text;
        try {
            text = pdf::TextPage::load(shown);
        } catch (const Failure&) {
            // A page whose text can't be read just has none to select.
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, pageIndex, serial, text] {
                if (!self || self->m_textLoads.value(pageIndex) != serial)
                    return;
                self->m_textLoads.remove(pageIndex);
                self->m_texts.insert(pageIndex, text);
                emit self->textLoaded(pageIndex);
                if (self && g_selectAllWaiting.contains(self))
                    self->selectAll();
            },
            Qt::QueuedConnection);
    }, textPriority);
}

const pdf::PageForms& PageView::pageForms(int pageIndex)
{
    auto it = m_forms.find(pageIndex);
    if (it != m_forms.end())
        return *it;
    pdf::PageForms forms;
    try {
        forms = pdf::PageForms::read(page(pageIndex));
    } catch (const Failure&) {
        // Fields that can't be read can't be filled in either.
    }
    return *m_forms.insert(pageIndex, forms);
}

const QList<PageView::PageLink>& PageView::pageLinks(int pageIndex)
{
    auto it = m_links.find(pageIndex);
    if (it != m_links.end())
        return *it;
    QList<PageLink> links;
    try {
        for (const pdf::Annotation& a : pdf::annotations(page(pageIndex)))
            if (a.type() == pdf::AnnotationType::Link)
                links.append(PageLink{a.bounds(), a.linkTarget()});
    } catch (const Failure&) {
        // Links that can't be read aren't offered.
    }
    return *m_links.insert(pageIndex, links);
}

void PageView::setCurrentSelection(const PageSelection& selection)
{
    g_selectAllWaiting.remove(this);
    if (selection == m_selection)
        return;
    m_selection = selection;
    viewport()->update();
    emit selectionChanged();
    if (!m_press.dragging) // a drag offers its text once, when it ends
        offerPrimarySelection();
}

void PageView::offerPrimarySelection()
{
    // X11's selection: what is selected can be pasted with the middle button, no copy needed.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!m_selection.isEmpty() && clipboard->supportsSelection())
        clipboard->setText(m_selection.string(), QClipboard::Selection);
}

void PageView::clearSelection()
{
    setCurrentSelection({});
}

void PageView::selectAll()
{
    // Every page's text is needed: pages not read yet are read on workers, and the selection
    // is made once the last of them arrives (unless another selection is made meanwhile).
    bool ready = true;
    for (int p = 0; p < pageCount(); ++p) {
        if (!m_texts.contains(p)) {
            loadText(p);
            ready = false;
        }
    }
    if (!ready) {
        g_selectAllWaiting.insert(this);
        return;
    }
    QList<PageSelection::PagePart> parts;
    for (int p = 0; p < pageCount(); ++p) {
        const int n = static_cast<int>(textPage(p).chars().size());
        if (n > 0)
            parts.append(partOf(p, 0, n));
    }
    setCurrentSelection(PageSelection(parts));
}

void PageView::copy()
{
    copyText(m_selection);
}

void PageView::copyText(const PageSelection& selection)
{
    if (selection.isEmpty())
        return;
    pdf::Selection runs;
    for (const PageSelection::PagePart& part : selection.parts()) {
        // The view's own reading of the page, which the selection was made from: a large
        // selection is copied without reading its pages again on this thread.
        const auto read = m_texts.constFind(part.page);
        if (read != m_texts.cend() && !read->isNull())
            runs.add(pdf::Selection::fromRange(*read, part.from, part.to));
        else if (const pdf::Page p = page(part.page))
            runs.add(pdf::Selection::fromRange(p, part.from, part.to));
    }
    QMimeData* data = runs.isEmpty() ? new QMimeData : TableCopy::mimeData(runs);
    // Text that is no table is copied as the page view shows it selected.
    if (!data->hasFormat(QStringLiteral("text/tab-separated-values")))
        data->setText(selection.string());
    QGuiApplication::clipboard()->setMimeData(data);
}

int PageView::caretAt(int pageIndex, const QPointF& pt)
{
    const pdf::TextPage text = textPage(pageIndex);
    if (text.isNull() || text.lines().isEmpty())
        return 0;
    double top = -1e300, bottom = 1e300;
    for (const pdf::TextLine& line : text.lines()) {
        top = std::max(top, pdf::maxY(line.rect));
        bottom = std::min(bottom, pdf::minY(line.rect));
    }
    // Above all text is the start of the page and below all of it the end, so that a drag
    // into the next page takes the rest of this one.
    if (pt.y() > top)
        return 0;
    if (pt.y() < bottom)
        return static_cast<int>(text.chars().size());
    return text.caretAt(pt);
}

PageSelection::PagePart PageView::partOf(int page, int from, int to)
{
    const pdf::TextPage text = textPage(page);
    PageSelection::PagePart part;
    part.page = page;
    part.from = from;
    part.to = to;
    part.lineRects = text.lineRects(from, to);
    part.text = text.textOf(from, to);
    return part;
}

PageSelection PageView::selectionFrom(int startPage, const QPointF& start, int endPage,
                                      const QPointF& end)
{
    if (startPage < 0 || endPage < 0)
        return {};
    int a = caretAt(startPage, start), b = caretAt(endPage, end);
    if (endPage < startPage || (endPage == startPage && b < a)) {
        std::swap(startPage, endPage);
        std::swap(a, b);
    }
    QList<PageSelection::PagePart> parts;
    for (int p = startPage; p <= endPage; ++p) {
        const int from = p == startPage ? a : 0;
        const int to = p == endPage ? b : static_cast<int>(textPage(p).chars().size());
        if (to > from)
            parts.append(partOf(p, from, to));
    }
    return PageSelection(parts);
}

PageSelection PageView::wordAt(int pageIndex, const QPointF& point)
{
    const pdf::TextPage text = textPage(pageIndex);
    if (text.isNull())
        return {};
    int word = text.wordAt(point);
    if (word < 0) {
        // Beside the text: the word of the nearest character, if it belongs to one.
        const int c = text.charAt(point, true);
        for (int w = 0; c >= 0 && w < text.words().size(); ++w) {
            const pdf::TextWord& tw = text.words()[w];
            if (c >= tw.firstChar && c < tw.firstChar + tw.charCount)
                word = w;
        }
    }
    if (word < 0)
        return {};
    const pdf::TextWord& w = text.words()[word];
    return PageSelection({partOf(pageIndex, w.firstChar, w.firstChar + w.charCount)});
}

PageSelection PageView::lineAt(int pageIndex, const QPointF& point)
{
    const pdf::TextPage text = textPage(pageIndex);
    if (text.isNull())
        return {};
    int line = text.lineAt(point);
    if (line < 0) {
        const int c = text.charAt(point, true);
        line = c >= 0 ? text.chars()[c].line : -1;
    }
    if (line < 0)
        return {};
    const pdf::TextLine& l = text.lines()[line];
    return PageSelection({partOf(pageIndex, l.firstChar, l.firstChar + l.charCount)});
}

// ---------------------------------------------------------------------------------------------
// Forms and links

const pdf::PageForms::Field* PageView::fieldAt(int pageIndex, const QPointF& pagePoint)
{
    using Kind = pdf::PageForms::FieldKind;
    for (const auto& f : pageForms(pageIndex).fields)
        if (f.rect.contains(pagePoint) && !f.readOnly &&
            (f.kind == Kind::Text || f.kind == Kind::CheckBox || f.kind == Kind::RadioButton ||
             f.kind == Kind::Choice))
            return &f;
    return nullptr;
}

const PageView::PageLink* PageView::linkAt(int pageIndex, const QPointF& pagePoint)
{
    for (const auto& l : pageLinks(pageIndex))
        if (l.rect.contains(pagePoint))
            return &l;
    return nullptr;
}

void PageView::startFieldEditing(int pageIndex, const pdf::PageForms::Field& field)
{
    using Kind = pdf::PageForms::FieldKind;
    if (field.kind == Kind::CheckBox || field.kind == Kind::RadioButton) {
        emit fieldCheckToggled(pageIndex, field.object, !field.checked);
        return;
    }
    const QRect where = convertRectFromPage(field.rect, pageIndex).toAlignedRect();
    QWidget* editor = nullptr;
    if (field.kind == Kind::Choice) {
        auto* combo = new QComboBox(viewport());
        combo->addItems(field.options);
        combo->setCurrentIndex(static_cast<int>(field.options.indexOf(field.value)));
        connect(combo, &QComboBox::activated, this, [this] { commitField(); });
        editor = combo;
    } else if (field.multiline) {
        auto* text = new QPlainTextEdit(viewport());
        text->setPlainText(field.value);
        editor = text;
    } else {
        auto* line = new QLineEdit(viewport());
        line->setText(field.value);
        line->selectAll();
        connect(line, &QLineEdit::editingFinished, this, [this] { commitField(); });
        editor = line;
    }
    // The field is part of the page: it keeps the page's paper and ink in a dark appearance,
    // where the window's own colours would draw a black box on a white page.
    QPalette colors = editor->palette();
    const QColor paper = paperColor(m_look), ink = lookedColor(Qt::black, m_look);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colors.setColor(group, QPalette::Base, paper);
        colors.setColor(group, QPalette::Window, paper);
        colors.setColor(group, QPalette::Button, paper);
        colors.setColor(group, QPalette::Text, ink);
        colors.setColor(group, QPalette::WindowText, ink);
        colors.setColor(group, QPalette::ButtonText, ink);
    }
    editor->setPalette(colors);
    QFont font = editor->font();
    font.setPixelSize(std::clamp(static_cast<int>(where.height() * 0.6), 8, 72));
    editor->setFont(font);
    editor->setGeometry(where.adjusted(0, 0, 0, std::max(0, 22 - where.height())));
    m_fieldEditor = editor;
    m_fieldPage = pageIndex;
    m_fieldObject = field.object;
    editor->show();
    editor->setFocus(Qt::MouseFocusReason);
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        QTimer::singleShot(0, combo, [combo] { combo->showPopup(); });
}

void PageView::commitField()
{
    QWidget* editor = m_fieldEditor;
    if (!editor)
        return;
    m_fieldEditor = nullptr; // re-entered by editingFinished when the editor loses focus
    editor->hide();
    editor->deleteLater();
    const int pageIndex = m_fieldPage, object = m_fieldObject;
    const pdf::PageForms::Field* field = nullptr;
    for (const auto& f : pageForms(pageIndex).fields)
        if (f.object == object)
            field = &f;
    if (!field)
        return;
    // The field goes out of the forms cache with the signal's redraw; take what is needed first.
    const QString old = field->value;
    setFocus(Qt::OtherFocusReason);
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        if (combo->currentIndex() >= 0 && combo->currentText() != old)
            emit fieldOptionChosen(pageIndex, object, combo->currentText());
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
        if (text->toPlainText() != old)
            emit fieldTextEntered(pageIndex, object, text->toPlainText());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        if (line->text() != old)
            emit fieldTextEntered(pageIndex, object, line->text());
    }
}

void PageView::followLink(const pdf::LinkTarget& link)
{
    if (link.url.isEmpty()) {
        if (link.pageIndex >= 0)
            goToDestination(PageDestination{link.pageIndex, link.point});
        return;
    }
    const QUrl& url = link.url;
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto")) {
        openUrl(url);
        return;
    }
    // A phone number goes to the program that makes calls, and only when there is one.
    if (scheme == u"tel") {
        if (url.isValid() && CanvasServices::hasHandlerFor(url))
            openUrl(url);
        return;
    }
    // Anything else (files, programs, scripts, unknown schemes) is shown before it opens.
    const QString shown = url.toDisplayString();
    const bool confirmed =
        m_urlConfirmer ? m_urlConfirmer(url)
                       : QMessageBox::question(
                             this, tr("Open Link?"),
                             tr("This link opens “%1”. Do you want to open it?").arg(shown)) ==
                             QMessageBox::Yes;
    if (confirmed && url.isValid())
        openUrl(url);
}

bool PageView::openUrl(const QUrl& url)
{
    // QDesktopServices hands the URL to the desktop's opener as one argument, never to a shell.
    return m_urlOpener ? m_urlOpener(url) : QDesktopServices::openUrl(url);
}

// ---------------------------------------------------------------------------------------------
// Events

void PageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    commitField();
    const QPoint pos = event->position().toPoint();
    if (m_lastClick.isValid() && m_lastClick.elapsed() < QApplication::doubleClickInterval() &&
        (pos - m_lastClickPoint).manhattanLength() <= QApplication::startDragDistance())
        ++m_clickCount;
    else
        m_clickCount = 1;
    m_lastClick.start();
    m_lastClickPoint = pos;

    m_press = Press{};
    m_press.page = pageIndexForPoint(pos, true);
    m_press.viewPoint = pos;
    m_press.clicks = m_clickCount;
    if (m_press.page < 0)
        return;
    m_press.pagePoint = convertPointToPage(pos, m_press.page);
    const bool onPage = pageIndexForPoint(pos, false) == m_press.page;
    if (m_clickCount == 1 && onPage) {
        if (const auto* field = fieldAt(m_press.page, m_press.pagePoint)) {
            m_press.onLinkOrField = true;
            startFieldEditing(m_press.page, *field);
            return;
        }
        if (linkAt(m_press.page, m_press.pagePoint)) {
            m_press.onLinkOrField = true;
            return;
        }
    }
    if (m_clickCount == 1 && !(event->modifiers() & Qt::ShiftModifier))
        clearSelection();
    else if (m_clickCount == 2)
        setCurrentSelection(wordAt(m_press.page, m_press.pagePoint));
    else if (m_clickCount >= 3)
        setCurrentSelection(lineAt(m_press.page, m_press.pagePoint));
}

void PageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Counted with the presses, so that a third click selects a line.
    mousePressEvent(event);
}

void PageView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (event->buttons() & Qt::LeftButton) {
        if (m_press.page < 0 || m_press.onLinkOrField || m_press.clicks != 1)
            return;
        if (!m_press.dragging && (pos.toPoint() - m_press.viewPoint).manhattanLength() <
                                     QApplication::startDragDistance())
            return;
        m_press.dragging = true;
        const int endPage = pageIndexForPoint(pos, true);
        if (endPage >= 0)
            setCurrentSelection(selectionFrom(m_press.page, m_press.pagePoint, endPage,
                                              convertPointToPage(pos, endPage)));
        return;
    }
    // Hover: the cursor tells links and fields from text.
    const int p = pageIndexForPoint(pos, false);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (p >= 0) {
        const QPointF pt = convertPointToPage(pos, p);
        if (fieldAt(p, pt) || linkAt(p, pt)) {
            shape = Qt::PointingHandCursor;
        } else {
            for (const pdf::TextLine& line : textPage(p).lines())
                if (line.rect.contains(pt)) {
                    shape = Qt::IBeamCursor;
                    break;
                }
        }
    }
    viewport()->setCursor(shape);
}

void PageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const Press press = m_press;
    m_press = Press{};
    if (press.dragging)
        offerPrimarySelection();
    if (press.onLinkOrField && press.page >= 0 && !press.dragging) {
        if (const auto* link = linkAt(press.page, press.pagePoint)) {
            const pdf::LinkTarget target = link->target; // following it may reload the links
            followLink(target);
        }
    }
}

void PageView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        const QPoint pixels = event->pixelDelta();
        const double factor = !pixels.isNull() ? std::exp(pixels.y() * 0.01)
                                               : std::exp(event->angleDelta().y() / 120.0 * 0.1);
        if (event->angleDelta().y() != 0 || pixels.y() != 0)
            zoomAroundPoint(m_scale * factor, event->position());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

bool PageView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Show && !m_exposeWatched) {
        // The tiles the window's first paint wants are started as the window goes on screen, so
        // that they are drawn while the rest of the window paints, not after it.
        if (QWindow* window = this->window()->windowHandle(); window && !window->isExposed()) {
            m_exposeWatched = true;
            new FirstExposeWatch(window, this, [this] { startVisibleTiles(); });
        }
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            zoomAroundPoint(m_scale * (1 + gesture->value()), gesture->position());
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void PageView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::ZoomIn) ||
               (event->modifiers() & Qt::ControlModifier && event->key() == Qt::Key_Equal)) {
        zoomIn();
    } else if (event->matches(QKeySequence::ZoomOut)) {
        zoomOut();
    } else if (event->key() == Qt::Key_Home && !(event->modifiers() & ~Qt::KeypadModifier)) {
        goToPage(0);
    } else if (event->key() == Qt::Key_End && !(event->modifiers() & ~Qt::KeypadModifier)) {
        goToPage(pageCount() - 1);
    } else if (!m_layout.isContinuous() && event->key() == Qt::Key_PageDown &&
               verticalScrollBar()->value() == verticalScrollBar()->maximum()) {
        goToNextPage();
    } else if (!m_layout.isContinuous() && event->key() == Qt::Key_PageUp &&
               verticalScrollBar()->value() == 0) {
        goToPreviousPage();
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

QMenu* PageView::createContextMenu(const QPoint&)
{
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(tr("Copy"), this, &PageView::copy);
    copyAction->setEnabled(!m_selection.isEmpty());
    menu->addAction(tr("Select All"), this, &PageView::selectAll);
    menu->addSeparator();
    menu->addAction(tr("Zoom In"), this, &PageView::zoomIn)->setEnabled(canZoomIn());
    menu->addAction(tr("Zoom Out"), this, &PageView::zoomOut)->setEnabled(canZoomOut());
    menu->addAction(tr("Actual Size"), this, [this] { setScaleFactor(1.0); });
    QAction* autoSize =
        menu->addAction(tr("Automatically Resize"), this, [this](bool on) { setAutoScales(on); });
    autoSize->setCheckable(true);
    autoSize->setChecked(m_autoScales);
    return menu;
}

void PageView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(event->pos());
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace parvel
