#pragma once

#include "canvas/PageView.h"
#include "canvas/SmoothShape.h"

#include <QHash>

#include <optional>

namespace parvel {

// A page view that only shows a document: nothing in it acts on the pages, and shapes are drawn
// the canvas's way (SmoothShape), so that a second PDF looks as it would in its own window.
class ReadOnlyPDF : public PageView {
    Q_OBJECT
public:
    explicit ReadOnlyPDF(const pdf::Document& document, QWidget* parent = nullptr);

    // Shows the page at `page`, or the last page when the document has fewer; none leaves the
    // view where it is, and so does the page already shown.
    void showPage(std::optional<int> page);

protected:
    void drawPageOverlay(QPainter& painter, int pageIndex) override;
    // A click on a form field opens no editor: what was typed there would go nowhere.
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct PageShapes {
        pdf::Page page;
        quint64 change = 0;
        QList<ShapeLook> shapes;
    };
    const QList<ShapeLook>& shapesOf(int pageIndex);

    QHash<int, PageShapes> m_shapes;
};

} // namespace parvel
