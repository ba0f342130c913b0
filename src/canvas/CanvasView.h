#pragma once

#include "canvas/MarkGestures.h"
#include "canvas/PageView.h"
#include "canvas/SmoothShape.h"
#include "document/Mark.h"
#include "document/ViewState.h"

#include <QHash>
#include <QPointer>
#include <QRegion>
#include <QTransform>

#include <memory>
#include <optional>

namespace parvel {

class DocState;

// The page view of a document window on which the tools act. Pointer gestures of the drawing
// tools go to a gesture engine chosen by the current tool; the engine's preview is painted in
// the overlay, last in every paint, and what it hands back at the release is added through one
// document-state operation (one undo step). The view itself never writes the document.
//
// Rectangles, ellipses, lines and ink are drawn here with SmoothShape instead of by the page
// renderer, so that a shape on the page looks exactly like its preview.
class CanvasView : public PageView {
    Q_OBJECT
public:
    explicit CanvasView(QWidget* parent = nullptr);
    ~CanvasView() override;

    // The window's state, held weakly.
    DocState* state() const;
    void setState(DocState* state);

    // Page looks: sepia and night are colour operations on the rendered pages.
    void applyLook(Look look);

    // Turns the current text selection into one markup annotation per selected line, as one
    // undo step named after the tool (the given one, or the current tool), then clears it.
    void markupSelection(std::optional<Mark> tool = std::nullopt);

    // The tip for the pointer at a viewport point: a link's address or "Go to page N", a note's
    // text; none elsewhere.
    std::optional<QString> toolTipAt(const QPointF& viewPoint);
    // The cursor the tool shows over the pages; none where the page view's own cursors stay.
    static std::optional<Qt::CursorShape> cursorFor(Mark mark);

    // The tool to go back to when the held Space key is let go; none while Space is not held.
    std::optional<Mark> spaceReturn() const { return m_spaceReturn; }
    // Whether a drawing gesture is under way (its preview is in the overlay).
    bool drawing() const { return m_engine != nullptr; }

    // Page space of a shown page to viewport space, in one transform (rotation included).
    QTransform pageToView(int pageIndex) const;

signals:
    // The overlay was painted (tests and the window's status use it).
    void overlayPainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawPageOverlay(QPainter& painter, int pageIndex) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Mark currentMark() const;
    bool isMarkupTool() const;
    MarkSettings settings() const;
    void toolChanged();
    void updateCursor();
    void updateToolTip(const QPointF& viewPoint);
    void endGesture();
    void repaintPreview(const QRectF& changed);
    void eraseInk(int pageIndex, const QPointF& pagePoint);
    const QList<ShapeLook>& shapesOf(int pageIndex);

    QPointer<DocState> m_state;
    // The drawing gesture under way: its engine and its page.
    std::unique_ptr<GestureEngine> m_engine;
    int m_enginePage = -1;
    bool m_erasing = false;
    std::optional<QPoint> m_pan; // last viewport position of a Hand drag
    std::optional<Mark> m_spaceReturn;
    std::optional<QString> m_tip;
    // The smooth shapes of each page, read once per document change.
    struct PageShapes {
        pdf::Page page;
        quint64 change = 0;
        QList<ShapeLook> shapes;
    };
    QHash<int, PageShapes> m_shapes;
    QRegion m_paintRegion; // of the paint under way
};

} // namespace parvel
