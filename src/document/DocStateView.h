#pragma once

#include "document/ViewState.h"
#include "pdf/Outline.h"
#include "pdf/Page.h"
#include "pdf/Selection.h"

#include <QList>
#include <QRectF>

#include <optional>

class QObject;

namespace parvel {

// What the document state asks of its window's page view (the canvas implements it). The
// state holds the view weakly, through viewObject().
class DocStateView {
public:
    virtual ~DocStateView() = default;

    // The QObject whose lifetime is the view's.
    virtual QObject* viewObject() = 0;

    virtual void setLayout(Layout layout) = 0;
    virtual void applyLook(Look look) = 0;
    virtual void clearTextSelection() = 0;
    // Removes the context action pill, if one is shown.
    virtual void dismissActionPill() = 0;
    virtual void clearMarquee() = 0;
    // The view and its overlay redraw.
    virtual void setNeedsDisplay() = 0;
    virtual void annotationsChanged(const pdf::Page& page) = 0;

    // Search matches: all highlighted, `current` in the current-match colour, selected and
    // scrolled to. An empty list clears the highlights.
    virtual void showMatches(const QList<pdf::Selection>& matches, int current) = 0;
    // Matches from `firstNew` on joined a search's list while it runs: they are highlighted
    // too, and nothing scrolls. A view that can't add to its highlights shows the whole list.
    virtual void addMatches(const QList<pdf::Selection>& matches, qsizetype firstNew, int current)
    {
        (void)firstNew;
        showMatches(matches, current);
    }
    // Draws the rectangle (page space) highlighted over the page for a second.
    virtual void flashRect(const pdf::Page& page, const QRectF& rect) = 0;
    // The page list changed: lay the pages out again.
    virtual void layoutDocumentView() {}
    // Scrolls so that the page shows.
    virtual void goToPage(const pdf::Page& page) { (void)page; }

    // What fitting the page width needs: the view's width, the current page's width in the
    // shown box (page points) and the scale limits. None without a current page.
    struct ZoomGeometry {
        double viewWidth = 0;
        double pageWidth = 0;
        double minScale = 0;
        double maxScale = 0;
    };
    virtual std::optional<ZoomGeometry> zoomGeometry() const { return std::nullopt; }
    // Turns automatic scaling off and sets the scale.
    virtual void setFixedScale(double scale) { (void)scale; }
    // Centres the laid-out pages horizontally, keeping the vertical position.
    virtual void centerHorizontally() {}

    // The page and the point (page space) the view shows; none when it shows nothing.
    virtual std::optional<pdf::Destination> currentDestination() const { return std::nullopt; }
    virtual void goToDestination(const pdf::Destination& destination) { (void)destination; }
    // While a page is frozen the view draws a picture of it, rendered once at the view's scale,
    // over the page, so that a swapped-in page shows at once while the view renders it anew. A
    // null page ends the freeze and redraws the overlay. Views without a canvas ignore it.
    virtual void setPageFreeze(const pdf::Page& page) { (void)page; }
    virtual pdf::Page pageFreeze() const { return {}; }
    // Pictures of text blocks kept for dragging; stale once the page was rewritten.
    virtual void clearBlockSnapshots() {}
};

} // namespace parvel
