/*
 * Tracks and removes the replacement texts of structure elements. removedIn pairs the elements of
 * two documents through their parent trees, climbs both chains of parents side by side and records
 * the texts that the second one lacks; apply later deletes or restores those records by object
 * number. The detail functions drop texts directly: dropMarkedText starts at one piece of marked
 * content and goes up, while dropTextOfPages starts at the root and goes down. Depth limits and
 * sets of visited object numbers keep the walks finite when a file's links form a loop.
 */
#include "pdf/StructText.h"
#include "pdf/StructTextInternal.h"

#include "pdf/ContentPass.h"
#include "pdf/Internal.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace parvel::pdf {

using detail::Lock;

namespace {

// Structure trees are shallow; a deeper chain is a loop in a damaged file.
constexpr int kMaxDepth = 64;

const char* const kTextKeys[] = {"ActualText", "Alt", "E"};

// False for a null object as well, so the result of a failed dictionary lookup can be passed
// straight in.
bool isName(fz_context* c, pdf_obj* obj, const char* name)
{
    return pdf_is_name(c, obj) && std::strcmp(pdf_to_name(c, obj), name) == 0;
}

// Upward walks stop here: the root is the tree's container, not an element with texts of its own.
bool isRoot(fz_context* c, pdf_obj* node)
{
    return isName(c, pdf_dict_get(c, node, PDF_NAME(Type)), "StructTreeRoot");
}

pdf_obj* parentTree(fz_context* c, pdf_document* doc)
{
    return pdf_dict_getp(c, pdf_trailer(c, doc), "Root/StructTreeRoot/ParentTree");
}

// Calls `f(key, value)` for every entry of a number tree.
template <typename F>
void forEachNumber(fz_context* c, pdf_obj* node, F&& f, std::set<int>& seen, int depth = 0)
{
    if (!pdf_is_dict(c, node) || depth > kMaxDepth)
        return;
    // A node reached twice through references is read once. Direct nodes have no object number to
    // remember, so for them the depth limit has to do.
    if (pdf_is_indirect(c, node) && !seen.insert(pdf_to_num(c, node)).second)
        return;
    pdf_obj* nums = pdf_dict_get(c, node, PDF_NAME(Nums));
    const int n = pdf_array_len(c, nums);
    // Keys and values alternate. With five items the pairs (0,1) and (2,3) are read and the last
    // key, which has no value, is left out.
    for (int i = 0; i + 1 < n; i += 2) {
        pdf_obj* key = pdf_array_get(c, nums, i);
        if (pdf_is_int(c, key))
            f(pdf_to_int(c, key), pdf_array_get(c, nums, i + 1));
    }
    pdf_obj* kids = pdf_dict_get(c, node, PDF_NAME(Kids));
    const int k = pdf_array_len(c, kids);
    for (int i = 0; i < k; ++i)
        forEachNumber(c, pdf_array_get(c, kids, i), f, seen, depth + 1);
}

// Does nothing for a null element, so callers can pass on a search that found nothing. Otherwise
// it climbs through /P until the root, a missing parent or the depth limit.
void dropUpwards(fz_context* c, pdf_obj* element)
{
    for (int depth = 0; depth < kMaxDepth && pdf_is_dict(c, element) && !isRoot(c, element);
         ++depth) {
        detail::dropsReplacementText(c, element);
        element = pdf_dict_get(c, element, PDF_NAME(P));
    }
}

// C++ allocations inside MuPDF's error handling report failure its own way.
template <typename F> void orThrow(fz_context* c, F&& f)
{
    // The flag carries the failure out of the handler: fz_throw leaves by longjmp, which must not
    // jump out of an active C++ catch block, and a C++ exception must not unwind through MuPDF's
    // own error frames.
    bool failed = false;
    try {
        f();
    } catch (...) {
        failed = true;
    }
    if (failed)
        fz_throw(c, FZ_ERROR_MEMORY, "out of memory while reading the structure tree");
}

} // namespace

StructTextChange StructTextChange::removedIn(const Document& doc, const Document& rewritten)
{
    StructTextChange change;
    if (doc.isNull() || rewritten.isNull() || doc == rewritten)
        return change;
    Lock lock(doc.data()->mutex);
    Lock otherLock(rewritten.data()->mutex);
    pdf_document* mine = doc.data()->doc;
    pdf_document* theirs = rewritten.data()->doc;
    std::vector<Entry>& out = change.m_entries;
    // `visited` holds elements already compared and `seen` holds parent tree nodes. Both live
    // outside the guarded call, since a MuPDF error jumps out of it without running destructors.
    std::set<int> visited;
    std::set<int> seen;
    detail::guarded("The structure tree couldn't be read", [&](fz_context* c) {
        pdf_obj* theirTree = parentTree(c, theirs);
        if (!pdf_is_dict(c, theirTree))
            return;
        // Walks up from an element and its counterpart in the copy, side by side.
        const auto compare = [&](pdf_obj* a, pdf_obj* b) {
            for (int depth = 0; depth < kMaxDepth; ++depth) {
                // An element must be an indirect object to be recorded, because its object number
                // is how apply finds it again.
                if (!pdf_is_dict(c, a) || !pdf_is_dict(c, b) || !pdf_is_indirect(c, a) ||
                    isRoot(c, a))
                    return;
                const int num = pdf_to_num(c, a);
                bool fresh = false;
                orThrow(c, [&] { fresh = visited.insert(num).second; });
                // Everything above a visited element has been compared too, so the climb can end.
                // If elements 20 and 21 share parent 10, the first climb covers 20 and 10, and the
                // second covers 21 and stops at 10.
                if (!fresh)
                    return;
                for (const char* key : kTextKeys) {
                    pdf_obj* value = pdf_dict_gets(c, a, key);
                    // A text counts as removed when the copy has no such key at all; one whose
                    // wording merely differs is not recorded.
                    if (!pdf_is_string(c, value) || pdf_dict_gets(c, b, key))
                        continue;
                    // Copied with its length, as a PDF text string in UTF-16 can contain zero
                    // bytes.
                    const QByteArray text(pdf_to_str_buf(c, value), int(pdf_to_str_len(c, value)));
                    orThrow(c, [&] { out.push_back(Entry{num, QByteArray(key), text}); });
                }
                // Both sides step together, which keeps them paired without comparing object
                // numbers; when either chain ends, so does the loop.
                a = pdf_dict_get(c, a, PDF_NAME(P));
                b = pdf_dict_get(c, b, PDF_NAME(P));
            }
        };
        forEachNumber(
            c, parentTree(c, mine),
            [&](int key, pdf_obj* value) {
                pdf_obj* other = pdf_lookup_number(c, theirTree, key);
                // An array lists the owners of a page's marked content by MCID, so equal indexes
                // mean the same content. A single value is the owner of one whole object and is
                // compared directly.
                if (pdf_is_array(c, value) && pdf_is_array(c, other)) {
                    const int n = std::min(pdf_array_len(c, value), pdf_array_len(c, other));
                    for (int i = 0; i < n; ++i)
                        compare(pdf_array_get(c, value, i), pdf_array_get(c, other, i));
                } else {
                    compare(value, other);
                }
            },
            seen);
    });
    return change;
}

void StructTextChange::apply(Document& doc, bool remove) const
{
    if (m_entries.empty() || doc.isNull())
        return;
    Lock lock(doc.data()->mutex);
    pdf_document* d = doc.data()->doc;
    detail::guarded("The structure tree couldn't be changed", [&](fz_context* c) {
        for (const Entry& e : m_entries) {
            // Object 0 heads the free list and is never an element; numbers past the end of the
            // table don't exist in this document.
            if (e.num <= 0 || e.num >= pdf_xref_len(c, d))
                continue;
            // This returns a reference that we own, hence the drop below even when a change fails.
            pdf_obj* element = pdf_load_object(c, d, e.num);
            fz_try(c)
            {
                if (pdf_is_dict(c, element) && remove)
                    pdf_dict_dels(c, element, e.key.constData());
                else if (pdf_is_dict(c, element))
                    pdf_dict_puts_drop(
                        c, element, e.key.constData(),
                        pdf_new_string(c, e.value.constData(), size_t(e.value.size())));
            }
            fz_always(c)
            {
                pdf_drop_obj(c, element);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
        }
    });
    // Reached when there was something to apply. These marks stop baseBytes from handing out the
    // originally opened bytes as if the document were unchanged.
    ++doc.data()->changeCount;
    doc.data()->modifiedSinceOpen = true;
}

} // namespace parvel::pdf

namespace parvel::pdf::detail {

namespace {

// Whether `kid` of an element on page `page` is marked content `mcid` of page `pageNum`'s own
// content stream.
bool marks(fz_context* c, pdf_obj* kid, pdf_obj* page, int pageNum, int mcid)
{
    // A bare integer is an MCID on the inherited page. A missing page has number 0, which can't
    // match because the search runs for positive page numbers.
    if (pdf_is_int(c, kid))
        return pdf_to_int(c, kid) == mcid && pdf_to_num(c, page) == pageNum;
    // With /Stm the content belongs to another stream, such as a form, whose MCIDs are numbered
    // separately and could coincide with the page's.
    if (!isName(c, pdf_dict_get(c, kid, PDF_NAME(Type)), "MCR") || pdf_dict_gets(c, kid, "Stm"))
        return false;
    pdf_obj* own = pdf_dict_gets(c, kid, "Pg");
    return pdf_dict_get_int(c, kid, PDF_NAME(MCID)) == mcid &&
           pdf_to_num(c, own ? own : page) == pageNum;
}

// The element that owns marked content `mcid` of page `pageNum`, found by walking the tree:
// for a parent tree that lacks the page's entry.
pdf_obj* findOwner(fz_context* c, pdf_obj* element, pdf_obj* page, int pageNum, int mcid, int depth)
{
    if (depth > kMaxDepth || !pdf_is_dict(c, element))
        return nullptr;
    // An element's own /Pg replaces the inherited one for itself and everything below it.
    if (pdf_dict_gets(c, element, "Pg"))
        page = pdf_dict_gets(c, element, "Pg");
    pdf_obj* kids = pdf_dict_get(c, element, PDF_NAME(K));
    const bool list = pdf_is_array(c, kids);
    // /K may be one kid or an array of them; a single kid is treated as a list of one.
    const int n = list ? pdf_array_len(c, kids) : (kids ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        pdf_obj* kid = list ? pdf_array_get(c, kids, i) : kids;
        if (marks(c, kid, page, pageNum, mcid))
            return element;
        pdf_obj* type = pdf_dict_get(c, kid, PDF_NAME(Type));
        if (type && !isName(c, type, "StructElem"))
            continue; // a reference to marked content or an object, not an element
        if (pdf_obj* found = findOwner(c, kid, page, pageNum, mcid, depth + 1))
            return found;
    }
    return nullptr;
}

} // namespace

void dropMarkedText(fz_context* c, pdf_document* doc, int structParents, int mcid, int pageNum)
{
    pdf_obj* entry = pdf_lookup_number(c, parentTree(c, doc), structParents);
    // The MCID is the index into the page's array of owners.
    pdf_obj* element = pdf_is_array(c, entry) ? pdf_array_get(c, entry, mcid) : nullptr;
    if (!pdf_is_dict(c, element) && pageNum > 0)
        element = findOwner(c, pdf_dict_getp(c, pdf_trailer(c, doc), "Root/StructTreeRoot"),
                            nullptr, pageNum, mcid, 0);
    dropUpwards(c, element);
}

namespace {

bool dead(const std::vector<int>& pages, pdf_obj* page, fz_context* c)
{
    // The binary search relies on `pages` being sorted. A page that is null or not a reference is
    // never dead.
    return pdf_is_indirect(c, page) &&
           std::binary_search(pages.begin(), pages.end(), pdf_to_num(c, page));
}

// Whether the element's content lies partly or wholly on a dead page; drops the replacement
// texts of every element below it for which that holds. `page` is the page the element
// inherits (/Pg of the nearest element above that has one).
bool prune(fz_context* c, pdf_obj* element, pdf_obj* page, const std::vector<int>& pages,
           std::set<int>& seen, int depth)
{
    if (depth > kMaxDepth)
        return false;
    if (pdf_is_indirect(c, element)) {
        bool fresh = false;
        orThrow(c, [&] { fresh = seen.insert(pdf_to_num(c, element)).second; });
        // An element met again has already been handled, and adds nothing to the answer for this
        // second parent.
        if (!fresh)
            return false;
    }
    if (pdf_dict_gets(c, element, "Pg"))
        page = pdf_dict_gets(c, element, "Pg");
    pdf_obj* kids = pdf_dict_get(c, element, PDF_NAME(K));
    const bool list = pdf_is_array(c, kids);
    const int n = list ? pdf_array_len(c, kids) : (kids ? 1 : 0);
    // The loop doesn't stop at the first hit, since later kids may have texts of their own to
    // drop. If a section has one paragraph on dead page 12 and another on live page 15, the
    // section and the first paragraph lose their texts and the second keeps its own.
    bool touches = false;
    for (int i = 0; i < n; ++i) {
        pdf_obj* kid = list ? pdf_array_get(c, kids, i) : kids;
        if (pdf_is_int(c, kid)) {
            touches |= dead(pages, page, c);
        } else if (pdf_is_dict(c, kid)) {
            pdf_obj* type = pdf_dict_get(c, kid, PDF_NAME(Type));
            if (isName(c, type, "MCR") || isName(c, type, "OBJR")) {
                pdf_obj* own = pdf_dict_gets(c, kid, "Pg");
                touches |= dead(pages, own ? own : page, c);
            } else {
                touches |= prune(c, kid, page, pages, seen, depth + 1);
            }
        }
    }
    // Runs after the kids, because an element's text may stand for anything below it.
    if (touches && !isRoot(c, element))
        dropsReplacementText(c, element);
    return touches;
}

} // namespace

void dropTextOfPages(pdf_document* doc, const std::vector<int>& deadPages)
{
    if (deadPages.empty())
        return;
    std::set<int> seen;
    guarded("The document couldn't be written", [&](fz_context* c) {
        pdf_obj* root = pdf_dict_getp(c, pdf_trailer(c, doc), "Root/StructTreeRoot");
        if (pdf_is_dict(c, root))
            prune(c, root, nullptr, deadPages, seen, 0);
    });
}

} // namespace parvel::pdf::detail
