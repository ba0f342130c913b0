/*
 * Reads and edits a PDF's bookmark tree in place. An item is just a document and an object number,
 * so each operation looks its dictionary up again and follows or rewrites the /First, /Last,
 * /Next, /Prev and /Parent references. A new item starts outside the tree and insertChild links it
 * in; to move one, call removeFromParent first. Both then recompute /Count up to the root. Methods
 * that touch PDF objects hold the document's mutex, and some call others while holding it, so it
 * must be one that a thread can lock again.
 */
#include "pdf/Outline.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"

#include <cmath>

namespace parvel::pdf {

using detail::guarded;
using detail::Lock;

namespace {

// An outline cycle in a damaged file must not hang us.
constexpr int kMaxSiblings = 1 << 20;
// Bounds the way down in visibleDescendants as well as the climbs along /Parent in updateCounts
// and insertChild, so a damaged file with a loop in either direction still comes to an end.
constexpr int kMaxDepth = 256;

// The pointer returned is borrowed: callers must not drop it, and use it only while they hold the
// document's lock.
pdf_obj* object(pdf_document* doc, int num)
{
    pdf_obj* obj = nullptr;
    guarded("The outline couldn't be read", [&](fz_context* c) {
        obj = pdf_load_object(c, doc, num);
        pdf_drop_obj(c, obj); // the document keeps it
    });
    return obj;
}

// Gives 0 when the key is missing, holds a direct value or leads to something other than a
// dictionary. No PDF object in use has number 0, so callers can take it as "none" and end their
// walks on it.
int numOf(pdf_obj* dict, pdf_obj* key)
{
    int num = 0;
    guarded("The outline couldn't be read", [&](fz_context* c) {
        pdf_obj* v = pdf_dict_get(c, dict, key);
        num = pdf_is_indirect(c, v) && pdf_is_dict(c, v) ? pdf_to_num(c, v) : 0;
    });
    return num;
}

// The counterpart of numOf: 0 deletes the key, so a neighbour that doesn't exist can be passed
// straight through and leaves no dangling reference.
void putRef(pdf_document* doc, pdf_obj* dict, pdf_obj* key, int num)
{
    guarded("The outline couldn't be changed", [&](fz_context* c) {
        if (num)
            pdf_dict_put_drop(c, dict, key, pdf_new_indirect(c, doc, num, 0));
        else
            pdf_dict_del(c, dict, key);
    });
}

QList<int> childNums(pdf_document* doc, int num)
{
    QList<int> out;
    pdf_obj* item = object(doc, num);
    for (int child = numOf(item, PDF_NAME(First)); child && out.size() < kMaxSiblings;
         child = numOf(object(doc, child), PDF_NAME(Next))) {
        // A chain that comes back to an item already listed ends there: /First 5, then /Next 7,
        // then /Next 5 gives 5 and 7.
        if (out.contains(child))
            break;
        out.append(child);
    }
    return out;
}

// Counts the rows shown below `num` when it is open: each child, and what lies below those
// children that are open themselves. Three children, one open with two leaves and one closed with
// four, make 3 + 2 = 5. Only the sign of a child's stored /Count is used; the amount is counted
// anew.
int visibleDescendants(pdf_document* doc, int num, int depth)
{
    if (depth > kMaxDepth)
        return 0;
    int total = 0;
    for (int child : childNums(doc, num)) {
        ++total;
        int count = 0;
        pdf_obj* childObj = object(doc, child);
        guarded("The outline couldn't be read", [&](fz_context* c) {
            count = pdf_dict_get_int(c, childObj, PDF_NAME(Count));
        });
        if (count > 0)
            total += visibleDescendants(doc, child, depth + 1);
    }
    return total;
}

// Recomputes /Count from `num` up to the root. A closed item (negative count) stays closed.
void updateCounts(pdf_document* doc, int num)
{
    // The order from the bottom up matters. A leaf that gains its first child goes from no /Count
    // to 1, and only then does the pass over its parent see it as open and add the new row.
    for (int depth = 0; num && depth < kMaxDepth; ++depth) {
        pdf_obj* item = object(doc, num);
        const int parent = numOf(item, PDF_NAME(Parent));
        const int visible = visibleDescendants(doc, num, 0);
        guarded("The outline couldn't be changed", [&](fz_context* c) {
            // An item without a parent, such as the root, never counts as closed. A closed item
            // keeps its minus sign: -2 becomes -3 when a visible row is added. With no children
            // left /Count goes away, and the closed state with it.
            const bool closed = parent && pdf_dict_get_int(c, item, PDF_NAME(Count)) < 0;
            if (visible == 0)
                pdf_dict_del(c, item, PDF_NAME(Count));
            else
                pdf_dict_put_int(c, item, PDF_NAME(Count), closed ? -visible : visible);
        });
        num = parent;
    }
}

} // namespace

Document OutlineItem::document() const
{
    return Document(m_doc);
}

std::optional<QString> OutlineItem::label() const
{
    Lock lock(m_doc->mutex);
    const char* text = nullptr;
    pdf_obj* item = object(m_doc->doc, m_num);
    guarded("The bookmark couldn't be read", [&](fz_context* c) {
        pdf_obj* title = pdf_dict_get(c, item, PDF_NAME(Title));
        if (pdf_is_string(c, title))
            text = pdf_to_text_string(c, title);
    });
    if (!text)
        return std::nullopt;
    // The text belongs to MuPDF's object, so it is copied into the QString while the lock is still
    // held.
    return QString::fromUtf8(text);
}

void OutlineItem::setLabel(const std::optional<QString>& label)
{
    Lock lock(m_doc->mutex);
    // Converted before the guarded call, because MuPDF's errors jump past C++ objects made inside
    // it. No label removes /Title, while an empty one stores an empty string.
    const QByteArray utf8 = label ? label->toUtf8() : QByteArray();
    const bool remove = !label.has_value();
    pdf_obj* item = object(m_doc->doc, m_num);
    guarded("The bookmark couldn't be renamed", [&](fz_context* c) {
        if (remove)
            pdf_dict_del(c, item, PDF_NAME(Title));
        else
            pdf_dict_put_text_string(c, item, PDF_NAME(Title), utf8.constData());
    });
    ++m_doc->changeCount;
}

std::optional<Destination> OutlineItem::destination() const
{
    Lock lock(m_doc->mutex);
    int pageNum = 0;
    // NAN marks a coordinate the destination leaves open, so that a real 0 isn't mistaken for a
    // missing one.
    double x = NAN, y = NAN;
    pdf_obj* item = object(m_doc->doc, m_num);
    guarded("The bookmark couldn't be read", [&](fz_context* c) {
        pdf_obj* dest = pdf_dict_get(c, item, PDF_NAME(Dest));
        // /Dest comes first; a GoTo action is looked at only without it. Actions of other kinds
        // give no destination.
        if (!dest) {
            pdf_obj* action = pdf_dict_get(c, item, PDF_NAME(A));
            if (pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(GoTo)))
                dest = pdf_dict_get(c, action, PDF_NAME(D));
        }
        // A name or string stands for a destination kept elsewhere in the document. What the
        // lookup finds may be the array itself or a dictionary with the array in its /D, hence the
        // second step.
        if (pdf_is_name(c, dest) || pdf_is_string(c, dest))
            dest = pdf_lookup_dest(c, m_doc->doc, dest);
        if (pdf_is_dict(c, dest))
            dest = pdf_dict_get(c, dest, PDF_NAME(D));
        pdf_obj* page = pdf_array_get(c, dest, 0);
        // The page must be a reference to a dictionary. For a plain page number, or when no array
        // was found, pageNum stays 0 and the answer is none.
        if (!pdf_is_indirect(c, page) || !pdf_is_dict(c, page))
            return;
        pageNum = pdf_to_num(c, page);
        pdf_obj* kind = pdf_array_get(c, dest, 1);
        pdf_obj* a = pdf_array_get(c, dest, 2);
        pdf_obj* b = pdf_array_get(c, dest, 3);
        if (pdf_name_eq(c, kind, PDF_NAME(XYZ))) {
            if (pdf_is_number(c, a))
                x = pdf_to_real(c, a);
            if (pdf_is_number(c, b))
                y = pdf_to_real(c, b);
        } else if (pdf_name_eq(c, kind, PDF_NAME(FitH)) || pdf_name_eq(c, kind, PDF_NAME(FitBH))) {
            // The meaning of the first number depends on the kind: here it is the top, so [page
            // /FitH 700] sets y to 700 and leaves x open.
            if (pdf_is_number(c, a))
                y = pdf_to_real(c, a);
        } else if (pdf_name_eq(c, kind, PDF_NAME(FitV)) || pdf_name_eq(c, kind, PDF_NAME(FitBV))) {
            if (pdf_is_number(c, a))
                x = pdf_to_real(c, a);
        } else if (pdf_name_eq(c, kind, PDF_NAME(FitR))) {
            // The numbers are left, bottom, right, top, so the top is at index 5: [page /FitR 10
            // 20 300 400] gives the point (10, 400).
            pdf_obj* top = pdf_array_get(c, dest, 5);
            if (pdf_is_number(c, a))
                x = pdf_to_real(c, a);
            if (pdf_is_number(c, top))
                y = pdf_to_real(c, top);
        }
    });
    if (!pageNum)
        return std::nullopt;
    Destination d;
    d.page = Page(detail::makePageRef(m_doc, pageNum));
    // An unspecified coordinate keeps the view where it is; we take the top-left corner.
    const QRectF crop = d.page.cropBox();
    // PDF's y axis points up, so the top edge is the crop box's largest y, not QRectF's top().
    d.point = QPointF(std::isnan(x) ? crop.left() : x, std::isnan(y) ? maxY(crop) : y);
    return d;
}

void OutlineItem::setDestination(const std::optional<Destination>& destination)
{
    Lock lock(m_doc->mutex);
    // Checked before anything changes. The page is stored by its object number, which means
    // something only within its own document.
    if (destination && (destination->page.isNull() || destination->page.ref()->doc != m_doc))
        throw Error(QStringLiteral("A bookmark can only lead to a page of its own document."));
    pdf_obj* item = object(m_doc->doc, m_num);
    const int pageNum = destination ? destination->page.ref()->num : 0;
    const double x = destination ? destination->point.x() : 0;
    const double y = destination ? destination->point.y() : 0;
    guarded("The bookmark couldn't be changed", [&](fz_context* c) {
        // An old GoTo action has to go even when the destination is being removed: destination()
        // would otherwise fall back to it and still report the old target.
        pdf_obj* action = pdf_dict_get(c, item, PDF_NAME(A));
        if (pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(GoTo)))
            pdf_dict_del(c, item, PDF_NAME(A));
        if (!pageNum) {
            pdf_dict_del(c, item, PDF_NAME(Dest));
            return;
        }
        pdf_obj* dest = pdf_dict_put_array(c, item, PDF_NAME(Dest), 5);
        pdf_array_push_drop(c, dest, pdf_new_indirect(c, m_doc->doc, pageNum, 0));
        pdf_array_push(c, dest, PDF_NAME(XYZ));
        pdf_array_push_real(c, dest, x);
        pdf_array_push_real(c, dest, y);
        // The null zoom tells a reader to keep the zoom it has.
        pdf_array_push(c, dest, PDF_NULL);
    });
    ++m_doc->changeCount;
}

OutlineItem OutlineItem::parent() const
{
    Lock lock(m_doc->mutex);
    const int parent = numOf(object(m_doc->doc, m_num), PDF_NAME(Parent));
    return parent ? OutlineItem(m_doc, parent) : OutlineItem();
}

// Found by walking the parent's chain of children. The answer is -1 without a parent, and also
// when that chain doesn't reach this item.
int OutlineItem::index() const
{
    Lock lock(m_doc->mutex);
    const int parent = numOf(object(m_doc->doc, m_num), PDF_NAME(Parent));
    return parent ? static_cast<int>(childNums(m_doc->doc, parent).indexOf(m_num)) : -1;
}

int OutlineItem::childCount() const
{
    Lock lock(m_doc->mutex);
    return static_cast<int>(childNums(m_doc->doc, m_num).size());
}

OutlineItem OutlineItem::child(int index) const
{
    Lock lock(m_doc->mutex);
    const QList<int> kids = childNums(m_doc->doc, m_num);
    // The index counts from 0 but the message from 1: child(3) of an item with three children
    // reports that there is no item 4.
    if (index < 0 || index >= kids.size())
        throw Error(QStringLiteral("The bookmark has no item %1.").arg(index + 1));
    return OutlineItem(m_doc, kids[index]);
}

QList<OutlineItem> OutlineItem::children() const
{
    Lock lock(m_doc->mutex);
    QList<OutlineItem> out;
    for (int num : childNums(m_doc->doc, m_num))
        out.append(OutlineItem(m_doc, num));
    return out;
}

// All checks come before the first write, so a refused insertion leaves the tree as it was. An
// index equal to the number of children appends.
void OutlineItem::insertChild(int index, const OutlineItem& item)
{
    Lock lock(m_doc->mutex);
    if (item.isNull() || item.m_doc != m_doc)
        throw Error(QStringLiteral("A bookmark can only move within its own document."));
    pdf_document* doc = m_doc->doc;
    if (numOf(object(doc, item.m_num), PDF_NAME(Parent)))
        throw Error(QStringLiteral("The bookmark is already in the outline."));
    // Climbs from this item to the top. Meeting `item` on the way, or at the very start, means
    // that linking it here would close a loop.
    for (int up = m_num, depth = 0; up && depth < kMaxDepth; up = numOf(object(doc, up), PDF_NAME(Parent)), ++depth) {
        if (up == item.m_num)
            throw Error(QStringLiteral("A bookmark can't go inside itself."));
    }
    const QList<int> kids = childNums(doc, m_num);
    if (index < 0 || index > kids.size())
        throw Error(QStringLiteral("A bookmark can't be inserted at position %1.").arg(index + 1));
    const int prev = index > 0 ? kids[index - 1] : 0;
    const int next = index < kids.size() ? kids[index] : 0;
    pdf_obj* self = object(doc, m_num);
    pdf_obj* child = object(doc, item.m_num);
    putRef(doc, child, PDF_NAME(Parent), m_num);
    putRef(doc, child, PDF_NAME(Prev), prev);
    putRef(doc, child, PDF_NAME(Next), next);
    // Where a neighbour is missing, the parent's own end is set instead. Putting 6 between 4 and 9
    // changes 4's /Next and 9's /Prev; appending it after 9 changes 9's /Next and the parent's
    // /Last; in an empty parent both /First and /Last become 6.
    putRef(doc, prev ? object(doc, prev) : self, prev ? PDF_NAME(Next) : PDF_NAME(First), item.m_num);
    putRef(doc, next ? object(doc, next) : self, next ? PDF_NAME(Prev) : PDF_NAME(Last), item.m_num);
    updateCounts(doc, m_num);
    ++m_doc->changeCount;
}

// Takes the item out with everything below it; its object stays in the document and can be
// inserted again. An item without a parent is left alone and doesn't count as a change.
void OutlineItem::removeFromParent()
{
    Lock lock(m_doc->mutex);
    pdf_document* doc = m_doc->doc;
    pdf_obj* self = object(doc, m_num);
    const int parent = numOf(self, PDF_NAME(Parent));
    if (!parent)
        return;
    // Both neighbours are read before any link is rewritten, as they are needed to join the two
    // sides.
    const int prev = numOf(self, PDF_NAME(Prev));
    const int next = numOf(self, PDF_NAME(Next));
    pdf_obj* parentObj = object(doc, parent);
    // At an end of the list the parent's /First or /Last moves to the remaining neighbour. For an
    // only child both numbers are 0, so both keys are deleted.
    putRef(doc, prev ? object(doc, prev) : parentObj, prev ? PDF_NAME(Next) : PDF_NAME(First), next);
    putRef(doc, next ? object(doc, next) : parentObj, next ? PDF_NAME(Prev) : PDF_NAME(Last), prev);
    putRef(doc, self, PDF_NAME(Parent), 0);
    putRef(doc, self, PDF_NAME(Prev), 0);
    putRef(doc, self, PDF_NAME(Next), 0);
    // Starts from the number saved above, since the item's own /Parent is gone by now.
    updateCounts(doc, parent);
    ++m_doc->changeCount;
}

OutlineItem Document::outlineRoot() const
{
    if (!d)
        return {};
    Lock lock(d->mutex);
    int num = 0;
    guarded("The outline couldn't be read", [&](fz_context* c) {
        pdf_obj* outlines = pdf_dict_getp(c, pdf_trailer(c, d->doc), "Root/Outlines");
        // An item is known by its object number, so an outline written directly into the catalog,
        // without a number, reads as none.
        num = pdf_is_indirect(c, outlines) && pdf_is_dict(c, outlines) ? pdf_to_num(c, outlines) : 0;
    });
    return num ? OutlineItem(d, num) : OutlineItem();
}

OutlineItem Document::ensureOutlineRoot()
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    Lock lock(d->mutex);
    if (OutlineItem root = outlineRoot())
        return root;
    int num = 0;
    guarded("The outline couldn't be made", [&](fz_context* c) {
        pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, d->doc), PDF_NAME(Root));
        pdf_obj* outlines = pdf_add_new_dict(c, d->doc, 4);
        pdf_dict_put(c, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
        pdf_dict_put(c, root, PDF_NAME(Outlines), outlines);
        // The number is read before our reference is dropped; the catalog holds its own from the
        // put above.
        num = pdf_to_num(c, outlines);
        pdf_drop_obj(c, outlines);
    });
    ++d->changeCount;
    return OutlineItem(d, num);
}

OutlineItem Document::createOutlineItem(const std::optional<QString>& label,
                                        const std::optional<Destination>& destination)
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    Lock lock(d->mutex);
    int num = 0;
    guarded("The bookmark couldn't be made", [&](fz_context* c) {
        pdf_obj* item = pdf_add_new_dict(c, d->doc, 4);
        num = pdf_to_num(c, item);
        pdf_drop_obj(c, item);
    });
    // The item has no /Parent yet, which is what insertChild asks for. The two setters count the
    // change, so it isn't counted here.
    OutlineItem item(d, num);
    item.setLabel(label);
    item.setDestination(destination);
    return item;
}

// Answers the page's index, or -1 when the name isn't found or doesn't lead to a page reference.
int Document::resolveNamedDestination(const QString& name) const
{
    if (!d)
        return -1;
    Lock lock(d->mutex);
    const QByteArray utf8 = name.toUtf8();
    int pageNum = 0;
    fz_var(pageNum);
    fz_context* c = ctx();
    pdf_obj* needle = nullptr;
    fz_var(needle);
    // Has its own try block instead of guarded: a failed lookup should answer -1 rather than
    // throw, and the search string must be dropped either way. The variables marked with fz_var
    // keep their values when MuPDF jumps out.
    fz_try(c)
    {
        needle = pdf_new_text_string(c, utf8.constData());
        pdf_obj* dest = pdf_lookup_dest(c, d->doc, needle);
        if (pdf_is_dict(c, dest))
            dest = pdf_dict_get(c, dest, PDF_NAME(D));
        pdf_obj* page = pdf_array_get(c, dest, 0);
        pageNum = pdf_is_indirect(c, page) ? pdf_to_num(c, page) : 0;
    }
    fz_always(c)
    {
        pdf_drop_obj(c, needle);
    }
    fz_catch(c)
    {
        pageNum = 0;
    }
    // Done after the try block, because it makes C++ objects that a MuPDF error would jump past.
    return pageNum ? Page(detail::makePageRef(d, pageNum)).index() : -1;
}

} // namespace parvel::pdf
