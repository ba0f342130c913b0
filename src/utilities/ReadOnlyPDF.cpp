#include "utilities/ReadOnlyPDF.h"

#include "pdf/Annotation.h"
#include "platform/Failure.h"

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
    const int index = std::min(pageCount() - 1, *page);
    if (index < 0 || index == currentPageIndex())
        return;
    goToPage(index);
}

const QList<ShapeLook>& ReadOnlyPDF::shapesOf(int pageIndex)
{
    const pdf::Page page = this->page(pageIndex);
    const quint64 change = document() ? document().changeCount() : 0;
    PageShapes& entry = m_shapes[pageIndex];
    if (entry.page == page && entry.change == change)
        return entry.shapes;
    entry = PageShapes{page, change, {}};
    if (!page)
        return entry.shapes;
    try {
        for (const pdf::Annotation& a : pdf::annotations(page))
            if (std::optional<ShapeLook> look = SmoothShape::read(a))
                entry.shapes.append(std::move(*look));
    } catch (const Failure&) {
        // A page whose annotations can't be read shows none of these shapes.
    }
    return entry.shapes;
}

void ReadOnlyPDF::drawPageOverlay(QPainter& painter, int pageIndex)
{
    const QList<ShapeLook>& shapes = shapesOf(pageIndex);
    if (shapes.isEmpty())
        return;
    // Three corners fix the affine map from page space, rotation and the flip of y included.
    const QPointF o = convertPointFromPage(QPointF(0, 0), pageIndex);
    const QPointF x = convertPointFromPage(QPointF(1, 0), pageIndex);
    const QPointF y = convertPointFromPage(QPointF(0, 1), pageIndex);
    painter.save();
    painter.setClipRect(pageViewRect(pageIndex));
    painter.setTransform(
        QTransform(x.x() - o.x(), x.y() - o.y(), y.x() - o.x(), y.y() - o.y(), o.x(), o.y()), true);
    for (const ShapeLook& look : shapes)
        SmoothShape::draw(painter, look);
    painter.restore();
}

} // namespace parvel
