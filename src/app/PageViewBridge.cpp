/*
 * Carries the document state's requests to a page view: layout, look, scrolling, search
 * highlights, zoom and frozen page. Callers name pages by pdf::Page while the view works by index,
 * so most page requests go through indexOfPage first, and a negative index drops the request. The
 * view is held by a QPointer that turns null once it is destroyed; after that the public calls do
 * nothing or answer with an empty value.
 */
#include "app/PageViewBridge.h"

#include "canvas/CanvasView.h"

#include <QScrollBar>

#include <algorithm>

namespace parvel {

// The view becomes the bridge's QObject parent and so deletes it; nobody else should own it.
PageViewBridge::PageViewBridge(PageView* view) : QObject(view), m_view(view) {}

void PageViewBridge::setLayout(Layout layout)
{
    if (!m_view)
        return;
    switch (layout) {
    case Layout::continuous: m_view->setDisplayMode(DisplayMode::SinglePageContinuous); break;
    case Layout::single: m_view->setDisplayMode(DisplayMode::SinglePage); break;
    case Layout::twoUp: m_view->setDisplayMode(DisplayMode::TwoUpContinuous); break;
    }
}

void PageViewBridge::applyLook(Look look)
{
    if (!m_view)
        return;
    // A canvas takes the look by its own method, and the return keeps the plain page look from
    // being set on top.
    if (auto* canvas = qobject_cast<CanvasView*>(m_view.data())) {
        canvas->applyLook(look);
        return;
    }
    switch (look) {
    case Look::normal: m_view->setPageLook(PageLook::Normal); break;
    case Look::sepia: m_view->setPageLook(PageLook::Sepia); break;
    case Look::night: m_view->setPageLook(PageLook::Night); break;
    }
}

void PageViewBridge::clearTextSelection()
{
    if (m_view)
        m_view->clearSelection();
}

void PageViewBridge::setNeedsDisplay()
{
    if (m_view)
        m_view->viewport()->update();
}

void PageViewBridge::annotationsChanged(const pdf::Page& page)
{
    if (!m_view)
        return;
    const int index = m_view->indexOfPage(page);
    if (index >= 0)
        m_view->annotationsChanged(index);
}

void PageViewBridge::showMatches(const QList<pdf::Selection>& matches, int current)
{
    if (!m_view)
        return;
    // Highlights are replaced before `current` is checked, so -1, or 3 with three matches, still
    // updates them and only skips the scrolling.
    m_view->setHighlightedSelections(matches, current);
    if (current < 0 || current >= matches.size())
        return;
    const QList<pdf::Page> pages = matches[current].pages();
    if (pages.isEmpty())
        return;
    // A match that runs over several pages is shown by its part on the first of them.
    const int index = m_view->indexOfPage(pages.first());
    if (index >= 0)
        m_view->goToRect(matches[current].bounds(pages.first()), index);
}

void PageViewBridge::addMatches(const QList<pdf::Selection>& matches, qsizetype firstNew, int)
{
    // Only the tail is handed on: with five matches and firstNew 3, those at 3 and 4 are added.
    // The current index is ignored, so nothing scrolls.
    if (m_view)
        m_view->addHighlightedSelections(matches.mid(firstNew));
}

void PageViewBridge::flashRect(const pdf::Page& page, const QRectF& rect)
{
    if (!m_view)
        return;
    const int index = m_view->indexOfPage(page);
    if (index >= 0) {
        m_view->goToRect(rect, index);
        m_view->flashRect(page, rect);
    }
}

std::optional<DocStateView::ZoomGeometry> PageViewBridge::zoomGeometry() const
{
    // The scale is a divisor below, so zero must be turned away here, as must a view without a
    // current page.
    if (!m_view || m_view->currentPageIndex() < 0 || m_view->scaleFactor() <= 0)
        return std::nullopt;
    // The page as shown, so that a page turned on its side fits by its shown width.
    const double pageWidth =
        m_view->pageViewRect(m_view->currentPageIndex()).width() / m_view->scaleFactor();
    // Dividing by the scale takes the zoom out of the page's width: 900 shown at scale 1.5 gives
    // 600.
    return ZoomGeometry{double(m_view->width()), pageWidth, m_view->minScaleFactor(),
                        m_view->maxScaleFactor()};
}

void PageViewBridge::setFixedScale(double scale)
{
    if (!m_view)
        return;
    m_view->setAutoScales(false);
    m_view->setScaleFactor(scale);
}

void PageViewBridge::centerHorizontally()
{
    if (!m_view)
        return;
    QScrollBar* bar = m_view->horizontalScrollBar();
    // The middle of the scroll range: 0 to 400 gives 200, and a page that fits, with range 0 to 0,
    // stays at 0.
    bar->setValue(std::max(0, (bar->maximum() + bar->minimum()) / 2));
}

void PageViewBridge::layoutDocumentView()
{
    if (m_view)
        m_view->layoutDocumentView();
}

void PageViewBridge::goToPage(const pdf::Page& page)
{
    if (!m_view)
        return;
    const int index = m_view->indexOfPage(page);
    if (index >= 0)
        m_view->goToPage(index);
}

std::optional<pdf::Destination> PageViewBridge::currentDestination() const
{
    if (!m_view)
        return std::nullopt;
    const PageDestination shown = m_view->currentDestination();
    const pdf::Page page = m_view->page(shown.pageIndex);
    if (!page || !shown.point)
        return std::nullopt;
    return pdf::Destination{page, *shown.point};
}

void PageViewBridge::goToDestination(const pdf::Destination& destination)
{
    if (!m_view || !destination.page)
        return;
    // A page swap asks to go back before it has the pages laid out again; placing the view by
    // the old layout would miss when the swapped page changed size.
    catchUp();
    // Looked up only after catchUp(), since a new layout can change the page's index.
    const int index = m_view->indexOfPage(destination.page);
    if (index >= 0)
        m_view->goToDestination(PageDestination{index, destination.point});
}

void PageViewBridge::setPageFreeze(const pdf::Page& page)
{
    if (m_view)
        m_view->setPageFreeze(page);
}

pdf::Page PageViewBridge::pageFreeze() const
{
    return m_view ? m_view->pageFreeze() : pdf::Page();
}

// Uses m_view unchecked, so the caller must have tested it. Comparing the page lists first spares
// a new layout when nothing changed.
void PageViewBridge::catchUp()
{
    const pdf::Document& document = m_view->document();
    if (document && document.pages() != m_view->pages())
        m_view->layoutDocumentView();
}

} // namespace parvel
