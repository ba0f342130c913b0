#pragma once

#include "document/DocStateView.h"

#include <QObject>
#include <QPointer>

namespace parvel {

class PageView;

// Lets a window's document state reach the page view that shows it, until the canvas with its
// tools takes the page view's place. Lives as long as the page view.
class PageViewBridge : public QObject, public DocStateView {
    Q_OBJECT
public:
    explicit PageViewBridge(PageView* view);

    QObject* viewObject() override { return this; }
    void setLayout(Layout layout) override;
    void applyLook(Look look) override;
    void clearTextSelection() override;
    void dismissActionPill() override {}
    void clearMarquee() override {}
    void setNeedsDisplay() override;
    void annotationsChanged(const pdf::Page& page) override;
    void showMatches(const QList<pdf::Selection>& matches, int current) override;
    void addMatches(const QList<pdf::Selection>& matches, qsizetype firstNew, int current) override;
    void flashRect(const pdf::Page& page, const QRectF& rect) override;
    std::optional<ZoomGeometry> zoomGeometry() const override;
    void setFixedScale(double scale) override;
    void centerHorizontally() override;
    void layoutDocumentView() override;
    void goToPage(const pdf::Page& page) override;
    std::optional<pdf::Destination> currentDestination() const override;
    void goToDestination(const pdf::Destination& destination) override;
    void setPageFreeze(const pdf::Page& page) override;
    pdf::Page pageFreeze() const override;

private:
    // Lays the pages out again when the document's page list changed since the view last did.
    void catchUp();

    QPointer<PageView> m_view;
};

} // namespace parvel
