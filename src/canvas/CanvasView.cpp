/*
 * Turns mouse and key input over the pages into document edits, and paints the previews that go
 * with them. A press is sorted by pressAt into a gesture held in a member such as m_pan, m_grab,
 * m_engine, m_erasing or m_blockDrag. The move and release handlers test those members in turn to
 * find the gesture they continue. Drags and drawn marks reach the DocState on release, while the
 * eraser removes ink as it moves. endGesture drops whatever is running and clears the shared
 * state, and its callers rely on that before they change tools or commit. Pointer positions arrive
 * in view coordinates and are converted to the coordinates of one page before the document sees
 * them.
 */
#include "canvas/CanvasView.h"

#include "canvas/HandleGeometry.h"
#include "canvas/PageShapes.h"
#include "canvas/TopLayer.h"
#include "document/DocState.h"
#include "platform/Failure.h"
#include "platform/Palette.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPaintEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace parvel {

CanvasView::CanvasView(QWidget* parent) : PageView(parent)
{
    // These kinds are drawn by SmoothShape, like their previews.
    setSubtypesDrawnElsewhere(SmoothShape::kinds());
    // With tracking on, moves arrive while no button is held. The hover branches of
    // mouseMoveEvent, which set cursors and tips, depend on that.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Pictures and PDF files dropped on the pages.
    viewport()->setAcceptDrops(true);
    // An open editor stays on its box while the pages scroll and zoom.
    connect(this, &PageView::visibleAreaChanged, this, &CanvasView::followEditor);
    connect(this, &PageView::scaleChanged, this, &CanvasView::followEditor);
    // A floating bar stays glued to its place on the page.
    connect(this, &PageView::visibleAreaChanged, this, &CanvasView::placePill);
    connect(this, &PageView::scaleChanged, this, &CanvasView::placePill);
    // The page index comes with the signal, so it is checked against the present page count before
    // its rectangle is looked up. The repaint covers that page's rectangle and not the whole
    // viewport.
    connect(&m_shapeLayer, &ShapeLayer::pictured, this, [this](int pageIndex) {
        if (pageIndex >= 0 && pageIndex < pageCount())
            viewport()->update(pageViewRect(pageIndex).toAlignedRect());
    });
}

CanvasView::~CanvasView() = default;

DocState* CanvasView::state() const
{
    return m_state.data();
}

void CanvasView::setState(DocState* state)
{
    // The old document's link to this view is cut first. Otherwise toolChanged would still run for
    // a document the view has left, and twice per change if the same document were set again.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (!state)
        return;
    connect(state, &DocState::markChanged, this, &CanvasView::toolChanged);
    connect(state, &DocState::selectedChanged, viewport(), qOverload<>(&QWidget::update));
    // The inline editor's text is the document's input until it is committed.
    PendingInput::of(*state).add(
        this, {[this] { return editorPending(); },
               [this](PendingInput::Why why) { return commitEditor(why); }});
    updateCursor();
}

// With no document the tool counts as select, so callers can ask without testing m_state.
Mark CanvasView::currentMark() const
{
    return m_state ? m_state->mark() : Mark::select;
}

// These tools work on a text selection: where they have no gesture engine, pressAt hands the press
// to PageView, and the release turns the resulting selection into a mark.
bool CanvasView::isMarkupTool() const
{
    const Mark m = currentMark();
    return m == Mark::highlight || m == Mark::underline || m == Mark::strike;
}

MarkSettings CanvasView::settings() const
{
    if (!m_state)
        return {};
    // The label callback is kept by the gesture and may run later than this call. It holds a
    // QPointer, so a document destroyed meanwhile yields an empty label instead of a dangling
    // access.
    QPointer<DocState> state = m_state;
    return MarkSettings{m_state->colorForMark(), m_state->lineWidth(), m_state->fillShapes(),
                        [state](bool area, double value) {
                            return state ? state->measureLabel(area, value) : QString();
                        }};
}

void CanvasView::toolChanged()
{
    // A tool change in the middle of a gesture drops the gesture; nothing was added yet.
    endGesture();
    closePill();
    // This has to follow endGesture: with m_pan still set, updateCursor would keep the closed hand
    // instead of the new tool's cursor.
    updateCursor();
}

// An empty result means the tool has no cursor of its own, and the one PageView has set stays in
// place. The closed hand of a running pan is not decided here but in updateCursor.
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
    // A running pan outranks the tool's own shape. A tool without a shape leaves the viewport's
    // cursor untouched.
    if (m_pan) {
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (const std::optional<Qt::CursorShape> shape = cursorFor(currentMark()))
        viewport()->setCursor(*shape);
}

QTransform CanvasView::pageToView(int pageIndex) const
{
    return pageToViewTransform(*this, pageIndex);
}

// ---- looks

void CanvasView::applyLook(Look look)
{
    // The normal background is resolved from the palette, so it follows the desktop's colours.
    // Sepia and night use fixed colours that go with their page looks.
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

void CanvasView::drawPageOverlay(QPainter& painter, int pageIndex)
{
    ShapeLayer::Placement placement;
    placement.page = page(pageIndex);
    if (!placement.page)
        return;
    // The change count tells the shape layer which state of the document it is asked to draw; 0
    // stands in when there is no document.
    placement.change = document() ? document().changeCount() : 0;
    // The annotation being dragged is drawn by the overlay where it is going.
    const pdf::Annotation& dragged = hiddenAnnotation();
    // Object number 0 belongs to no real PDF object, so it means that nothing is hidden. It is
    // also used when the dragged annotation sits on another page: object 12 of page 3 is left out
    // while page 3 is drawn, and page 4 gets 0.
    placement.hiddenObject =
        dragged.isNull() || !(dragged.page() == placement.page) ? 0 : dragged.objectNumber();
    placement.pageToView = pageToView(pageIndex);
    placement.pageRect = pageViewRect(pageIndex);
    placement.viewport = QRectF(viewport()->rect());
    placement.pixelRatio = viewport()->devicePixelRatioF();
    placement.look = pageLook();
    m_shapeLayer.draw(painter, pageIndex, placement);
}

// Hands the shape layer the look of an annotation that was just added or changed, so it shows
// before its page is pictured again. Call it after the edit, since it passes on the change count
// of that moment. Kinds that SmoothShape cannot read are skipped.
void CanvasView::showFresh(int pageIndex, const pdf::Annotation& annotation,
                           const std::optional<DrawnShape>& drawn)
{
    if (annotation.isNull() || !document())
        return;
    if (const std::optional<ShapeLook> look = SmoothShape::read(annotation))
        m_shapeLayer.addFresh(pageIndex, annotation.page(), *look, document().changeCount(),
                              drawn);
}

void CanvasView::paintEvent(QPaintEvent* event)
{
    m_shapeLayer.beginPaint();
    PageView::paintEvent(event);
    // The overlay: painted last, over everything the pages show. It is only paint, so it never
    // takes a click.
    {
        // The enclosing block ends this painter before the preview opens its own, because Qt
        // allows one active painter on a device at a time. Save and restore keep one page's
        // transform and clip from leaking into the next.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        for (int page : visiblePages()) {
            painter.save();
            TopLayer::drawOverlay(painter, *this, page);
            painter.restore();
        }
    }
    // The eraser also sets m_enginePage but has no engine, so both are tested. The page count is
    // tested too, because the index was stored at the press.
    if (m_engine && m_enginePage >= 0 && m_enginePage < pageCount()) {
        QPainter painter(viewport());
        // The clip is given in view pixels and so must be set before the transform. Set
        // afterwards, the same numbers would be read as page coordinates.
        painter.setClipRegion(
            event->region().intersected(pageViewRect(m_enginePage).toAlignedRect()));
        painter.setTransform(pageToView(m_enginePage));
        m_engine->paintPreview(painter);
    }
    emit overlayPainted();
}

void CanvasView::repaintPreview(const QRectF& changed)
{
    // A null rectangle from the engine means that nothing visible changed, so no repaint is asked
    // for. Otherwise the rectangle grows by 4 view pixels on each side, to take in antialiased
    // edges that spill over it.
    if (!m_engine || m_enginePage < 0 || changed.isNull())
        return;
    // Only what changed: a long stroke must not repaint the whole page at every move.
    const QRectF shown = convertRectFromPage(changed, m_enginePage).adjusted(-4, -4, 4, 4);
    viewport()->update(shown.toAlignedRect());
}

// ---- pointer

void CanvasView::endGesture()
{
    if (m_blockDrag)
        endBlockDrag();
    if (m_engine && m_enginePage >= 0) {
        // The covered area and its page are read while the engine still exists. The repaint after
        // the reset then wipes the preview from that area.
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
    if (m_grab) {
        // A gesture dropped half way (a tool change) leaves the annotation as it was.
        const pdf::Annotation held = m_grab->annotation;
        m_grab.reset();
        // The rectangle the ghost had reached is thrown away here, which is what makes this a
        // cancel. releaseGrab uses the same call but writes the rectangle to the document.
        finishGhost(held);
        hideDragged({});
    }
    m_pan.reset();
    m_panWant.reset();
    if (m_measureTip)
        setMeasureTip(std::nullopt);
}

void CanvasView::mousePressEvent(QMouseEvent* event)
{
    pressAt(event, 1);
}

void CanvasView::mouseDoubleClickEvent(QMouseEvent* event)
{
    pressAt(event, 2);
}

// Sorts one press, and the first taker wins: the block handlers for Edit Text and redaction, then
// a handle of the selected annotation, then an annotation under the pointer, then the tool itself.
// clicks is 2 for a double click, which Qt delivers in place of the second press.
void CanvasView::pressAt(QMouseEvent* event, int clicks)
{
    const auto byDefault = [&] {
        if (clicks == 2)
            PageView::mouseDoubleClickEvent(event);
        else
            PageView::mousePressEvent(event);
    };
    // A press anywhere keeps what was typed in an open editor and closes it, and takes the
    // floating bar away.
    finishEditor(false);
    closePill();
    m_downAt = event->position();
    if (!m_state || event->button() != Qt::LeftButton) {
        byDefault();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPointF pos = event->position();
    const Mark mark = currentMark();
    // Text blocks and pictures have their own gestures, and so has the redaction marquee.
    if (mark == Mark::editText || mark == Mark::redact) {
        blockMouseDown(event, clicks);
        return;
    }
    // With true, a page can be returned even for a point beside the pages. Steps that need the
    // pointer to be on the paper therefore ask again with false.
    const int page = pageIndexForPoint(pos, true);
    if (page < 0) {
        byDefault();
        return;
    }
    const QPointF p = convertPointToPage(pos, page);
    if (pressOnSelection(page, p, pos))
        return;

    // A press on a placed annotation selects and grabs it, whatever drawing tool is in force,
    // instead of the tool's own action. The Hand pans, the markup tools select text, and the
    // eraser erases what it is pressed on, as its hint says.
    const bool grabs = mark == Mark::select ||
                       (static_cast<int>(mark) >= static_cast<int>(Mark::note) &&
                        mark != Mark::redact && mark != Mark::eraser);
    // The test above compares Mark values as numbers, so it depends on the order of the
    // enumeration. A new mark placed before note will not grab annotations, and one placed after
    // it will unless it is excluded by name.
    if (grabs) {
        if (const std::optional<pdf::Annotation> hit = annotationAt(page, p)) {
            m_state->setSelected(*hit);
            if (clicks == 2 && hit->type() == pdf::AnnotationType::FreeText) {
                editTextBox(*hit);
                return;
            }
            // The start is kept in two systems. dragStart is in page coordinates and gives the
            // distance to move the annotation, while downAt is in view coordinates so that the
            // drag threshold feels the same at any zoom.
            Grab grab;
            grab.kind = Grab::Kind::move;
            grab.annotation = *hit;
            grab.page = page;
            grab.start = hit->bounds();
            grab.dragStart = p;
            grab.downAt = pos;
            m_grab = grab;
            viewport()->update();
            return;
        }
    }

    switch (mark) {
    case Mark::select:
        selectPress(event, page, p, clicks);
        return;
    case Mark::hand:
        m_pan = pos.toPoint();
        // Clearing the wanted position makes the first panTo begin from where the scroll bars and
        // the overscroll stand now, not from an earlier pan.
        m_panWant.reset();
        updateCursor();
        return;
    case Mark::text:
    case Mark::sign:
    case Mark::stamp: {
        const int on = pageIndexForPoint(pos, false);
        if (on < 0)
            return;
        if (mark == Mark::text)
            newTextBox(on, convertPointToPage(pos, on));
        else
            placeImage(on, convertPointToPage(pos, on));
        return;
    }
    case Mark::eraser: {
        const int on = pageIndexForPoint(pos, false);
        if (on >= 0) {
            // The eraser borrows m_enginePage to remember its page, and leaves m_engine empty.
            // Later moves keep erasing on this page even if the pointer crosses onto another one.
            // The press itself already erases once.
            m_erasing = true;
            m_enginePage = on;
            eraseInk(on, convertPointToPage(pos, on));
        }
        return;
    }
    default:
        break;
    }
    std::unique_ptr<GestureEngine> engine = gestureEngineFor(mark, settings());
    // The markup tools fall back to PageView's text selection here. Another tool without an engine
    // ends with nothing done.
    if (!engine) {
        if (!isMarkupTool() && mark != Mark::select)
            return; // tools whose press does its own thing elsewhere
        byDefault();
        return;
    }
    if (pageIndexForPoint(pos, false) < 0)
        return; // off the pages: nothing to draw on
    m_engine = std::move(engine);
    m_enginePage = page;
    m_engine->press(p, event->modifiers());
}

// Returns true when the press took hold of a handle, with m_grab filled in. On false nothing has
// been stored, and pressAt goes on to look for an annotation or run the tool.
bool CanvasView::pressOnSelection(int page, const QPointF& p, const QPointF& viewPoint)
{
    const std::optional<pdf::Annotation>& selected = m_state->selected();
    // The selection may have become invalid or may sit on another page than the one pressed; its
    // handles are then ignored.
    if (!selected || !selected->isValid() || indexOfPage(selected->page()) != page)
        return false;
    const QString subtype = selected->subtype();
    Grab grab;
    grab.annotation = *selected;
    grab.page = page;
    grab.start = selected->bounds();
    grab.dragStart = p;
    grab.downAt = viewPoint;
    // Lines are grabbed by one of two ends and resizable kinds by a corner. Other kinds have no
    // handles, so a press on them can become a plain move in pressAt.
    if (handles::isLine(subtype)) {
        const std::optional<int> end = lineEndHit(*selected, viewPoint);
        if (!end)
            return false;
        grab.kind = Grab::Kind::lineEnd;
        grab.handle = *end;
        std::tie(grab.startPoint, grab.endPoint) = selected->linePoints();
    } else if (handles::isResizable(subtype)) {
        const std::optional<int> corner = cornerHit(*selected, viewPoint);
        if (!corner)
            return false;
        grab.kind = Grab::Kind::resize;
        grab.handle = *corner;
        // A signature keeps its proportions without Shift being held; dragGrab combines this flag
        // with the key.
        grab.keepAspect = selected->marker() == DocState::signatureMarker();
    } else {
        return false;
    }
    m_grab = grab;
    return true;
}

void CanvasView::selectPress(QMouseEvent* event, int page, const QPointF& p, int clicks)
{
    // pressAt has already looked for an annotation under the pointer and found none, so this press
    // landed beside them and clears the selection.
    if (m_state->selected())
        m_state->setSelected(std::nullopt);
    if (clicks == 2) {
        // A double click on page text edits its paragraph: switch to Edit Text. The blocks come
        // from the text engine; until they are there the switch is all that happens.
        const std::optional<QList<TextBlock>> blocks = m_state->loadBlocks(page);
        if (!blocks) {
            m_state->setMark(Mark::editText);
            return;
        }
        if (const std::optional<TextBlock> b = blockAt(page, p)) {
            // The tool is switched before the block edit begins. A tool change runs toolChanged,
            // which drops the gesture in progress, so it should not come after the edit has
            // started.
            m_state->setMark(Mark::editText);
            m_state->setSelectedBlocks({*b});
            beginBlockEdit(*b, page);
            return;
        }
        PageView::mouseDoubleClickEvent(event);
        return;
    }
    if (clicks == 1 && pageIndexForPoint(event->position(), false) == page) {
        // A link is not followed at once: its bar says where it goes and offers to go there.
        for (const PageLink& link : pageLinks(page))
            if (link.rect.contains(p)) {
                // The press stops here and does not reach PageView, so pressing a link starts no
                // text selection.
                clearSelection();
                showLinkPill(link, page);
                return;
            }
        PageView::mousePressEvent(event);
        // PageView has already handled the press, so form fields that cannot be read cost nothing
        // more than the offer to fill them.
        try {
            for (const pdf::PageForms::Field& field : pageForms(page).fields)
                if (field.rect.contains(p)) {
                    offerFillFromMyDetails(page, field);
                    break;
                }
        } catch (const Failure&) {
        }
        return;
    }
    PageView::mousePressEvent(event);
}

void CanvasView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_pan) {
        panTo(pos.toPoint());
        return;
    }
    if (m_blockDrag) {
        blockMouseDragged(event);
        return;
    }
    // While hovering in Edit Text with no editor open, PageView handles the move first and the
    // block code second, so the latter has the last word.
    if (currentMark() == Mark::editText && !m_editor && event->buttons() == Qt::NoButton) {
        PageView::mouseMoveEvent(event);
        blockMouseMoved(event);
        return;
    }
    if (m_grab) {
        dragGrab(pos, event->modifiers());
        return;
    }
    if (m_engine) {
        // The engine answers each move with the area that changed, and that area alone is
        // repainted. Its tip replaces the shown one when it has any; endGesture takes the tip
        // away.
        repaintPreview(m_engine->move(convertPointToPage(pos, m_enginePage), event->modifiers()));
        if (const auto tip = m_engine->tip())
            setMeasureTip(MeasureTip{m_enginePage, tip->first, tip->second});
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

void CanvasView::dragGrab(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers)
{
    Grab& g = *m_grab;
    const QPointF p = convertPointToPage(viewPoint, g.page);
    // Handle 0 is the line's start and the other handle its end; the end that is not held stays
    // fixed. Pulling handle 0 of a line from (10, 10) to (90, 10) over to (10, 50) gives a start
    // of (10, 50) and leaves the end at (90, 10). No threshold applies here.
    if (g.kind == Grab::Kind::lineEnd) {
        // The line is drawn where it is being pulled; the document waits for the release.
        const QPointF fixed = g.handle == 0 ? g.endPoint : g.startPoint;
        std::optional<ShapeLook> look = SmoothShape::read(g.annotation);
        if (!look)
            return;
        const std::optional<pdf::Border> border = g.annotation.border();
        look->start = g.handle == 0 ? p : fixed;
        look->end = g.handle == 0 ? fixed : p;
        // The bounds are worked out again from both ends and the border width, with 2 used when
        // there is no border. releaseGrab needs them, because the ends are stored relative to
        // their corner.
        look->bounds = handles::lineBounds(look->start, look->end, border ? border->width : 2);
        g.line = look;
        g.dragging = true;
        hideDragged(g.annotation);
        viewport()->update();
        return;
    }
    // A small tremor must not count as a drag: a shift of (3, 4) view pixels measures 5 and is
    // compared with the threshold. Once passed, the flag stays set, so the pointer can come back
    // near its start and still place the annotation.
    if (!g.dragging) {
        const QPointF moved = viewPoint - g.downAt;
        if (std::hypot(moved.x(), moved.y()) < handles::dragThreshold)
            return;
        g.dragging = true;
    }
    const bool shift = modifiers & Qt::ShiftModifier;
    if (g.kind == Grab::Kind::move) {
        // The new place is computed from the rectangle at the press and not from the last ghost,
        // so earlier snaps do not add up. With a move of 30 and a snap of -2, a left edge at 100
        // lands at 128. keptOnPage comes last, so a snap cannot pull the rectangle over the page's
        // edge.
        const QPointF d = handles::constrainedMove(p - g.dragStart, shift);
        const QRectF r = g.start.translated(d);
        const snapping::Result s = snap(g.page, {}, g.annotation, modifiers, r);
        m_guides = Guides{s.xs, s.ys, g.page};
        updateGhost(g.annotation, keptOnPage(r.translated(s.dx, s.dy), g.page));
    } else {
        updateGhost(g.annotation, handles::resized(g.start, g.handle, p, shift || g.keepAspect));
    }
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button leaves the running gesture alone.
    if (event->button() != Qt::LeftButton) {
        PageView::mouseReleaseEvent(event);
        return;
    }
    if (m_pan) {
        releasePan();
        return;
    }
    if (m_blockDrag) {
        blockMouseUp(event);
        return;
    }
    if (m_guides) {
        m_guides.reset();
        viewport()->update();
    }
    if (m_grab) {
        releaseGrab();
        return;
    }
    if (m_erasing) {
        endGesture();
        return;
    }
    if (m_engine) {
        const std::optional<MarkResult> result = m_engine->release();
        // The index and the page are copied first, because endGesture sets m_enginePage to -1 and
        // destroys the engine. Ending the gesture before the commit also removes the preview when
        // the commit fails.
        const int index = m_enginePage;
        const pdf::Page page = this->page(index);
        endGesture();
        if (result && m_state) {
            try {
                // The subtype is tested before the mark, so an Area result goes to commitArea
                // whatever its mark is.
                if (result->subtype == u"Area")
                    commitArea(*result, index);
                else if (result->mark == Mark::measure)
                    commitMeasure(*result, page);
                else
                    commitMark(*m_state, page, *result);
                // The new mark shows at once, before the page's shapes are pictured again.
                if (const std::optional<pdf::Annotation> made = m_state->selected();
                    made && made->page() == page)
                    showFresh(index, *made, result->drawn);
            } catch (const Failure& e) {
                m_state->setEditMessage(e.message());
            }
        }
        return;
    }
    // PageView finishes the text selection first. Both steps below read that selection, so they
    // have to follow it.
    PageView::mouseReleaseEvent(event);
    if (m_state && isMarkupTool())
        markupSelection();
    else if (m_state && currentMark() == Mark::select)
        offerActions(event);
}

void CanvasView::releaseGrab()
{
    // The grab is copied and cleared before anything else, so neither an early return nor a
    // failure below can leave the annotation held after the button is up.
    const Grab g = *m_grab;
    m_grab.reset();
    try {
        if (g.kind == Grab::Kind::lineEnd) {
            hideDragged({});
            viewport()->update();
            // A release where the end never moved is no edit at all.
            if (!g.line || !m_state || !g.annotation.isValid())
                return;
            const auto [start, end] = g.annotation.linePoints();
            if (g.line->start == start && g.line->end == end)
                return;
            // The ends are passed relative to the top left of the new bounds. With bounds starting
            // at (40, 60), a start at (50, 70) is handed over as (10, 10).
            const QPointF origin = g.line->bounds.topLeft();
            m_state->setLineEnds(g.annotation, g.line->bounds, g.line->start - origin,
                                 g.line->end - origin);
            showFresh(indexOfPage(g.annotation.page()), g.annotation);
            return;
        }
        // If no ghost was made, this returns the annotation's own bounds. They equal g.start, and
        // so a plain click makes no edit.
        const QRectF r = finishGhost(g.annotation);
        hideDragged({});
        // A press without a drag past the threshold changes nothing; the annotation stays
        // selected.
        if (m_state && g.annotation.isValid() && r != g.start) {
            m_state->setAnnotationBounds(g.annotation, r);
            showFresh(indexOfPage(g.annotation.page()), g.annotation);
        }
    } catch (const Failure& e) {
        if (m_state)
            m_state->setEditMessage(e.message());
    }
}

void CanvasView::hideDragged(const pdf::Annotation& annotation)
{
    setHiddenAnnotation(annotation);
}

QRectF CanvasView::keptOnPage(QRectF rect, int pageIndex) const
{
    // A mark dragged past the page's edge would be out of reach, and most readers never show
    // it: it stops at the edge. One larger than the page keeps its left and top edges on it.
    const pdf::Page p = page(pageIndex);
    if (!p)
        return rect;
    // The edges that count are those of the box on display, so a mark cannot be dropped in a part
    // that the crop hides.
    const QRectF box = displayBox() == DisplayBox::MediaBox ? p.mediaBox() : p.cropBox();
    // On a page from 0 to 600, a mark 100 wide may start between 0 and 500, so 560 becomes 500.
    // For one 700 wide the upper limit would be -100; std::max lifts it to 0, since std::clamp
    // needs its limits in order.
    rect.moveLeft(std::clamp(rect.left(), box.left(), std::max(box.left(), box.right() - rect.width())));
    // Page coordinates grow upwards, so bottom() is the edge nearest the page's top. On a page
    // from 0 to 800, a mark 50 high is held between 50 and 800. For one 900 high, std::min brings
    // both limits to 800, which pins it to the top.
    rect.moveBottom(std::clamp(rect.bottom(), std::min(box.bottom(), box.top() + rect.height()),
                               box.bottom()));
    return rect;
}

void CanvasView::updateGhost(const pdf::Annotation& annotation, const QRectF& rect)
{
    // The picture is taken once, at the first step of the drag, and later steps change just the
    // rectangle. The original is hidden after it has been pictured, so it does not show in two
    // places.
    if (m_ghost && m_ghost->annotation == annotation) {
        m_ghost->rect = rect;
    } else {
        m_ghost = DragGhost{annotation, snapshotAnnotation(annotation), rect};
        hideDragged(annotation);
    }
    viewport()->update();
}

QRectF CanvasView::finishGhost(const pdf::Annotation& annotation)
{
    // Without a ghost nothing was dragged, and the present bounds are the answer. An invalid
    // annotation gives an empty rectangle, which releaseGrab screens out by testing validity
    // itself.
    if (!m_ghost)
        return annotation.isValid() ? annotation.bounds() : QRectF();
    const QRectF r = m_ghost->rect;
    m_ghost.reset();
    hideDragged({});
    viewport()->update();
    return r;
}

// ---- the Hand

void CanvasView::panTo(const QPoint& viewPoint)
{
    const QPoint d = viewPoint - *m_pan;
    m_pan = viewPoint;
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    // The wanted position is kept unclamped from move to move. A pointer that went far past the
    // end must come back the same way before the pages scroll again. The distance is subtracted
    // because the pages follow the pointer while the scroll values run the other way.
    const QPointF base = m_panWant.value_or(QPointF(h->value(), v->value()) + overscroll());
    const QPointF want = base - QPointF(d);
    m_panWant = want;
    const QPointF c(std::clamp(want.x(), double(h->minimum()), double(h->maximum())),
                    std::clamp(want.y(), double(v->minimum()), double(v->maximum())));
    // Past the ends the pages follow the pointer at 30 %: a rubber band.
    const QPointF origin = c + (want - c) * 0.3;
    // The scroll bars take the part within their range and the overscroll takes the rest. With a
    // minimum of 0 and a wanted x of -100, the bar goes to 0 and the overscroll to -30.
    h->setValue(int(std::round(c.x())));
    v->setValue(int(std::round(c.y())));
    setOverscroll(origin - c);
}

void CanvasView::releasePan()
{
    // m_pan is cleared before updateCursor, which would otherwise still show the closed hand.
    m_pan.reset();
    m_panWant.reset();
    updateCursor();
    if (!overscroll().isNull())
        easeOverscrollBack(250);
}

// ---- hit testing and handles

bool CanvasView::annotationHit(const pdf::Annotation& a, const QPointF& p) const
{
    // An annotation whose properties cannot be read counts as missed, so annotationAt goes on to
    // those beneath it. The current tool takes part in the decision.
    try {
        return handles::annotationHit(a.type(), a.isHidden(), a.bounds(), p, currentMark());
    } catch (const Failure&) {
        return false;
    }
}

std::optional<pdf::Annotation> CanvasView::annotationAt(int pageIndex, const QPointF& p) const
{
    const pdf::Page page = this->page(pageIndex);
    if (!page)
        return std::nullopt;
    try {
        const QList<pdf::Annotation> all = pdf::annotations(page);
        // Later annotations are drawn over earlier ones, so the search runs backwards and finds
        // the topmost first.
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (annotationHit(*it, p))
                return *it;
    } catch (const Failure&) {
    }
    return std::nullopt;
}

QList<QRectF> CanvasView::cornerHandles(const pdf::Annotation& a) const
{
    const int index = a.isValid() ? indexOfPage(a.page()) : -1;
    if (index < 0)
        return {};
    const QRectF r = a.bounds();
    // This order is the numbering of the corners. The index found by cornerHit travels through
    // Grab::handle to handles::resized, so the two sides must agree on it.
    return handles::cornerHandles({convertPointFromPage(r.topLeft(), index),
                                   convertPointFromPage(r.topRight(), index),
                                   convertPointFromPage(r.bottomLeft(), index),
                                   convertPointFromPage(r.bottomRight(), index)});
}

QList<QPointF> CanvasView::lineEndPoints(const pdf::Annotation& a) const
{
    const int index = a.isValid() ? indexOfPage(a.page()) : -1;
    if (index < 0)
        return {};
    const auto [start, end] = a.linePoints();
    // The start comes first: dragGrab takes handle 0 as the start of the line.
    return {convertPointFromPage(start, index), convertPointFromPage(end, index)};
}

std::optional<int> CanvasView::cornerHit(const pdf::Annotation& a, const QPointF& viewPoint) const
{
    return handles::cornerHit(cornerHandles(a), viewPoint);
}

std::optional<int> CanvasView::lineEndHit(const pdf::Annotation& a,
                                          const QPointF& viewPoint) const
{
    return handles::lineEndHit(lineEndPoints(a), viewPoint);
}

QImage CanvasView::snapshotAnnotation(const pdf::Annotation& a) const
{
    const int index = a.isValid() ? indexOfPage(a.page()) : -1;
    if (index < 0)
        return {};
    const QRectF r = a.bounds().adjusted(-3, -3, 3, 3);
    const double scale = std::max(1.0, scaleFactor()) * devicePixelRatioF();
    const QRectF shown = convertRectFromPage(r, index);
    // Pixels per view point of the picture.
    const double k = scale / std::max(1e-6, scaleFactor());
    const QSizeF pixels = shown.size() * k;
    // A rectangle too big to picture (or not finite) gets no ghost.
    if (!std::isfinite(pixels.width()) || !std::isfinite(pixels.height()) ||
        pixels.width() * pixels.height() > 64e6 || shown.isEmpty())
        return {};
    // A thin annotation could round down to 0 pixels, which would give a null image that cannot be
    // painted on, so each side is at least 1.
    const QSize size(std::max(1, int(pixels.width())), std::max(1, int(pixels.height())));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // From page space to the picture: as the view shows the page, at the picture's scale.
    const QTransform toImage =
        pageToView(index) * QTransform::fromTranslate(-shown.left(), -shown.top()) *
        QTransform::fromScale(k, k);
    // Kinds that SmoothShape can read are drawn by it, so the ghost matches the way they look on
    // the page. For the rest the annotation's own appearance is rendered and fitted to its bounds.
    if (const std::optional<ShapeLook> look = SmoothShape::read(a)) {
        ShapeLook visible = *look;
        visible.hidden = false; // drawn even while it is hidden
        painter.setTransform(toImage);
        SmoothShape::draw(painter, visible);
    } else {
        const QImage appearance = pdf::renderAnnotation(a, scale);
        if (!appearance.isNull())
            painter.drawImage(toImage.mapRect(a.bounds()), appearance);
    }
    // The painter is ended by hand because it would otherwise still be active on the image while
    // that is being returned.
    painter.end();
    return image;
}

// ---- links

void CanvasView::openLink(const pdf::Annotation& link)
{
    try {
        followLink(link.linkTarget());
    } catch (const Failure& e) {
        if (m_state)
            m_state->setEditMessage(e.message());
    }
}

void CanvasView::copyLink(const pdf::Annotation& link)
{
    try {
        // A link that leads to a place inside the document has no address, and then the clipboard
        // keeps what it had.
        const QUrl url = link.linkTarget().url;
        if (url.isEmpty())
            return;
        QGuiApplication::clipboard()->setText(url.toString(QUrl::FullyEncoded));
    } catch (const Failure&) {
    }
}

// ---- snapping

snapping::Result CanvasView::snap(int pageIndex, const QStringList& leaveOutBlocks,
                                  const std::optional<pdf::Annotation>& leaveOut,
                                  Qt::KeyboardModifiers modifiers, const QRectF& moved)
{
    // Holding Control switches snapping off for the moment: the empty result carries no guides.
    const pdf::Page page = this->page(pageIndex);
    if (!m_state || !page || (modifiers & Qt::ControlModifier))
        return {};
    snapping::Candidates c;
    const QRectF box = displayBox() == DisplayBox::MediaBox ? page.mediaBox() : page.cropBox();
    // The middle of the page is a candidate in both directions, even on a page that has nothing
    // else on it.
    c.xs << box.center().x();
    c.ys << box.center().y();
    // The page's blocks as far as they are known for this revision; a drag never waits for the
    // text engine.
    if (m_state->blocksRevision() == m_state->revision()) {
        for (const TextBlock& b : m_state->textBlocks().value(pageIndex)) {
            // A block being moved is left out, or it would snap back to its own old place. The
            // dragged annotation is skipped below for the same reason.
            if (leaveOutBlocks.contains(b.id))
                continue;
            // Left edge, middle and right edge, then top and bottom. A block at x 72, 200 wide,
            // with its top at 700 and 40 high gives 72, 172 and 272 across, and 700 and 660 down.
            c.xs << b.x << b.x + b.width / 2 << b.x + b.width;
            c.ys << b.top << b.top - b.height;
        }
    }
    snapping::addTextLines(c, snapping::textLineRects(page, textPage(pageIndex)));
    // A failure while reading annotations ends this loop alone; the candidates gathered so far are
    // still used.
    try {
        for (const pdf::Annotation& a : pdf::annotations(page)) {
            if (leaveOut && a == *leaveOut)
                continue;
            const pdf::AnnotationType t = a.type();
            if (t == pdf::AnnotationType::Link || t == pdf::AnnotationType::Widget ||
                a.isHidden())
                continue;
            snapping::addRect(c, a.bounds());
        }
    } catch (const Failure&) {
    }
    return snapping::snap(c, moved, scaleFactor());
}

void CanvasView::setMeasureTip(const std::optional<MeasureTip>& tip)
{
    m_measureTip = tip;
    viewport()->update();
}

void CanvasView::leaveEvent(QEvent* event)
{
    // Forgetting the last tip makes the same tip count as new, and be set again, when the pointer
    // comes back to it.
    m_tip.reset();
    PageView::leaveEvent(event);
}

// ---- markup

void CanvasView::markupSelection(std::optional<Mark> tool)
{
    if (!m_state)
        return;
    // A caller may name a tool other than the current one. The colour then comes from that tool's
    // own entry, with the current tool's colour as the fallback.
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
    // The selection is cleared after the commit has used it, and also when the commit failed. If
    // there was nothing to mark, the method has already returned and the selection stays.
    clearSelection();
}

// ---- eraser

void CanvasView::eraseInk(int pageIndex, const QPointF& p)
{
    const pdf::Page page = this->page(pageIndex);
    if (!m_state || !page)
        return;
    // The reach is 6 view pixels turned into page units, but at least 3. At zoom 0.5 it is 12, at
    // zoom 1 it is 6, and at zoom 4 the 1.5 is raised to 3.
    const double r = std::max(3.0, 6.0 / std::max(scaleFactor(), 1e-6));
    try {
        for (const pdf::Annotation& a : pdf::annotations(page)) {
            // The quick test against the widened bounds spares the costly outlining of strokes
            // that are nowhere near the pointer.
            if (a.type() != pdf::AnnotationType::Ink ||
                !a.bounds().adjusted(-r, -r, r, r).contains(p))
                continue;
            const std::optional<pdf::Border> border = a.border();
            QPainterPathStroker stroker;
            // The stroke is widened by the reach on both sides, so a simple containment test
            // answers whether the pointer is close enough. A border of 2 with a reach of 6 gives a
            // width of 14, or 7 to each side of the centre line.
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
                // An outline can overlap itself where a stroke crosses its own path. Under the
                // odd-even rule such a spot could count as outside; the winding rule keeps it
                // inside.
                outline.setFillRule(Qt::WindingFill);
                if (outline.contains(p)) {
                    // One touched stroke removes the whole annotation. The loop then stops, so
                    // that a second stroke under the pointer does not remove it again.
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
    // The first link under the pointer settles the matter, even when it has no tip to offer. Page
    // indexes start at 0, so index 4 reads as page 5.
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
            // The topmost annotation decides: another kind lying over a note keeps the note's text
            // from showing.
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
    // Keys are offered in a fixed order: Space, block editing, handleKey, paste and copy, tool
    // letters, and finally PageView. Space with a modifier skips this branch and goes on down the
    // list.
    if (event->key() == Qt::Key_Space && m_state && !event->modifiers()) {
        // X11 repeats the press (with a release before each) while the key is held: only the
        // first press switches, and the Hand stays until the real release.
        if (!event->isAutoRepeat() && !m_spaceReturn && currentMark() != Mark::hand) {
            // The tool in force is remembered here, and its presence tells keyReleaseEvent that
            // there is something to go back to. If the Hand was chosen already, nothing is stored
            // and the release changes no tool.
            m_spaceReturn = currentMark();
            m_state->setMark(Mark::hand);
        }
        event->accept();
        return;
    }
    // Block keys are held back while an inline editor is open, so they cannot act on the selected
    // block or picture at that time.
    if (m_state && !m_editor &&
        (currentMark() == Mark::editText || !m_state->selectedBlocks().isEmpty() ||
         m_state->selectedImage()) &&
        blockKeyDown(event)) {
        event->accept();
        return;
    }
    if (handleKey(event)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste) && m_state) {
        paste();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy) && m_state) {
        copy();
        event->accept();
        return;
    }
    // Tool letters come after the commands above, so a key that one of those has claimed does not
    // also switch the tool.
    if (handleToolLetter(event)) {
        event->accept();
        return;
    }
    PageView::keyPressEvent(event);
}

void CanvasView::keyReleaseEvent(QKeyEvent* event)
{
    // Modifiers are not tested here, unlike at the press. A modifier pressed while Space was down
    // therefore cannot leave the view stuck in the Hand.
    if (event->key() == Qt::Key_Space && m_spaceReturn) {
        if (event->isAutoRepeat()) {
            event->accept();
            return;
        }
        const Mark back = *m_spaceReturn;
        m_spaceReturn.reset();
        // A pan still held by the mouse ends together with the key, before the earlier tool is put
        // back.
        m_pan.reset();
        if (m_state)
            m_state->setMark(back);
        event->accept();
        return;
    }
    PageView::keyReleaseEvent(event);
}

} // namespace parvel
