#include "app/PageViewBridge.h"

#include "canvas/PageView.h"

namespace parvel {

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
    // Highlighting every match belongs to the canvas; the page view scrolls to the current one.
    if (!m_view || current < 0 || current >= matches.size())
        return;
    const QList<pdf::Page> pages = matches[current].pages();
    if (pages.isEmpty())
        return;
    const int index = m_view->indexOfPage(pages.first());
    if (index >= 0)
        m_view->goToRect(matches[current].bounds(pages.first()), index);
}

void PageViewBridge::flashRect(const pdf::Page& page, const QRectF& rect)
{
    if (!m_view)
        return;
    const int index = m_view->indexOfPage(page);
    if (index >= 0)
        m_view->goToRect(rect, index);
}

} // namespace parvel
