/*
 * Fits the page's width to the view within its zoom limits, and tells whether anything counts as
 * selected.
 */
#include "document/DocState.h"

#include <QTimer>

#include <algorithm>

namespace parvel {

void DocState::zoomToFit()
{
    DocStateView* v = view();
    if (!v)
        return;
    const std::optional<DocStateView::ZoomGeometry> g = v->zoomGeometry();
    if (!g)
        return;
    // A view 840 wide and a page 400 wide give 800 / 400 = 2.0; the floor of 1 keeps a zero page
    // width from dividing by zero.
    double scale = (g->viewWidth - 40) / std::max(1.0, g->pageWidth);
    if (scale <= g->minScale)
        scale = g->minScale;
    if (scale > g->maxScale)
        scale = g->maxScale;
    v->setFixedScale(scale);
    // The scroll range follows the new scale only once the view has laid itself out again.
    QPointer<QObject> alive = v->viewObject();
    QTimer::singleShot(0, alive, [alive, v] {
        if (alive)
            v->centerHorizontally();
    });
}

bool DocState::hasSelection() const
{
    // Any other mark counts as a selection by itself, even with nothing picked.
    if (m_mark != Mark::select && m_mark != Mark::hand)
        return true;
    if (m_selected)
        return true;
    if (!m_selectedBlocks.isEmpty())
        return true;
    return m_selectedImage.has_value();
}

} // namespace parvel
