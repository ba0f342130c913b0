/*
 * Turns an AIAction into changes to a PDF document: marks around a text block, free shapes, links,
 * the removal of annotations, and a text style. Marks and links first resolve a block id, with
 * optional search text, to a LocatedItem holding the page and its line rectangles, and the drawing
 * code works only from those. Each annotation is created on the page first and then handed to
 * DocState. Requests that cannot be carried out give an empty optional, or in removal a count of
 * zero. Coordinates are in page space, where y grows upward, so QRectF's top() is the lower edge
 * and bottom() the upper one.
 */
#include "ai/AIMarks.h"

#include "document/DocState.h"
#include "pdf/Annotation.h"
#include "pdf/Error.h"
#include "pdf/Search.h"
#include "pdf/Selection.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

using pdf::AnnotationType;

QRectF grown(const QRectF& r, double dx, double dy)
{
    return r.adjusted(-dx, -dy, dx, dy);
}

// The line rectangles of a selection on one page, leaving out slivers.
QList<QRectF> lineRectsOn(const pdf::Selection& selection, const pdf::Page& page)
{
    QList<QRectF> rects;
    for (const pdf::Selection& line : selection.byLine()) {
        const QRectF r = line.bounds(page);
        // Zero-width or hairline pieces of half a point or less would become marks or links nobody
        // can see, so the list can end up empty even for a non-empty selection.
        if (!r.isNull() && r.width() > 0.5)
            rects << r;
    }
    return rects;
}

bool addOn(DocState& state, const pdf::Page& page, const pdf::Annotation& annotation)
{
    state.addAnnotation(annotation, page, false);
    return true;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

pdf::Border widthBorder(double width)
{
    pdf::Border border;
    border.width = width;
    return border;
}

} // namespace

// Accepts negative values too, because shape extents may run left or upward. NaN and infinity fail
// the finite test before the range is compared.
bool plausiblePagePoints(double value)
{
    // Far beyond the largest page a PDF allows (about 5 km), yet nowhere near an overflow.
    return std::isfinite(value) && std::abs(value) <= 1e6;
}

QColor aiColor(const std::optional<QString>& name)
{
    const QString n = name.value_or(QString());
    if (n == QLatin1String("orange"))
        return QColor::fromRgbF(0.96f, 0.52f, 0.10f);
    if (n == QLatin1String("yellow"))
        return QColor::fromRgbF(0.98f, 0.80f, 0.10f);
    if (n == QLatin1String("green"))
        return QColor::fromRgbF(0.10f, 0.62f, 0.30f);
    if (n == QLatin1String("blue"))
        return QColor::fromRgbF(0.07f, 0.36f, 0.95f);
    if (n == QLatin1String("purple"))
        return QColor::fromRgbF(0.52f, 0.25f, 0.90f);
    if (n == QLatin1String("black"))
        return QColor(Qt::black);
    if (n == QLatin1String("gray"))
        return QColor::fromRgbF(0.45f, 0.45f, 0.48f);
    if (n == QLatin1String("white"))
        return QColor(Qt::white);
    // Red has no branch of its own: the name "red", a missing name and an unknown name all end
    // here. Callers that want another default must test whether a colour was given before calling.
    return QColor::fromRgbF(0.88f, 0.13f, 0.15f);
}

QRectF unionOfLineRects(const QList<QRectF>& rects)
{
    // The early return protects front(), which must not be called on an empty list.
    if (rects.isEmpty())
        return QRectF();
    QRectF u = rects.front();
    for (const QRectF& r : rects)
        u = u.united(r);
    return u;
}

std::optional<LocatedItem> locateOutlineItem(const DocState& state,
                                             const std::optional<QString>& id,
                                             const std::optional<QString>& find,
                                             const QList<TextBlock>& blocks)
{
    return locateOutlineItem(state.pdf(), id, find, blocks);
}

// Finds the block by id, then narrows it to the searched text if there is any. An empty result
// means no id, an unknown id, a page out of range, text not found on the page, or a pdf::Error. A
// returned item can still have no rectangles when the matched text consists only of slivers, so
// callers have to cope with an empty list.
std::optional<LocatedItem> locateOutlineItem(const pdf::Document& pdf,
                                             const std::optional<QString>& id,
                                             const std::optional<QString>& find,
                                             const QList<TextBlock>& blocks)
{
    if (!id)
        return std::nullopt;
    const TextBlock* block = nullptr;
    for (const TextBlock& b : blocks) {
        if (b.id == *id) {
            block = &b;
            break;
        }
    }
    if (!block)
        return std::nullopt;
    LocatedItem item;
    try {
        if (block->page < 0 || block->page >= pdf.pageCount())
            return std::nullopt;
        item.page = pdf.page(block->page);
    } catch (const pdf::Error&) {
        return std::nullopt;
    }
    item.pageIndex = block->page;
    // A block stores its upper edge, while QRectF wants the smaller y. With top 700 and height 12
    // the rectangle runs from y 688 to 700, and the search area below, 3 points larger on each
    // side, from 685 to 703. The margin tolerates glyphs that stick out slightly from the block.
    const QRectF itemRect(block->x, block->top - block->height, block->width, block->height);
    const QRectF search = grown(itemRect, 3, 3);
    const QString wanted = find.value_or(QString()).trimmed();
    try {
        if (wanted.isEmpty()) {
            item.rects = lineRectsOn(pdf::Selection::inRect(item.page, search), item.page);
            // Without selectable text inside the block, its own rectangle stands in, so the item
            // can still be marked or linked.
            if (item.rects.isEmpty())
                item.rects = {itemRect};
            return item;
        }
        const QList<pdf::Selection> matches = pdf::findInPage(item.page, wanted);
        if (matches.isEmpty())
            return std::nullopt;
        // The same words may occur several times on the page. The first match touching the block
        // wins; if none does, the first match on the page is kept, so the result can lie outside
        // the block. The pointer refers into matches and is valid only while that list lives.
        const pdf::Selection* chosen = &matches.front();
        for (const pdf::Selection& m : matches) {
            if (m.bounds(item.page).intersects(search)) {
                chosen = &m;
                break;
            }
        }
        item.rects = lineRectsOn(*chosen, item.page);
    } catch (const pdf::Error&) {
        return std::nullopt;
    }
    return item;
}

std::optional<QString> drawAIMark(DocState& state, const AIAction& action,
                                  const QList<TextBlock>& blocks)
{
    return drawAIMark(state, action, locateOutlineItem(state, action.id, action.find, blocks));
}

// Expects action.id to be set whenever an item is passed, because the closing description
// dereferences it. An item from locateOutlineItem called with the same action guarantees this,
// since that function returns nothing without an id.
std::optional<QString> drawAIMark(DocState& state, const AIAction& action,
                                  const std::optional<LocatedItem>& item)
{
    if (!item || item->rects.isEmpty())
        return std::nullopt;
    const QRectF u = unionOfLineRects(item->rects);
    const QColor color = aiColor(action.color);
    const QString style = action.style.value_or(QStringLiteral("box"));
    const QRectF box = item->page.cropBox();
    const pdf::Page& page = item->page;

    try {
        if (style == QLatin1String("highlight") || style == QLatin1String("underline") ||
            style == QLatin1String("strike")) {
            const AnnotationType type =
                style == QLatin1String("highlight")   ? AnnotationType::Highlight
                : style == QLatin1String("underline") ? AnnotationType::Underline
                                                      : AnnotationType::StrikeOut;
            // Highlights are translucent so the text stays readable, and turn yellow when no
            // colour is given, whereas underline and strike fall back to red. A colour that is
            // given but unknown still yields red, even for a highlight.
            const QColor c =
                type == AnnotationType::Highlight
                    ? withAlpha(action.color ? color : aiColor(QStringLiteral("yellow")), 0.45)
                    : color;
            // One annotation per line keeps a multi-line mark on the text itself; the union would
            // also cover the blank ends of short lines.
            for (const QRectF& r : item->rects) {
                pdf::Annotation a = pdf::addAnnotation(page, type, r);
                a.setColor(c);
                addOn(state, page, a);
            }
        } else if (style == QLatin1String("oval")) {
            // An ellipse touching the corners of the text box would cut through the text, so the
            // padding scales with size and has a minimum. For text 100 by 12 it is 12 sideways and
            // 6 up and down, giving an oval of 124 by 24.
            pdf::Annotation a = pdf::addAnnotation(
                page, AnnotationType::Circle,
                grown(u, std::max(0.12 * u.width(), 8.0), std::max(0.5 * u.height(), 6.0)));
            a.setColor(color);
            a.setBorder(widthBorder(2));
            addOn(state, page, a);
        } else if (style == QLatin1String("arrow")) {
            // The arrow needs 68 points beside the text: a 3 point gap, 55 for the shaft and 10
            // for the bounds' margin. If the right side has more than 70 it goes there, otherwise
            // to the left. With text ending at x 300 on a page 612 wide, the tip is at 303 and the
            // tail at 358.
            const bool right = box.right() > u.right() + 70;
            const QPointF tip(right ? u.right() + 3 : u.left() - 3, u.center().y());
            // The tail sits 38 points above the middle of the text, so the arrow points down at
            // it, but stays 6 points below the top of the page box.
            const QPointF tail(tip.x() + (right ? 55 : -55),
                               std::min(u.center().y() + 38, box.bottom() - 6));
            // QRectF's bottom() is the larger y: in page space, the top of the page box.
            const QRectF bounds = grown(QRectF(tail, tip).normalized(), 10, 10);
            pdf::Annotation a = pdf::addAnnotation(page, AnnotationType::Line, bounds);
            a.setLinePoints(tail, tip);
            a.setLineStyles(pdf::LineEnding::None, pdf::LineEnding::ClosedArrow);
            a.setColor(color);
            a.setInteriorColor(color);
            a.setBorder(widthBorder(2));
            addOn(state, page, a);
        } else if (style == QLatin1String("note")) {
            // The 20 point icon stands 4 points right of the text, or is pulled back to end 4
            // points before the page edge. Vertically it reaches from 18 below the text's upper
            // edge to 2 above it.
            const QRectF bounds(std::min(u.right() + 4, box.right() - 24), u.bottom() - 18, 20, 20);
            pdf::Annotation a = pdf::addAnnotation(page, AnnotationType::Text, bounds);
            a.setContents(action.text.value_or(QString()));
            a.setColor(action.color ? color : aiColor(QStringLiteral("yellow")));
            addOn(state, page, a);
        } else if (style == QLatin1String("check") || style == QLatin1String("cross")) {
            const bool check = style == QLatin1String("check");
            // The sign is a square a tenth larger than the text height and never under 11 points:
            // text 12 high gives 13.2. The same size sets the right-hand limit, the stroke points
            // and the pen width, so they scale together.
            const double s = std::max(10.0, u.height()) * 1.1;
            const QRectF bounds(std::min(u.right() + 6, box.right() - s - 4),
                                u.center().y() - s / 2, s, s);
            const QPointF o = bounds.topLeft(); // the lower-left corner in page space
            // Maps fractions of the square to page points, with fy 0 at the lower edge and 1 at
            // the upper. The check therefore starts halfway up, dips to 0.15 and rises to 0.88.
            // Fractions stay inside 0 to 1 to keep the strokes within the bounds.
            auto at = [&](double fx, double fy) { return o + QPointF(fx * s, fy * s); };
            QList<QList<QPointF>> paths;
            if (check)
                paths = {{at(0.08, 0.5), at(0.38, 0.15), at(0.92, 0.88)}};
            else
                paths = {{at(0.12, 0.12), at(0.88, 0.88)}, {at(0.12, 0.88), at(0.88, 0.12)}};
            pdf::Annotation a = pdf::addAnnotation(page, AnnotationType::Ink, bounds);
            a.setColor(action.color ? color
                                    : aiColor(QString::fromLatin1(check ? "green" : "red")));
            a.setBorder(widthBorder(std::max(0.125 * s, 1.5)));
            a.setInkPaths(paths);
            addOn(state, page, a);
        } else {
            // Serves "box" and also every style name not handled above.
            pdf::Annotation a = pdf::addAnnotation(page, AnnotationType::Square, grown(u, 4, 3));
            a.setColor(color);
            a.setBorder(widthBorder(2));
            addOn(state, page, a);
        }
    } catch (const pdf::Error&) {
        return std::nullopt;
    }

    QString line = style + QStringLiteral(" on [") + *action.id + QStringLiteral("]");
    if (action.find && !action.find->isEmpty())
        line += QStringLiteral(" \u201C") + *action.find + QStringLiteral("\u201D");
    return line;
}

// Draws at given coordinates instead of at a text block. The page number counts from 1 and
// defaults to the first page; x and top are required, while width and height default to 100 and
// 60.
std::optional<QString> drawAIShape(DocState& state, const AIAction& action)
{
    const int n = action.page.value_or(1);
    if (n < 1 || n > state.pdf().pageCount())
        return std::nullopt;
    if (!action.x || !action.top)
        return std::nullopt;
    const double x = *action.x, top = *action.top;
    const double w = action.width.value_or(100), h = action.height.value_or(60);
    for (double v : {x, top, w, h}) {
        if (!plausiblePagePoints(v))
            return std::nullopt;
    }
    const QColor color = aiColor(action.color);
    const QString shape = action.shape.value_or(QStringLiteral("rect"));
    try {
        const pdf::Page page = state.pdf().page(n - 1);
        if (shape == QLatin1String("line") || shape == QLatin1String("arrow")) {
            // The line runs from (x, top) to the opposite corner, so x 100, top 700 with the
            // default size ends at (200, 640). Signs are kept because they give the direction: a
            // negative height makes the line climb.
            const QPointF start(x, top), end(x + w, top - h);
            // Normalizing is needed because the end usually lies below the start, which gives a
            // negative height. The margin leaves room for the arrowhead and gives a level or
            // upright line an area.
            const QRectF bounds = grown(QRectF(start, end).normalized(), 10, 10);
            pdf::Annotation a = pdf::addAnnotation(page, AnnotationType::Line, bounds);
            a.setLinePoints(start, end);
            a.setLineStyles(pdf::LineEnding::None, shape == QLatin1String("arrow")
                                                       ? pdf::LineEnding::ClosedArrow
                                                       : pdf::LineEnding::None);
            a.setColor(color);
            a.setInteriorColor(color);
            a.setBorder(widthBorder(2));
            addOn(state, page, a);
        } else {
            // Negative extents are folded into a proper rectangle: x 200 with width -50 covers 150
            // to 200.
            const QRectF rect(std::min(x, x + w), std::min(top, top - h), std::abs(w), std::abs(h));
            pdf::Annotation a = pdf::addAnnotation(
                page,
                shape == QLatin1String("oval") ? AnnotationType::Circle : AnnotationType::Square,
                rect);
            a.setColor(color);
            a.setBorder(widthBorder(2));
            if (action.filled.value_or(false))
                a.setInteriorColor(withAlpha(color, 0.3));
            addOn(state, page, a);
        }
    } catch (const pdf::Error&) {
        return std::nullopt;
    }
    return QStringLiteral("drew a ") + shape + QStringLiteral(" on page ") + QString::number(n);
}

// Removes by annotation subtype, not by who drew the annotation, so a kind also takes matching
// marks from elsewhere. A page of 1 or more limits the work to that page; otherwise all pages are
// visited. An unknown kind matches nothing and the count stays 0.
int removeAIMarks(DocState& state, const AIAction& action)
{
    QList<int> pages;
    const int count = state.pageCount();
    if (action.page && *action.page >= 1) {
        pages << *action.page - 1;
    } else {
        for (int i = 0; i < count; ++i)
            pages << i;
    }
    const QString kind = action.style.value_or(QStringLiteral("all"));
    int removed = 0;
    for (int index : std::as_const(pages)) {
        pdf::Page page;
        QList<pdf::Annotation> list;
        try {
            // The requested page has only been checked against its lower limit, so a number past
            // the end is dropped here.
            if (index < 0 || index >= state.pdf().pageCount())
                continue;
            page = state.pdf().page(index);
            list = pdf::annotations(page);
        } catch (const pdf::Error&) {
            continue;
        }
        for (const pdf::Annotation& a : std::as_const(list)) {
            try {
                if (!a.isValid())
                    continue;
                // Stripping the slash lets the names below match whether or not the subtype
                // carries the PDF name prefix.
                const QString type = a.subtype().remove(QLatin1Char('/'));
                // Form fields, links and popups are kept even for "all", so links made by
                // addAILink survive this call.
                if (type == QLatin1String("Widget") || type == QLatin1String("Link") ||
                    type == QLatin1String("Popup"))
                    continue;
                // Arrows and plain lines share the Line subtype; only the ending at the second
                // point tells them apart, which is where the drawing functions above put the
                // arrowhead.
                const bool arrowEnd =
                    type == QLatin1String("Line") && a.endLineStyle() != pdf::LineEnding::None;
                bool match = false;
                if (kind == QLatin1String("all"))
                    match = true;
                else if (kind == QLatin1String("box"))
                    match = type == QLatin1String("Square");
                else if (kind == QLatin1String("oval"))
                    match = type == QLatin1String("Circle");
                else if (kind == QLatin1String("highlight"))
                    match = type == QLatin1String("Highlight");
                else if (kind == QLatin1String("underline"))
                    match = type == QLatin1String("Underline");
                else if (kind == QLatin1String("strike"))
                    match = type == QLatin1String("StrikeOut");
                else if (kind == QLatin1String("arrow"))
                    match = type == QLatin1String("Line") && arrowEnd;
                else if (kind == QLatin1String("line"))
                    match = type == QLatin1String("Line") && !arrowEnd;
                else if (kind == QLatin1String("note"))
                    match = type == QLatin1String("Text") || type == QLatin1String("FreeText");
                else if (kind == QLatin1String("ink") || kind == QLatin1String("check") ||
                         kind == QLatin1String("cross"))
                    match = type == QLatin1String("Ink");
                else if (kind == QLatin1String("stamp"))
                    match =
                        type == QLatin1String("Stamp") || a.marker() == DocState::signatureMarker();
                if (!match)
                    continue;
                state.removeAnnotation(a, page);
                // Counted only after the removal returned, so an annotation that throws is skipped
                // and left out of the total.
                ++removed;
            } catch (const pdf::Error&) {
            }
        }
    }
    return removed;
}

std::optional<QString> addAILink(DocState& state, const AIAction& action,
                                 const QList<TextBlock>& blocks)
{
    return addAILink(state, action, locateOutlineItem(state, action.id, action.find, blocks));
}

std::optional<QString> addAILink(DocState& state, const AIAction& action,
                                 const std::optional<LocatedItem>& item)
{
    if (!item || !action.url || action.url->isEmpty())
        return std::nullopt;
    const QString url = *action.url;

    // "page:N" for a page of this document; otherwise only web and mail addresses, never a
    // file, a script or a program's own scheme.
    pdf::Page target;
    if (url.startsWith(QLatin1String("page:"))) {
        bool ok = false;
        const int n = url.mid(5).toInt(&ok);
        if (ok && n >= 1 && n <= state.pdf().pageCount()) {
            try {
                target = state.pdf().page(n - 1);
            } catch (const pdf::Error&) {
            }
        }
    }
    QUrl address;
    // A "page:" value with a bad or out-of-range number also arrives here and is refused, since
    // its scheme is neither web nor mail. For example, "page:12" in a document of 10 pages links
    // nothing.
    if (!target) {
        address = QUrl(url, QUrl::StrictMode);
        const QString scheme = address.scheme().toLower();
        // A web address needs a host and a mail address needs a recipient part, so a bare "https:"
        // or "mailto:" is turned down.
        const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                         !address.host().isEmpty();
        const bool mail = scheme == QLatin1String("mailto") && !address.path().isEmpty();
        if (!address.isValid() || !(web || mail))
            return std::nullopt;
    }
    int added = 0;
    for (const QRectF& r : item->rects) {
        try {
            // The destination is the upper-left of the target page, as bottom() is the larger y.
            pdf::Annotation a =
                target ? pdf::addLink(item->page, r, target, QPointF(0, target.cropBox().bottom()))
                       : pdf::addLink(item->page, r, address);
            // PDF gives links a visible one-point border by default, so zero has to be set
            // explicitly.
            a.setBorder(widthBorder(0));
            state.addAnnotation(a, item->page, false);
            // Lines are linked independently: one failure does not undo the others, and a single
            // success is enough for the result to be reported.
            ++added;
        } catch (const pdf::Error&) {
        }
    }
    if (added == 0)
        return std::nullopt; // nothing was linked
    return QStringLiteral("linked [") + *action.id + QStringLiteral("] to ") + url;
}

// Collects only the properties the action really changes; fields left unset mean the text keeps
// what it has. Missing values and "keep" set nothing, and an unusable size is ignored without
// rejecting the rest.
std::optional<BlockStyle> makeAITextStyle(const AIAction& action)
{
    BlockStyle style;
    if (action.size && *action.size > 0 && plausiblePagePoints(*action.size))
        style.size = *action.size;
    if (action.weight == QLatin1String("bold"))
        style.bold = true;
    else if (action.weight == QLatin1String("regular"))
        style.bold = false;
    if (action.slant == QLatin1String("italic"))
        style.italic = true;
    else if (action.slant == QLatin1String("upright"))
        style.italic = false;
    if (action.color && *action.color != QLatin1String("keep")) {
        // Stored as red, green and blue from 0 to 1, so "orange" becomes roughly 0.96, 0.52, 0.10.
        // Alpha is dropped, and an unknown name gives red.
        const QColor c = aiColor(action.color).toRgb();
        style.color = QList<double>{c.redF(), c.greenF(), c.blueF()};
    }
    if (action.align && *action.align != QLatin1String("keep"))
        style.align = *action.align;
    if (action.family && *action.family != QLatin1String("keep"))
        style.family = *action.family;
    // Equal to a default style means nothing was requested, which callers can tell from a real
    // change by the empty result.
    if (style == BlockStyle{})
        return std::nullopt;
    return style;
}

} // namespace parvel
