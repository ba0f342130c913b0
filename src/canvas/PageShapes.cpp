#include "canvas/PageShapes.h"

#include "canvas/PageView.h"
#include "pdf/Annotation.h"
#include "platform/Failure.h"

namespace parvel {

QList<ShapeLook> readSmoothShapes(const pdf::Page& page, QList<int>* objects)
{
    QList<ShapeLook> shapes;
    if (!page)
        return shapes;
    try {
        for (const pdf::Annotation& a : pdf::annotations(page))
            if (std::optional<ShapeLook> look = SmoothShape::read(a)) {
                shapes.append(std::move(*look));
                if (objects)
                    objects->append(a.objectNumber());
            }
    } catch (const Failure&) {
        if (objects)
            objects->clear();
        return {}; // a page whose annotations can't be read shows none of these shapes
    }
    return shapes;
}

QTransform pageToViewTransform(const PageView& view, int pageIndex)
{
    // Three corners fix the affine map, rotation and the flip of y included.
    const QPointF o = view.convertPointFromPage(QPointF(0, 0), pageIndex);
    const QPointF x = view.convertPointFromPage(QPointF(1, 0), pageIndex);
    const QPointF y = view.convertPointFromPage(QPointF(0, 1), pageIndex);
    return QTransform(x.x() - o.x(), x.y() - o.y(), y.x() - o.x(), y.y() - o.y(), o.x(), o.y());
}

} // namespace parvel
