// The Edit Text tool's gestures over the page's own text blocks and pictures, its keys, and the
// Redact tool's marquee. A gesture only previews until its release; then one engine rewrite
// makes it a single undo step.

#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

// One sink for the whole program, shared by all views. It starts empty, and an empty one means
// that edits go to the document.
CanvasView::BlockEditSink& blockEditSink()
{
    static CanvasView::BlockEditSink sink;
    return sink;
}

// The edits and the name are taken by value because they must outlast a suspension of the
// coroutine. The state is only referenced, so it has to live until the edit has been sent.
QCoro::Task<bool> sendBlockEdits(DocState& state, int page, QList<BlockEdit> edits,
                                 QString actionName)
{
    if (const CanvasView::BlockEditSink& sink = blockEditSink())
        co_return co_await sink(state, page, std::move(edits), std::move(actionName));
    co_return co_await state.editBlocks(page, std::move(edits), std::move(actionName));
}

// Block ids count a page's lines: only the page together with the id names one paragraph.
QString blockKey(const TextBlock& b)
{
    // Block 12 of page 3 becomes "3/12", which can't be mixed up with block 12 of another page.
    return QString::number(b.page) + QLatin1Char('/') + b.id;
}

QRectF pictureRect(const PageImage& image)
{
    // Page space runs upward, so top() of this rectangle is the picture's lower edge on the page
    // and bottom() its upper one. The block frames below work the same way.
    return QRectF(image.x, image.y, image.width, image.height);
}

// The two points may come in any order, so a marquee can be pulled in any direction: (50, 20) and
// (10, 60) give a 40 x 40 rectangle at (10, 20).
QRectF spanned(const QPointF& a, const QPointF& b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QSizeF(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
}

// The text goes along unchanged and the box carries a new place but no width, together with
// keepLines. A resize, in contrast, gives a width and leaves keepLines alone. A positive height in
// the offset moves the block up the page.
BlockEdit moveEdit(const TextBlock& b, const QSizeF& offset)
{
    BlockEdit e;
    e.id = b.id;
    e.text = b.text;
    e.box = BlockEdit::Box{b.x + offset.width(), b.top + offset.height(), std::nullopt};
    e.keepLines = true;
    return e;
}

// Awaits an edit, then tidies the view's previews when the view is still there.
template <class T>
QCoro::Task<> thenTidy(QPointer<CanvasView> view, QCoro::Task<T> edit, std::function<void()> tidy)
{
    // A QCoro task starts at once and runs on when its returned object is dropped, so the callers
    // here start this and don't wait for it.
    co_await std::move(edit);
    // The tidy functions hold a plain `this`, and the view may have been deleted during the edit.
    // The guarded pointer has to be checked after the wait, not before.
    if (view)
        tidy();
}

} // namespace

void CanvasView::setBlockEditSink(BlockEditSink sink)
{
    blockEditSink() = std::move(sink);
}

// `top` is the block's upper edge, so its height is subtracted to reach the lower one. A block at
// x 100, top 700, 200 wide and 30 high gives a frame at (98, 669) of 204 x 32.
QRectF CanvasView::blockFrame(const TextBlock& b)
{
    return QRectF(b.x - 2, b.top - b.height - 1, b.width + 4, b.height + 2);
}

// Gives nothing without a document, when the page's blocks can't be had, or when no frame is near
// the point.
std::optional<TextBlock> CanvasView::blockAt(int pageIndex, const QPointF& p) const
{
    if (!m_state)
        return std::nullopt;
    const std::optional<QList<TextBlock>> blocks = m_state->loadBlocks(pageIndex);
    if (!blocks)
        return std::nullopt;
    // Frames reach a little past their text, so those of close rows (a table's) overlap: the
    // block whose text is nearest to the point is the one meant.
    const TextBlock* best = nullptr;
    double bestDistance = 0;
    for (const TextBlock& b : *blocks) {
        const QRectF frame = blockFrame(b);
        // Two more points around the frame: a press counts up to 4 points beside the text and 3
        // above or below it.
        if (!frame.adjusted(-2, -2, 2, 2).contains(p))
            continue;
        const QRectF text(b.x, b.top - b.height, b.width, b.height);
        // Zero while the point is within the text's width, otherwise the gap to the nearer side.
        // For text from 100 to 300 and a point at 303 this is max(-203, 0, 3) = 3.
        const double dx = std::max({text.left() - p.x(), 0.0, p.x() - text.right()});
        const double dy = std::max({text.top() - p.y(), 0.0, p.y() - text.bottom()});
        const double distance = std::hypot(dx, dy);
        // A tie keeps the block listed first.
        if (!best || distance < bestDistance) {
            best = &b;
            bestDistance = distance;
        }
    }
    // Returned as a copy, since `best` points into a list that ends with this call.
    return best ? std::optional<TextBlock>(*best) : std::nullopt;
}

// The reach is 12 page points at half size, 6 at full size and 4 at double size, where 6 / 2 would
// fall below the minimum. Above and below the frame the same reach applies.
std::optional<CanvasView::BlockEdge> CanvasView::blockEdgeAt(const TextBlock& block,
                                                             const QPointF& p) const
{
    // About 6 screen points at any zoom, never under 4 page points.
    const double t = std::max(6 / scaleFactor(), 4.0);
    const QRectF f = blockFrame(block);
    if (!(f.top() - t < p.y() && p.y() < f.bottom() + t))
        return std::nullopt;
    // The left edge is tested first, so it wins on a block so narrow that both are within reach.
    if (std::abs(p.x() - f.left()) < t)
        return BlockEdge::left;
    if (std::abs(p.x() - f.right()) < t)
        return BlockEdge::right;
    return std::nullopt;
}

std::optional<int> CanvasView::imageCornerAt(const PageImage& picture, const QPointF& p) const
{
    const double r = std::max(7 / scaleFactor(), 5.0);
    const QRectF rect = pictureRect(picture);
    // The order is lower left, lower right, upper left, upper right as seen on the page.
    // blockMouseDragged() works out the fixed corner from these numbers, so the order can't change
    // here alone.
    const QPointF corners[] = {{rect.left(), rect.top()},
                               {rect.right(), rect.top()},
                               {rect.left(), rect.bottom()},
                               {rect.right(), rect.bottom()}};
    for (int k = 0; k < 4; ++k)
        if (QLineF(corners[k], p).length() < r)
            return k;
    return std::nullopt;
}

// An empty key asks for the selected picture, a filled one for a text block. The two have separate
// counters, so dropping one kind of snapshot leaves requests for the other kind valid.
void CanvasView::pictureForDrag(int pageIndex, const QRectF& rect, const QString& key)
{
    // Drawn on a worker: the page's content may take as long to decode as its limits allow,
    // and the drag goes on meanwhile with an outline.
    const bool block = !key.isEmpty();
    const quint64 serial = block ? m_blockShots : m_imageShots;
    snapshotRegionLater(pageIndex, rect, [this, block, serial, key](const QImage& image) {
        // The counter was raised since the request, so this image belongs to an earlier gesture
        // and would show outdated content.
        if (serial != (block ? m_blockShots : m_imageShots))
            return;
        if (block)
            m_blockSnapshots.insert(key, image);
        else
            m_imageSnapshot = image;
        viewport()->update();
    });
}

// Emptying the store isn't enough: an image still being drawn would arrive later and fill it
// again. Raising the counter makes that image be ignored.
void CanvasView::clearBlockPictures()
{
    m_blockSnapshots.clear();
    ++m_blockShots;
}

void CanvasView::clearImagePicture()
{
    m_imageSnapshot = {};
    ++m_imageShots;
}

// Takes only the selected blocks on the pressed page, because a mouse drag moves no others. The
// selection has to be set before this call.
void CanvasView::takeBlockSnapshots(int pageIndex)
{
    clearBlockPictures();
    if (!m_state)
        return;
    for (const TextBlock& b : m_state->selectedBlocks()) {
        if (b.page == pageIndex)
            pictureForDrag(pageIndex, blockFrame(b), blockKey(b));
    }
}

// Leaves m_settle, m_imageRect and the snapshots alone: after a release they keep the preview in
// place until the edit is done, and its tidy function clears them.
void CanvasView::endBlockDrag()
{
    m_blockDrag.reset();
    m_marquee.reset();
    m_marqueePage = -1;
    m_blockOffset = QSizeF(0, 0);
    m_blockEdge = 0;
    m_guides.reset();
    viewport()->update();
}

void CanvasView::blockMouseMoved(QMouseEvent* event)
{
    if (!m_state)
        return;
    const QPointF pos = event->position();
    const int index = pageIndexForPoint(pos, false);
    if (index < 0) {
        if (m_hoverBlock) {
            m_hoverBlock.reset();
            viewport()->update();
        }
        return;
    }
    const QPointF p = convertPointToPage(pos, index);
    const std::optional<TextBlock> b = blockAt(index, p);
    if (b != m_hoverBlock)
        m_hoverBlock = b;
    viewport()->update();

    // The tests below follow the order in which blockMouseDown() picks a gesture, so that the
    // cursor announces what a press would do. A change to one order needs the same change in the
    // other.
    Qt::CursorShape shape = Qt::IBeamCursor;
    const std::optional<PageImage>& image = m_state->selectedImage();
    const QList<TextBlock>& selected = m_state->selectedBlocks();
    // A lambda so that the page's pictures are asked for only when no text block lies under the
    // pointer.
    const auto overPicture = [&] {
        const std::optional<QList<PageImage>> images = m_state->loadImages(index);
        if (!images)
            return false;
        for (const PageImage& i : *images)
            if (i.editable && pictureRect(i).contains(p))
                return true;
        return false;
    };
    if (image && image->page == index && imageCornerAt(*image, p))
        shape = Qt::CrossCursor;
    else if (!b && overPicture())
        shape = Qt::OpenHandCursor;
    else if (selected.size() == 1 && selected.front().page == index &&
             blockEdgeAt(selected.front(), p))
        shape = Qt::SizeHorCursor;
    else if (b && selected.contains(*b))
        shape = Qt::OpenHandCursor;
    viewport()->setCursor(shape);
}

void CanvasView::blockMouseDown(QMouseEvent* event, int clicks)
{
    // No gesture starts during an edit, as its blocks could be replaced before the release.
    if (!m_state || m_state->busy())
        return;
    const QPointF pos = event->position();
    const int index = pageIndexForPoint(pos, true);
    if (index < 0)
        return;
    const QPointF p = convertPointToPage(pos, index);
    const bool extend = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    m_blockOffset = QSizeF(0, 0);
    m_blockEdge = 0;
    m_imageRect.reset();
    m_downAt = pos;
    // Stays false until the pointer has moved far enough; blockMouseUp() uses it to tell a click
    // from a drag.
    m_dragging = false;

    // Redacting comes first and ignores what lies under the pointer: a marquee can start on text
    // or on a picture and the selection stays as it was.
    if (currentMark() == Mark::redact) {
        m_blockDrag = BlockGesture{p, index, {BlockDragKind::redact}};
        m_marquee = QRectF(p, QSizeF(0, 0));
        m_marqueePage = index;
        return;
    }
    const std::optional<PageImage> image = m_state->selectedImage();
    if (image && image->page == index) {
        // Corners are tested before text, so the selected picture can be resized even where a
        // block lies over its corner.
        if (const std::optional<int> k = imageCornerAt(*image, p)) {
            m_blockDrag = BlockGesture{p, index, {BlockDragKind::imageCorner, *k}};
            clearImagePicture();
            pictureForDrag(index, pictureRect(*image), {});
            return;
        }
    }
    const std::optional<TextBlock> b = blockAt(index, p);
    if (!b) {
        if (const std::optional<QList<PageImage>> images = m_state->loadImages(index)) {
            // Searched from the end: where pictures overlap, the one listed last is taken.
            for (qsizetype i = images->size() - 1; i >= 0; --i) {
                const PageImage& picture = images->at(i);
                if (!picture.editable || !pictureRect(picture).contains(p))
                    continue;
                // A picture and text blocks aren't selected together: picking a picture empties
                // the block selection, and every press that gets past this part drops the picture.
                m_state->setSelectedBlocks({});
                m_state->setSelectedImage(picture);
                m_blockDrag = BlockGesture{p, index, {BlockDragKind::imageMove}};
                clearImagePicture();
                pictureForDrag(index, pictureRect(picture), {});
                viewport()->update();
                return;
            }
        }
    }
    m_state->setSelectedImage(std::nullopt);

    const QList<TextBlock>& selected = m_state->selectedBlocks();
    // Only a single selected block has edges to pull. This comes before the test for empty space
    // because an edge can be caught from a little outside the block.
    if (selected.size() == 1 && selected.front().page == index) {
        if (const std::optional<BlockEdge> e = blockEdgeAt(selected.front(), p)) {
            m_blockDrag = BlockGesture{
                p, index, {*e == BlockEdge::left ? BlockDragKind::left : BlockDragKind::right}};
            return;
        }
    }
    if (!b) {
        if (clicks == 2) {
            beginNewText(index, p);
            return;
        }
        // With Shift or Ctrl the selection is kept, so that the marquee can add to it.
        if (!extend)
            m_state->setSelectedBlocks({});
        m_blockDrag = BlockGesture{p, index, {BlockDragKind::marquee}};
        m_marquee = QRectF(p, QSizeF(0, 0));
        m_marqueePage = index;
        viewport()->update();
        return;
    }
    if (!b->editable) {
        m_state->setEditMessage(tr("This text uses a font that can't be rewritten (Type 3)."));
        return;
    }
    // The second press of a double click opens the editor and returns before a move gesture is set
    // up.
    if (clicks == 2) {
        m_state->setSelectedBlocks({*b});
        beginBlockEdit(*b, index);
        return;
    }
    QList<TextBlock> selection = m_state->selectedBlocks();
    if (extend) {
        // A selection may hold blocks of several pages: Shift adds to it wherever they are.
        if (const qsizetype at = selection.indexOf(*b); at >= 0)
            selection.removeAt(at);
        else
            selection.append(*b);
    } else if (!selection.contains(*b)) {
        // Replaced only when the block wasn't selected yet: pressing one block of a group keeps
        // the group, so that all of it can be dragged.
        selection = {*b};
    }
    m_state->setSelectedBlocks(selection);
    m_blockDrag = BlockGesture{p, index, {BlockDragKind::move}};
    takeBlockSnapshots(index);
    viewport()->update();
}

void CanvasView::blockMouseDragged(QMouseEvent* event)
{
    if (!m_state || !m_blockDrag || !page(m_blockDrag->page))
        return;
    const QPointF pos = event->position();
    if (!m_dragging) {
        // Movement under 4 view units still counts as a click, so a shaky hand doesn't shift text.
        // Once passed, the limit no longer applies, even when the pointer comes back.
        if (QLineF(pos, m_downAt).length() < 4)
            return;
        m_dragging = true;
    }
    const BlockGesture& g = *m_blockDrag;
    const QPointF s = g.start;
    const QPointF p = convertPointToPage(pos, g.page);
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    switch (g.mode.kind) {
    case BlockDragKind::move: {
        QPointF q = p;
        // Shift keeps the direction with the larger movement: from (100, 100) to (130, 110)
        // becomes (130, 100), an offset of 30 and 0.
        if (shift)
            q = std::abs(p.x() - s.x()) > std::abs(p.y() - s.y()) ? QPointF(p.x(), s.y())
                                                                  : QPointF(s.x(), p.y());
        m_blockOffset = QSizeF(q.x() - s.x(), q.y() - s.y());
        QRectF united;
        QStringList ids;
        for (const TextBlock& b : m_state->selectedBlocks()) {
            if (b.page != g.page)
                continue;
            united = united.isNull() ? blockFrame(b) : united.united(blockFrame(b));
            ids << b.id;
        }
        if (!ids.isEmpty()) {
            // The moved blocks snap as one rectangle, so their distances to each other stay the
            // same. The result is a correction that is added to the pointer's offset.
            const snapping::Result r =
                snap(g.page, ids, std::nullopt, mods,
                     united.translated(m_blockOffset.width(), m_blockOffset.height()));
            m_blockOffset += QSizeF(r.dx, r.dy);
            m_guides = Guides{r.xs, r.ys, g.page};
        }
        viewport()->setCursor(Qt::ClosedHandCursor);
        break;
    }
    case BlockDragKind::marquee: {
        m_marquee = spanned(s, p);
        QList<TextBlock> hits;
        if (const std::optional<QList<TextBlock>> blocks = m_state->loadBlocks(g.page))
            for (const TextBlock& b : *blocks)
                if (blockFrame(b).intersects(*m_marquee))
                    hits << b;
        QList<TextBlock> selection;
        // Blocks selected earlier stay while Shift or Ctrl is held. The hits are left out here and
        // appended below, which keeps a block from being listed twice.
        if (mods & (Qt::ShiftModifier | Qt::ControlModifier)) {
            for (const TextBlock& b : m_state->selectedBlocks())
                if (!hits.contains(b))
                    selection << b;
        }
        selection << hits;
        m_state->setSelectedBlocks(selection);
        break;
    }
    case BlockDragKind::imageMove: {
        const std::optional<PageImage>& image = m_state->selectedImage();
        if (!image)
            break;
        QPointF d = p - s;
        if (shift)
            d = std::abs(d.x()) > std::abs(d.y()) ? QPointF(d.x(), 0) : QPointF(0, d.y());
        const QRectF r = pictureRect(*image);
        const snapping::Result snapped = snap(g.page, {}, std::nullopt, mods, r.translated(d));
        // Only the preview rectangle changes; the selected picture keeps its old place until the
        // release, so each move is measured from there and no error adds up.
        m_imageRect = r.translated(d.x() + snapped.dx, d.y() + snapped.dy);
        m_guides = Guides{snapped.xs, snapped.ys, g.page};
        viewport()->setCursor(Qt::ClosedHandCursor);
        break;
    }
    case BlockDragKind::redact:
        m_marquee = spanned(s, p);
        break;
    case BlockDragKind::left:
    case BlockDragKind::right:
        m_blockEdge = p.x() - s.x();
        break;
    case BlockDragKind::imageCorner: {
        const std::optional<PageImage>& image = m_state->selectedImage();
        if (!image)
            break;
        const QRectF r = pictureRect(*image);
        // Width over height, the ratio to keep. A picture of almost no height would make the
        // division explode, so it uses the width alone.
        const double a = r.height() > 1 ? r.width() / r.height() : r.width();
        const int k = g.mode.corner;
        // Corners count from the bottom left, y up: the one pulled moves, its opposite stays.
        const double ax = (k == 0 || k == 2) ? r.right() : r.left();
        const double ay = (k == 0 || k == 1) ? r.bottom() : r.top();
        double w = std::max(8.0, std::abs(p.x() - ax));
        double h = std::max(8.0, std::abs(p.y() - ay));
        // Without Shift the ratio is kept by enlarging the side that is too short. At a ratio of
        // 2, a pull to 300 x 120 becomes 300 x 150 and a pull to 240 x 150 becomes 300 x 150.
        if (!shift && a > 0) {
            if (w / h > a)
                h = w / a;
            else
                w = a * h;
        }
        // When the pointer crosses the anchor, the rectangle continues on the anchor's other side
        // instead of getting a negative size.
        const double x = p.x() < ax ? ax - w : ax;
        const double y = p.y() < ay ? ay - h : ay;
        m_imageRect = QRectF(x, y, w, h);
        break;
    }
    }
    viewport()->update();
}

void CanvasView::blockMouseUp(QMouseEvent* /*event*/)
{
    if (!m_state || !m_blockDrag || !page(m_blockDrag->page))
        return;
    // A copy, because endBlockDrag() clears the gesture.
    const BlockGesture g = *m_blockDrag;
    if (!m_dragging) {
        // A click: the press made the selection, nothing moves.
        if (g.mode.kind != BlockDragKind::marquee)
            m_imageRect.reset();
        endBlockDrag();
        return;
    }
    QPointer<CanvasView> self(this);
    switch (g.mode.kind) {
    case BlockDragKind::move: {
        const QSizeF d = m_blockOffset;
        // A drag that ends within 1.5 page points of its start, after snapping, sends no edit and
        // adds no undo step.
        if (std::hypot(d.width(), d.height()) > 1.5) {
            QList<BlockEdit> edits;
            for (const TextBlock& b : m_state->selectedBlocks())
                if (b.page == g.page)
                    edits << moveEdit(b, d);
            // Holds the blocks at their new place while the page is rewritten; otherwise they
            // would jump back when endBlockDrag() clears the offset. It must be set before the
            // edit starts, since an edit that ends at once clears it right away.
            m_settle = Settle{g.mode, d, 0};
            thenTidy(self, sendBlockEdits(*m_state, g.page, edits, tr("Move Text")), [this] {
                m_settle.reset();
                clearBlockPictures();
                viewport()->update();
            });
        }
        break;
    }
    case BlockDragKind::imageMove:
    case BlockDragKind::imageCorner: {
        const std::optional<PageImage> image = m_state->selectedImage();
        if (image && m_imageRect && *m_imageRect != pictureRect(*image)) {
            thenTidy(self, m_state->editPicture(*image, *m_imageRect, false, std::nullopt), [this] {
                m_imageRect.reset();
                clearImagePicture();
                viewport()->update();
            });
        } else {
            // No edit follows that would clear the preview later, so it goes now.
            m_imageRect.reset();
        }
        break;
    }
    case BlockDragKind::redact:
        // Both sides must exceed 3 page points. The area is only added to the document's list; no
        // edit is sent from here.
        if (m_marquee && m_marquee->width() > 3 && m_marquee->height() > 3) {
            QList<DocState::PageArea> areas = m_state->redactions();
            areas.append(DocState::PageArea{g.page, *m_marquee});
            m_state->setRedactions(areas);
        }
        break;
    case BlockDragKind::left:
    case BlockDragKind::right: {
        const QList<TextBlock>& selected = m_state->selectedBlocks();
        if (std::abs(m_blockEdge) > 1 && !selected.isEmpty()) {
            const TextBlock b = selected.front();
            const double e = m_blockEdge;
            const bool left = g.mode.kind == BlockDragKind::left;
            // Pulling the left edge moves x and changes the width the other way, so the right edge
            // stays: x 100 and width 200 pulled by 20 become 120 and 180, still ending at 300. A
            // right edge changes the width alone. At size 12 the width stops at 24.
            const double x = left ? b.x + e : b.x;
            // Never narrower than two letters of its size.
            const double width = std::max(left ? b.width - e : b.width + e, 2 * b.size);
            BlockEdit edit;
            edit.id = b.id;
            edit.text = b.text;
            // The upper edge stays, so text that wraps into more or fewer lines changes the block
            // downward.
            edit.box = BlockEdit::Box{x, b.top, width};
            m_settle = Settle{g.mode, QSizeF(0, 0), e};
            thenTidy(self,
                     sendBlockEdits(*m_state, g.page, QList<BlockEdit>{edit}, tr("Resize Text")),
                     [this] {
                         m_settle.reset();
                         viewport()->update();
                     });
        }
        break;
    }
    // The selection was already updated during the drag.
    case BlockDragKind::marquee:
        break;
    }
    endBlockDrag();
}

QCoro::Task<> CanvasView::editBlocksOfPages(QList<TextBlock> blocks, QList<BlockEdit> edits,
                                            QString actionName)
{
    // Each page is rewritten by itself (block ids are only unique within a page); the document
    // swaps the rewrites in together, as one step.
    QPointer<DocState> state = m_state;
    // The lists are parallel, edits[i] belonging to blocks[i]. With different lengths nothing is
    // sent, as edits could land on the wrong page.
    if (!state || blocks.size() != edits.size())
        co_return;
    std::map<int, QList<BlockEdit>> byPage;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        byPage[blocks[i].page] << edits[i];
    // With a sink set, the pages are sent to it one after another instead of together.
    if (!blockEditSink()) {
        co_await state->editBlocksOfPages(std::move(byPage), actionName);
        co_return;
    }
    for (auto& [page, ofPage] : byPage) {
        co_await sendBlockEdits(*state, page, std::move(ofPage), actionName);
        // The document may have gone during the wait. The view may have gone too, which does no
        // harm: nothing after the waits uses its members.
        if (!state)
            co_return;
    }
}

void CanvasView::commitNudge()
{
    if (!m_state)
        return;
    const QSizeF offset = m_nudge;
    // Emptied before the edit starts, so that arrow presses during the rewrite begin a new sum
    // instead of being applied twice.
    m_nudge = QSizeF(0, 0);
    const QList<TextBlock> blocks = m_state->selectedBlocks();
    // One press left and one right add up to nothing: the snapshots are dropped and no undo step
    // is made.
    if (blocks.isEmpty() || offset.isNull()) {
        clearBlockPictures();
        viewport()->update();
        return;
    }
    m_settle = Settle{{BlockDragKind::move}, offset, 0};
    QList<BlockEdit> edits;
    // Arrow keys move the whole selection on all its pages, unlike a mouse drag, which stays on
    // one page.
    for (const TextBlock& b : blocks)
        edits << moveEdit(b, offset);
    QPointer<CanvasView> self(this);
    thenTidy(self, editBlocksOfPages(blocks, edits, tr("Move Text")), [this] {
        m_settle.reset();
        clearBlockPictures();
        viewport()->update();
    });
}

// Returns whether the key was used. While the document is busy no key is taken.
bool CanvasView::blockKeyDown(QKeyEvent* event)
{
    if (!m_state || m_state->busy())
        return false;
    const int key = event->key();
    if ((event->modifiers() & Qt::ControlModifier) && key == Qt::Key_A) {
        const int current = currentPageIndex();
        if (current >= 0 && page(current)) {
            // Selects the blocks of the current page only; if they can't be had, the selection
            // becomes empty.
            m_state->setSelectedBlocks(m_state->loadBlocks(current).value_or(QList<TextBlock>{}));
            viewport()->update();
            return true;
        }
    }
    const bool deleteKey = key == Qt::Key_Backspace || key == Qt::Key_Delete;
    // A selected picture is tested before the blocks, so Delete removes it without looking at any
    // text.
    if (const std::optional<PageImage> image = m_state->selectedImage(); image && deleteKey) {
        m_state->editPicture(*image, std::nullopt, true, std::nullopt);
        return true;
    }
    const QList<TextBlock> selected = m_state->selectedBlocks();
    if (selected.isEmpty())
        return false;
    const TextBlock first = selected.front();
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Up: {
        const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
        // Page space runs upward, so Down is the negative direction.
        const QSizeF d = key == Qt::Key_Left    ? QSizeF(-step, 0)
                         : key == Qt::Key_Right ? QSizeF(step, 0)
                         : key == Qt::Key_Down  ? QSizeF(0, -step)
                                                : QSizeF(0, step);
        // The sum is zero only before the first press or when presses cancelled out. Within a
        // series the snapshots are kept, as the blocks on the page haven't moved yet.
        if (m_nudge.isNull()) {
            // A new series: picture the blocks of every page they are on.
            clearBlockPictures();
            for (const TextBlock& b : selected)
                pictureForDrag(b.page, blockFrame(b), blockKey(b));
        }
        // Only the sum and the preview change here. Three quick presses to the right make an
        // offset of 3 and, after the pause, one edit.
        m_nudge += d;
        viewport()->update();
        if (!m_nudgeTimer) {
            m_nudgeTimer = new QTimer(this);
            m_nudgeTimer->setSingleShot(true);
            connect(m_nudgeTimer, &QTimer::timeout, this, &CanvasView::commitNudge);
        }
        // Each press restarts the pause: a burst of presses is one step.
        m_nudgeTimer->start(nudgePauseMs);
        return true;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
        QList<BlockEdit> edits;
        for (const TextBlock& b : selected) {
            // An edit with an id but neither text nor box removes the block.
            BlockEdit e;
            e.id = b.id;
            edits << e;
        }
        editBlocksOfPages(selected, edits, tr("Delete Text"));
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected.size() == 1 && page(first.page))
            beginBlockEdit(first, first.page);
        // Enter counts as used even with several blocks selected, where no editor opens.
        return true;
    case Qt::Key_Escape:
        m_state->setSelectedBlocks({});
        viewport()->update();
        return true;
    default:
        return false;
    }
}

void CanvasView::beginBlockEdit(const TextBlock& b, int pageIndex)
{
    finishEditor(false);
    if (!m_state || !page(pageIndex))
        return;
    // Filled from the block only to get the font that TextLine::font() picks for it; the line
    // itself isn't kept.
    TextLine line;
    line.id = b.id;
    line.page = b.page;
    line.text = b.text;
    line.base = b.base;
    line.size = b.size;
    line.color = b.color;
    line.bold = b.bold;
    line.italic = b.italic;
    line.serif = b.serif;
    line.mono = b.mono;
    line.editable = b.editable;
    line.ownLetters = b.ownLetters;
    line.x = b.x;
    line.y = b.firstBaseline;
    line.w = b.width;
    line.h = b.size;
    const QFont font = line.font();
    // The editor covers the frame, and is at least a line and a half of the block's size high.
    QRectF rect = blockFrame(b);
    const double minHeight = b.size * 1.4;
    // bottom() is the upper edge on the page, so the extra height goes below the text and its
    // first line stays put. At size 12 the minimum is 16.8, so a frame 14 high grows by 2.8.
    if (rect.height() < minHeight)
        rect.setTop(rect.bottom() - minHeight);
    m_editingBlock = b;
    openEditor(rect, pageIndex, b.text, font.family(), b.size, b.nsColor());
    if (m_editor) {
        QTextCursor cursor(m_editor->document());
        // The whole text is selected so that the line height reaches every paragraph. It is scaled
        // to the view: 14 points at a zoom of 1.5 are 21, which keeps the editor's lines at the
        // page's spacing.
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        const double lineHeight = scaleFactor() * b.lineHeight;
        if (lineHeight > 0)
            format.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
        cursor.mergeBlockFormat(format);
        // openEditor() was given only a family and a size, so bold and italic are added to the
        // font it set.
        QFont f = m_editor->font();
        f.setBold(b.bold);
        f.setItalic(b.italic);
        m_editor->setFont(f);
        m_editor->moveCursor(QTextCursor::End);
    }
    m_hoverBlock.reset();
    viewport()->update();
}

void CanvasView::beginNewText(int pageIndex, const QPointF& p)
{
    finishEditor(false);
    if (!m_state || !page(pageIndex))
        return;
    // 300 points wide, one and a half 12-point lines high, hanging from the point (page space
    // runs upward: the box's bottom is 1.4 lines below the point, its top a little above it),
    // so that the text goes where it was clicked and grows down.
    const QRectF rect(p.x(), p.y() - 1.4 * 12, 300, 1.5 * 12);
    // Keeps the page and the clicked point, as there is no block yet that could tell where the
    // text goes. For a click at height 500 the editor's box reaches from 483.2 to 501.2.
    m_newTextAt = std::make_pair(pageIndex, p);
    openEditor(rect, pageIndex, QString(), QStringLiteral("Helvetica"), 12, Qt::black);
}

void CanvasView::drawBlockPreviews(QPainter& painter, int index)
{
    if (m_marquee && m_marqueePage == index) {
        const QRectF r = convertRectFromPage(*m_marquee, index);
        // Both tools share the one marquee; the running gesture decides between red and the
        // selection colour.
        const bool redact = m_blockDrag && m_blockDrag->mode.kind == BlockDragKind::redact;
        const QColor color = redact ? QColor(255, 59, 48) : palette().color(QPalette::Highlight);
        QColor fill = color;
        fill.setAlphaF(0.12);
        painter.fillRect(r, fill);
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
    }
    // The rectangle outlives the release until the edit is done, so the picture is shown at its
    // new place during the rewrite too.
    if (m_state && m_imageRect) {
        const std::optional<PageImage>& image = m_state->selectedImage();
        if (image && image->page == index) {
            const QRectF r = convertRectFromPage(*m_imageRect, index);
            // Until the worker delivers the picture, the outline alone shows where it goes.
            if (!m_imageSnapshot.isNull())
                painter.drawImage(r, m_imageSnapshot);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(r);
        }
    }
    // The shift has three possible sources: a running drag comes first, then a finished move still
    // being written, and otherwise the sum of arrow presses.
    QSizeF offset = m_nudge;
    if (m_blockDrag && m_blockDrag->mode.kind == BlockDragKind::move && m_dragging)
        offset = m_blockOffset;
    else if (m_settle && m_settle->mode.kind == BlockDragKind::move)
        offset = m_settle->offset;
    if (offset.isNull() || !m_state)
        return;
    for (const TextBlock& b : m_state->selectedBlocks()) {
        if (b.page != index)
            continue;
        const QRectF from = convertRectFromPage(blockFrame(b), index);
        const QRectF to =
            convertRectFromPage(blockFrame(b).translated(offset.width(), offset.height()), index);
        const auto it = m_blockSnapshots.constFind(blockKey(b));
        if (it == m_blockSnapshots.constEnd()) {
            // Its picture is still being drawn: an outline shows where it goes.
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(to);
            continue;
        }
        // White hides the block at its old place, since the page still shows it there until the
        // rewrite; then its snapshot is drawn at the new one.
        painter.fillRect(from, Qt::white);
        painter.drawImage(to, *it);
    }
}

} // namespace parvel
