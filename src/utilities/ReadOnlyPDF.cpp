/*
 * Shows a document in a page view that draws shapes itself and keeps left clicks on form fields
 * from the base class. The constructor names the subtypes drawn elsewhere, and drawPageOverlay
 * paints them from a cache held per page index.
 */
#include "utilities/ReadOnlyPDF.h"

#include "canvas/PageShapes.h"

#include <QMouseEvent>
#include <QPainter>

namespace parvel {

ReadOnlyPDF::ReadOnlyPDF(const pdf::Document& document, QWidget* parent) : PageView(parent)
{
    setSubtypesDrawnElsewhere(SmoothShape::kinds());
    setDocument(document);
}

void ReadOnlyPDF::showPage(std::optional<int> page)
{
    if (!page)
        return;
    if (*page < 0 || *page == currentPageIndex())
        return;
    goToPage(*page); // held to the pages there are
}

// The returned reference points into m_shapes, so use it before asking for another page: adding an
// entry may move the others.
const QList<ShapeLook>& ReadOnlyPDF::shapesOf(int pageIndex)
{
    const pdf::Page page = this->page(pageIndex);
    const quint64 change = document() ? document().changeCount() : 0;
    PageShapes& entry = m_shapes[pageIndex];
    // Both must match: the index may have come to hold another page, or the document may have
    // changed under the same page.
    if (entry.page == page && entry.change == change)
        return entry.shapes;
    entry = PageShapes{page, change, readSmoothShapes(page)};
    return entry.shapes;
}

void ReadOnlyPDF::mousePressEvent(QMouseEvent* event)
{
    const QPointF point = event->position();
    const int index = pageIndexForPoint(point, false);
    if (index >= 0 && event->button() == Qt::LeftButton) {
        const QPointF onPage = convertPointToPage(point, index);
        for (const pdf::PageForms::Field& field : pageForms(index).fields)
            if (field.rect.contains(onPage)) {
                event->accept();
                return;
            }
    }
    PageView::mousePressEvent(event);
}

void ReadOnlyPDF::drawPageOverlay(QPainter& painter, int pageIndex)
{
    const QList<ShapeLook>& shapes = shapesOf(pageIndex);
    if (shapes.isEmpty())
        return;
    painter.save();
    // The clip is in view coordinates, so it is set before the transform that switches the painter
    // to page coordinates.
    painter.setClipRect(pageViewRect(pageIndex));
    painter.setTransform(pageToViewTransform(*this, pageIndex), true);
    for (const ShapeLook& look : shapes)
        SmoothShape::draw(painter, look);
    painter.restore();
}

} // namespace parvel
