#include "canvas/CanvasView.h"

#include "document/DocState.h"
#include "platform/Failure.h"
#include "platform/Palette.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPaintEvent>
#include <QScrollBar>
#include <QToolTip>

namespace parvel {

CanvasView::CanvasView(QWidget* parent) : PageView(parent)
{
    // These kinds are drawn by SmoothShape, like their previews.
    setSubtypesDrawnElsewhere(SmoothShape::kinds());
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

CanvasView::~CanvasView() = default;

DocState* CanvasView::state() const
{
    return m_state.data();
}

void CanvasView::setState(DocState* state)
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (!state)
        return;
    connect(state, &DocState::markChanged, this, &CanvasView::toolChanged);
    connect(state, &DocState::selectedChanged, viewport(), qOverload<>(&QWidget::update));
    updateCursor();
}

Mark CanvasView::currentMark() const
{
    return m_state ? m_state->mark() : Mark::select;
}

bool CanvasView::isMarkupTool() const
{
    const Mark m = currentMark();
    return m == Mark::highlight || m == Mark::underline || m == Mark::strike;
}

MarkSettings CanvasView::settings() const
{
    if (!m_state)
        return {};
    return MarkSettings{m_state->colorForMark(), m_state->lineWidth(), m_state->fillShapes()};
}

void CanvasView::toolChanged()
{
    // A tool change in the middle of a gesture drops the gesture; nothing was added yet.
    endGesture();
    updateCursor();
}

std::optional<Qt::CursorShape> CanvasView::cursorFor(Mark mark)
{
    switch (mark) {
    case Mark::select:
    case Mark::editText:
    case Mark::highlight:
    case Mark::underline:
    case Mark::strike:
        return std::nullopt;
    case Mark::hand:
        return Qt::OpenHandCursor;
    // The desktop has no "disappearing item" cursor; the forbidden sign says "take away".
    case Mark::eraser:
        return Qt::ForbiddenCursor;
    default:
        return Qt::CrossCursor;
    }
}

void CanvasView::updateCursor()
{
    if (m_pan) {
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (const std::optional<Qt::CursorShape> shape = cursorFor(currentMark()))
        viewport()->setCursor(*shape);
}

QTransform CanvasView::pageToView(int pageIndex) const
{
    // Three corners fix the affine map, rotation and the flip of y included.
    const QPointF o = convertPointFromPage(QPointF(0, 0), pageIndex);
    const QPointF x = convertPointFromPage(QPointF(1, 0), pageIndex);
    const QPointF y = convertPointFromPage(QPointF(0, 1), pageIndex);
    return QTransform(x.x() - o.x(), x.y() - o.y(), y.x() - o.x(), y.y() - o.y(), o.x(), o.y());
}

// ---- looks

void CanvasView::applyLook(Look look)
{
    switch (look) {
    case Look::normal:
        setPageLook(PageLook::Normal);
        setBackgroundColor(canvasBackground.resolve(palette()));
        break;
    case Look::sepia:
        setPageLook(PageLook::Sepia);
        setBackgroundColor(QColor::fromRgbF(0.93f, 0.90f, 0.84f));
        break;
    case Look::night:
        setPageLook(PageLook::Night);
        setBackgroundColor(QColor::fromRgbF(0.08f, 0.08f, 0.08f));
        break;
    }
}

// ---- painting

const QList<ShapeLook>& CanvasView::shapesOf(int pageIndex)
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

void CanvasView::drawPageOverlay(QPainter& painter, int pageIndex)
{
    const QList<ShapeLook>& shapes = shapesOf(pageIndex);
    if (shapes.isEmpty())
        return;
    const QTransform toView = pageToView(pageIndex);
    painter.setClipRect(pageViewRect(pageIndex));
    painter.setTransform(toView, true);
    for (const ShapeLook& look : shapes) {
        // A small repaint (a stroke being drawn) draws only the shapes it reaches.
        const QRectF shown = toView.mapRect(look.bounds).adjusted(-8, -8, 8, 8);
        if (m_paintRegion.intersects(shown.toAlignedRect()))
            SmoothShape::draw(painter, look);
    }
}

void CanvasView::paintEvent(QPaintEvent* event)
{
    m_paintRegion = event->region();
    PageView::paintEvent(event);
    // The overlay: painted last, over everything the pages show. It is only paint, so it never
    // takes a click.
    if (m_engine && m_enginePage >= 0 && m_enginePage < pageCount()) {
        QPainter painter(viewport());
        painter.setClipRegion(
            event->region().intersected(pageViewRect(m_enginePage).toAlignedRect()));
        painter.setTransform(pageToView(m_enginePage));
        m_engine->paintPreview(painter);
    }
    emit overlayPainted();
}

void CanvasView::repaintPreview(const QRectF& changed)
{
    if (!m_engine || m_enginePage < 0 || changed.isNull())
        return;
    // Only what changed: a long stroke must not repaint the whole page at every move.
    const QRectF shown = convertRectFromPage(changed, m_enginePage).adjusted(-4, -4, 4, 4);
    viewport()->update(shown.toAlignedRect());
}

// ---- pointer

void CanvasView::endGesture()
{
    if (m_engine && m_enginePage >= 0) {
        const QRectF covered = m_engine->previewBounds();
        const int page = m_enginePage;
        m_engine.reset();
        if (!covered.isNull())
            viewport()->update(
                convertRectFromPage(covered, page).adjusted(-4, -4, 4, 4).toAlignedRect());
    }
    m_engine.reset();
    m_enginePage = -1;
    m_erasing = false;
}

void CanvasView::mousePressEvent(QMouseEvent* event)
{
    if (!m_state || event->button() != Qt::LeftButton) {
        PageView::mousePressEvent(event);
        return;
    }
    const QPointF pos = event->position();
    const Mark mark = currentMark();
    if (mark == Mark::hand) {
        m_pan = pos.toPoint();
        updateCursor();
        return;
    }
    const int page = pageIndexForPoint(pos, false);
    if (mark == Mark::eraser) {
        if (page >= 0) {
            m_erasing = true;
            m_enginePage = page;
            eraseInk(page, convertPointToPage(pos, page));
        }
        return;
    }
    std::unique_ptr<GestureEngine> engine = gestureEngineFor(mark, settings());
    if (!engine) {
        PageView::mousePressEvent(event);
        return;
    }
    if (page < 0)
        return; // off the pages: nothing to draw on
    m_engine = std::move(engine);
    m_enginePage = page;
    m_engine->press(convertPointToPage(pos, page), event->modifiers());
}

void CanvasView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click of a drawing tool is another press, never a word selection.
    if (m_state && (gestureEngineFor(currentMark(), {}) || currentMark() == Mark::hand ||
                    currentMark() == Mark::eraser)) {
        mousePressEvent(event);
        return;
    }
    PageView::mouseDoubleClickEvent(event);
}

void CanvasView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_pan) {
        const QPoint delta = pos.toPoint() - *m_pan;
        m_pan = pos.toPoint();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        return;
    }
    if (m_engine) {
        repaintPreview(m_engine->move(convertPointToPage(pos, m_enginePage), event->modifiers()));
        return;
    }
    if (m_erasing) {
        eraseInk(m_enginePage, convertPointToPage(pos, m_enginePage));
        return;
    }
    PageView::mouseMoveEvent(event);
    if (event->buttons() == Qt::NoButton) {
        updateCursor(); // over the page view's own cursors where the tool has its own
        updateToolTip(pos);
    }
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        PageView::mouseReleaseEvent(event);
        return;
    }
    if (m_pan) {
        m_pan.reset();
        updateCursor();
        return;
    }
    if (m_erasing) {
        endGesture();
        return;
    }
    if (m_engine) {
        const std::optional<MarkResult> result = m_engine->release();
        const pdf::Page page = this->page(m_enginePage);
        endGesture();
        if (result && m_state) {
            try {
                commitMark(*m_state, page, *result);
            } catch (const Failure& e) {
                m_state->setEditMessage(e.message());
            }
        }
        return;
    }
    PageView::mouseReleaseEvent(event);
    if (m_state && isMarkupTool())
        markupSelection();
}

void CanvasView::leaveEvent(QEvent* event)
{
    m_tip.reset();
    PageView::leaveEvent(event);
}

// ---- markup

void CanvasView::markupSelection(std::optional<Mark> tool)
{
    if (!m_state)
        return;
    const Mark mark = tool.value_or(currentMark());
    const QColor color =
        m_state->colors().contains(mark) ? m_state->colors().value(mark) : m_state->colorForMark();
    const std::optional<MarkupResult> markup = markupOf(currentSelection(), mark, color);
    if (!markup)
        return;
    try {
        commitMarkup(*m_state, pages(), *markup);
    } catch (const Failure& e) {
        m_state->setEditMessage(e.message());
    }
    clearSelection();
}

// ---- eraser

void CanvasView::eraseInk(int pageIndex, const QPointF& p)
{
    const pdf::Page page = this->page(pageIndex);
    if (!m_state || !page)
        return;
    const double r = std::max(3.0, 6.0 / std::max(scaleFactor(), 1e-6));
    try {
        for (const pdf::Annotation& a : pdf::annotations(page)) {
            if (a.type() != pdf::AnnotationType::Ink ||
                !a.bounds().adjusted(-r, -r, r, r).contains(p))
                continue;
            const std::optional<pdf::Border> border = a.border();
            QPainterPathStroker stroker;
            stroker.setWidth(std::max(2.0, border ? border->width : 2.0) + 2 * r);
            stroker.setCapStyle(Qt::RoundCap);
            stroker.setJoinStyle(Qt::RoundJoin);
            stroker.setMiterLimit(1);
            for (const QList<QPointF>& stroke : a.inkPaths()) {
                if (stroke.isEmpty())
                    continue;
                QPainterPath path(stroke.first());
                for (const QPointF& q : stroke)
                    path.lineTo(q);
                QPainterPath outline = stroker.createStroke(path);
                outline.setFillRule(Qt::WindingFill);
                if (outline.contains(p)) {
                    m_state->removeAnnotation(a, page);
                    break;
                }
            }
        }
    } catch (const Failure& e) {
        m_state->setEditMessage(e.message());
    }
}

// ---- tips

std::optional<QString> CanvasView::toolTipAt(const QPointF& viewPoint)
{
    const int index = pageIndexForPoint(viewPoint, false);
    if (index < 0)
        return std::nullopt;
    const QPointF p = convertPointToPage(viewPoint, index);
    for (const PageLink& link : pageLinks(index)) {
        if (!link.rect.contains(p))
            continue;
        if (link.target.url.isValid() && !link.target.url.isEmpty())
            return link.target.url.toString(QUrl::FullyEncoded);
        if (link.target.pageIndex >= 0)
            return tr("Go to page %1").arg(link.target.pageIndex + 1);
        return std::nullopt;
    }
    try {
        const QList<pdf::Annotation> all = pdf::annotations(page(index));
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (!it->bounds().contains(p))
                continue;
            if (it->type() != pdf::AnnotationType::Text)
                return std::nullopt;
            const std::optional<QString> text = it->contents();
            return text && !text->isEmpty() ? text : std::nullopt;
        }
    } catch (const Failure&) {
    }
    return std::nullopt;
}

void CanvasView::updateToolTip(const QPointF& viewPoint)
{
    const std::optional<QString> tip = toolTipAt(viewPoint);
    if (tip == m_tip)
        return; // the same tip, or still none: leave the shown one alone
    m_tip = tip;
    viewport()->setToolTip(tip.value_or(QString()));
}

// ---- keys

void CanvasView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && m_state && !event->modifiers()) {
        // X11 repeats the press (with a release before each) while the key is held: only the
        // first press switches, and the Hand stays until the real release.
        if (!event->isAutoRepeat() && !m_spaceReturn && currentMark() != Mark::hand) {
            m_spaceReturn = currentMark();
            m_state->setMark(Mark::hand);
        }
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_engine) {
        endGesture();
        event->accept();
        return;
    }
    PageView::keyPressEvent(event);
}

void CanvasView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && m_spaceReturn) {
        if (event->isAutoRepeat()) {
            event->accept();
            return;
        }
        const Mark back = *m_spaceReturn;
        m_spaceReturn.reset();
        m_pan.reset();
        if (m_state)
            m_state->setMark(back);
        event->accept();
        return;
    }
    PageView::keyReleaseEvent(event);
}

} // namespace parvel
