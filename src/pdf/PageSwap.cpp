// Swapping one page of the page tree for another, with everything that refers to pages.
//
// A page is more than its place in /Pages: its widgets are listed under /AcroForm/Fields
// (directly or through parent fields), and links, bookmarks and named destinations name it by
// object reference. A swap that only edited the page tree would leave fields whose widgets sit
// on a page nobody shows (and the new page's widgets outside the form), and would send every
// link and bookmark to a page that is no longer in the document.

#include "pdf/Document.h"
#include "pdf/Internal.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace parvel::pdf {

using detail::DocumentData;
using detail::guarded;
using detail::Lock;

namespace {

constexpr int kMaxDepth = 32;

// Whether `obj` names no other object, so that two equal prints of it are the same thing.
bool selfContained(fz_context* c, pdf_obj* obj, int depth)
{
    if (pdf_is_indirect(c, obj) || depth > kMaxDepth)
        return false;
    if (pdf_is_dict(c, obj)) {
        for (int i = 0; i < pdf_dict_len(c, obj); ++i) {
            if (!selfContained(c, pdf_dict_get_val(c, obj, i), depth + 1))
                return false;
        }
    } else if (pdf_is_array(c, obj)) {
        for (int i = 0; i < pdf_array_len(c, obj); ++i) {
            if (!selfContained(c, pdf_array_get(c, obj, i), depth + 1))
                return false;
        }
    }
    return true;
}

std::string printed(fz_context* c, pdf_obj* obj)
{
    size_t len = 0;
    char* text = pdf_sprint_obj(c, nullptr, 0, &len, obj, 1, 0);
    std::string out(text, len);
    fz_free(c, text);
    return out;
}

// Gives the incoming page's fonts that name nothing else (the standard fonts an edit writes
// with) the objects of equal ones that earlier swaps brought: a run of edits over many pages
// stores each font once, not once per edit.
void shareSwappedFonts(fz_context* c, DocumentData& d, pdf_obj* page)
{
    pdf_obj* fonts = pdf_dict_getp(c, page, "Resources/Font");
    if (!pdf_is_dict(c, fonts))
        return;
    for (int i = 0; i < pdf_dict_len(c, fonts); ++i) {
        pdf_obj* ref = pdf_dict_get_val(c, fonts, i);
        pdf_obj* font = pdf_resolve_indirect(c, ref);
        if (!pdf_is_indirect(c, ref) || !pdf_is_dict(c, font) || pdf_is_stream(c, ref) ||
            !selfContained(c, font, 0))
            continue;
        const int num = pdf_to_num(c, ref);
        auto [it, added] = d.swappedFonts.try_emplace(printed(c, font), num);
        if (added || it->second == num)
            continue;
        // What was noted may have changed since: it is used only while it still prints the same.
        pdf_obj* earlier = nullptr;
        fz_var(earlier);
        fz_try(c)
        {
            if (it->second < pdf_xref_len(c, d.doc))
                earlier = pdf_load_object(c, d.doc, it->second);
        }
        fz_catch(c)
        {
            earlier = nullptr;
        }
        const bool same = pdf_is_dict(c, earlier) && pdf_objcmp(c, earlier, font) == 0;
        pdf_drop_obj(c, earlier);
        if (same)
            pdf_dict_put_drop(c, fonts, pdf_dict_get_key(c, fonts, i),
                              pdf_new_indirect(c, d.doc, it->second, 0));
        else
            it->second = num;
    }
}

bool removeRef(fz_context* c, pdf_obj* array, int num)
{
    const int n = pdf_array_len(c, array);
    for (int i = 0; i < n; ++i) {
        if (pdf_to_num(c, pdf_array_get(c, array, i)) == num) {
            pdf_array_delete(c, array, i);
            return true;
        }
    }
    return false;
}

bool containsRef(fz_context* c, pdf_obj* array, int num)
{
    const int n = pdf_array_len(c, array);
    for (int i = 0; i < n; ++i) {
        if (pdf_to_num(c, pdf_array_get(c, array, i)) == num)
            return true;
    }
    return false;
}

pdf_obj* formFields(fz_context* c, pdf_document* doc, bool create)
{
    pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
    pdf_obj* form = pdf_dict_get(c, root, PDF_NAME(AcroForm));
    if (!pdf_is_dict(c, form)) {
        if (!create)
            return nullptr;
        form = pdf_dict_put_dict(c, root, PDF_NAME(AcroForm), 4);
    }
    pdf_obj* fields = pdf_dict_get(c, form, PDF_NAME(Fields));
    if (!pdf_is_array(c, fields) && create)
        fields = pdf_dict_put_array(c, form, PDF_NAME(Fields), 4);
    return pdf_is_array(c, fields) ? fields : nullptr;
}

// The array that lists a field or widget: its parent's /Kids, or /AcroForm/Fields at the top.
pdf_obj* container(fz_context* c, pdf_document* doc, pdf_obj* node, bool create)
{
    pdf_obj* parent = pdf_dict_get(c, node, PDF_NAME(Parent));
    if (!pdf_is_dict(c, parent))
        return formFields(c, doc, create);
    pdf_obj* kids = pdf_dict_get(c, parent, PDF_NAME(Kids));
    if (!pdf_is_array(c, kids) && create)
        kids = pdf_dict_put_array(c, parent, PDF_NAME(Kids), 2);
    return pdf_is_array(c, kids) ? kids : nullptr;
}

bool isWidget(fz_context* c, pdf_obj* annot)
{
    return pdf_name_eq(c, pdf_dict_get(c, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

// Takes the page's widgets out of the form. A parent field left without kids leaves with them;
// the widgets keep their /Parent, so attachWidgets can put the same tree back.
void detachWidgets(fz_context* c, pdf_document* doc, pdf_obj* page)
{
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    const int n = pdf_array_len(c, annots);
    for (int i = 0; i < n; ++i) {
        pdf_obj* node = pdf_array_get(c, annots, i);
        if (!isWidget(c, node))
            continue;
        for (int depth = 0; node && depth < kMaxDepth; ++depth) {
            pdf_obj* list = container(c, doc, node, false);
            if (!list || !removeRef(c, list, pdf_to_num(c, node)) || pdf_array_len(c, list) > 0)
                break;
            pdf_obj* parent = pdf_dict_get(c, node, PDF_NAME(Parent));
            node = pdf_is_dict(c, parent) ? parent : nullptr;
        }
    }
}

// Puts the page's widgets into the form, with every parent field on the way up that is not
// listed any more.
void attachWidgets(fz_context* c, pdf_document* doc, pdf_obj* page)
{
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    const int n = pdf_array_len(c, annots);
    for (int i = 0; i < n; ++i) {
        pdf_obj* node = pdf_array_get(c, annots, i);
        if (!isWidget(c, node) || !pdf_is_indirect(c, node))
            continue;
        for (int depth = 0; node && depth < kMaxDepth; ++depth) {
            pdf_obj* list = container(c, doc, node, true);
            if (!list || containsRef(c, list, pdf_to_num(c, node)))
                break;
            pdf_array_push(c, list, node);
            pdf_obj* parent = pdf_dict_get(c, node, PDF_NAME(Parent));
            node = pdf_is_dict(c, parent) && pdf_is_indirect(c, parent) ? parent : nullptr;
        }
    }
}

// Leads a destination that names page `from` to page `to` instead. A destination is an array
// whose first entry is the page, or a dictionary holding one under /D.
void retargetDest(fz_context* c, pdf_obj* dest, int from, pdf_obj* to)
{
    if (pdf_is_dict(c, dest))
        dest = pdf_dict_get(c, dest, PDF_NAME(D));
    if (!pdf_is_array(c, dest))
        return;
    pdf_obj* page = pdf_array_get(c, dest, 0);
    if (pdf_is_indirect(c, page) && pdf_to_num(c, page) == from)
        pdf_array_put(c, dest, 0, to);
}

// A link annotation, an outline item or an action dictionary.
void retargetItem(fz_context* c, pdf_obj* item, int from, pdf_obj* to)
{
    retargetDest(c, pdf_dict_get(c, item, PDF_NAME(Dest)), from, to);
    pdf_obj* action = pdf_dict_get(c, item, PDF_NAME(A));
    if (pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(GoTo)))
        retargetDest(c, pdf_dict_get(c, action, PDF_NAME(D)), from, to);
}

void retargetOutline(fz_context* c, pdf_obj* item, int from, pdf_obj* to, std::set<int>& seen,
                     int depth)
{
    // Damaged outlines can loop through /Next or /First; each item is visited once.
    for (; pdf_is_dict(c, item) && depth < kMaxDepth; item = pdf_dict_get(c, item, PDF_NAME(Next))) {
        const int num = pdf_to_num(c, item);
        if (num && !seen.insert(num).second)
            return;
        retargetItem(c, item, from, to);
        retargetOutline(c, pdf_dict_get(c, item, PDF_NAME(First)), from, to, seen, depth + 1);
    }
}

void retargetNameTree(fz_context* c, pdf_obj* node, int from, pdf_obj* to, int depth)
{
    if (!pdf_is_dict(c, node) || depth > kMaxDepth)
        return;
    pdf_obj* names = pdf_dict_get(c, node, PDF_NAME(Names));
    const int n = pdf_array_len(c, names);
    for (int i = 1; i < n; i += 2)
        retargetDest(c, pdf_array_get(c, names, i), from, to);
    pdf_obj* kids = pdf_dict_get(c, node, PDF_NAME(Kids));
    const int k = pdf_array_len(c, kids);
    for (int i = 0; i < k; ++i)
        retargetNameTree(c, pdf_array_get(c, kids, i), from, to, depth + 1);
}

// Structure elements, and their references to marked content and objects, name the page their
// content lies on (/Pg).
void retargetStructTree(fz_context* c, pdf_obj* node, int from, pdf_obj* to, std::set<int>& seen,
                        int depth)
{
    if (depth > kMaxDepth * 2)
        return;
    if (pdf_is_indirect(c, node) && !seen.insert(pdf_to_num(c, node)).second)
        return;
    if (pdf_is_array(c, node)) {
        const int n = pdf_array_len(c, node);
        for (int i = 0; i < n; ++i)
            retargetStructTree(c, pdf_array_get(c, node, i), from, to, seen, depth + 1);
        return;
    }
    if (!pdf_is_dict(c, node))
        return;
    pdf_obj* page = pdf_dict_gets(c, node, "Pg");
    if (pdf_is_indirect(c, page) && pdf_to_num(c, page) == from)
        pdf_dict_puts(c, node, "Pg", to);
    retargetStructTree(c, pdf_dict_get(c, node, PDF_NAME(K)), from, to, seen, depth + 1);
}

// Every reference by which the document leads to page `from` leads to `to` afterwards: links
// on the pages in the tree, bookmarks, named destinations, the open action and the structure
// tree.
void retargetReferences(fz_context* c, pdf_document* doc, int from, int toNum,
                        std::set<int>& seen)
{
    pdf_obj* to = pdf_new_indirect(c, doc, toNum, 0);
    fz_try(c)
    {
        const int pages = pdf_count_pages(c, doc);
        for (int p = 0; p < pages; ++p) {
            pdf_obj* page = pdf_lookup_page_obj(c, doc, p);
            pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
            const int n = pdf_array_len(c, annots);
            for (int i = 0; i < n; ++i) {
                pdf_obj* annot = pdf_array_get(c, annots, i);
                if (pdf_name_eq(c, pdf_dict_get(c, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
                    retargetItem(c, annot, from, to);
            }
        }
        pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
        retargetOutline(c, pdf_dict_getp(c, root, "Outlines/First"), from, to, seen, 0);
        pdf_obj* dests = pdf_dict_get(c, root, PDF_NAME(Dests));
        const int d = pdf_dict_len(c, dests);
        for (int i = 0; i < d; ++i)
            retargetDest(c, pdf_dict_get_val(c, dests, i), from, to);
        retargetNameTree(c, pdf_dict_getp(c, root, "Names/Dests"), from, to, 0);
        retargetStructTree(c, pdf_dict_gets(c, root, "StructTreeRoot"), from, to, seen, 0);
        pdf_obj* open = pdf_dict_gets(c, root, "OpenAction");
        if (pdf_is_array(c, open))
            retargetDest(c, open, from, to);
        else if (pdf_name_eq(c, pdf_dict_get(c, open, PDF_NAME(S)), PDF_NAME(GoTo)))
            retargetDest(c, pdf_dict_get(c, open, PDF_NAME(D)), from, to);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, to);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// The parent fields of the page's widgets, each once: object number and full name.
std::vector<std::pair<int, QByteArray>> widgetParents(pdf_obj* page)
{
    std::vector<std::pair<int, QByteArray>> parents;
    int count = 0;
    guarded("The page's form fields couldn't be read", [&](fz_context* c) {
        count = pdf_array_len(c, pdf_dict_get(c, page, PDF_NAME(Annots)));
    });
    for (int i = 0; i < count; ++i) {
        int num = 0;
        char* name = nullptr;
        guarded("The page's form fields couldn't be read", [&](fz_context* c) {
            pdf_obj* annot = pdf_array_get(c, pdf_dict_get(c, page, PDF_NAME(Annots)), i);
            pdf_obj* parent = pdf_dict_get(c, annot, PDF_NAME(Parent));
            if (isWidget(c, annot) && pdf_is_indirect(c, parent)) {
                num = pdf_to_num(c, parent);
                name = pdf_field_name(c, parent);
            }
        });
        const QByteArray fullName(name ? name : "");
        fz_free(ctx(), name);
        const bool known = std::any_of(parents.begin(), parents.end(),
                                       [num](const auto& p) { return p.first == num; });
        if (num && !fullName.isEmpty() && !known)
            parents.emplace_back(num, fullName);
    }
    return parents;
}

bool hasKids(pdf_document* doc, int num)
{
    bool kids = false;
    guarded("The page's form fields couldn't be read", [&](fz_context* c) {
        pdf_obj* field = pdf_load_object(c, doc, num);
        kids = pdf_array_len(c, pdf_dict_get(c, field, PDF_NAME(Kids))) > 0;
        pdf_drop_obj(c, field);
    });
    return kids;
}

// Fields with widgets on several pages: the incoming page's widgets of such a field join the
// field the outgoing page's widgets leave (matched by full name), so that the field stays one
// field with one value instead of gaining a renamed copy. Call after the outgoing page's
// widgets were detached; a field left without widgets is not joined, as a copy of it keeps its
// name anyway.
std::map<int, int> sharedFieldTargets(pdf_document* doc, pdf_obj* outgoing, pdf_obj* incoming)
{
    std::map<int, int> targets;
    const auto outgoingParents = widgetParents(outgoing);
    if (outgoingParents.empty())
        return targets;
    for (const auto& [sourceNum, name] : widgetParents(incoming)) {
        for (const auto& [targetNum, targetName] : outgoingParents) {
            if (targetName == name && hasKids(doc, targetNum)) {
                targets[sourceNum] = targetNum;
                break;
            }
        }
    }
    return targets;
}

} // namespace

Page Document::swapPage(int index, const Page& incoming)
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    if (incoming.isNull())
        throw Error(QStringLiteral("There is no page to put in."));
    Lock lock(d->mutex);
    detail::checkPageTree(*d);
    const Page outgoing = page(index);
    Page in = incoming;
    pdf_obj* outgoingObject = detail::pageObject(*outgoing.ref());
    if (in.ref()->doc != d) {
        // The outgoing page's fields leave first, so that the incoming page's fields keep their
        // names instead of being renamed as duplicates of the fields they replace.
        guarded("The page couldn't be replaced", [&](fz_context* c) {
            detachWidgets(c, d->doc, outgoingObject);
        });
        // The incoming page comes from a rewritten copy of this document: its links to the
        // copy's other pages lead to this document's pages at the same places.
        const std::shared_ptr<DocumentData> src = in.ref()->doc;
        std::map<int, int> targets;
        std::map<int, int> fieldTargets;
        {
            Lock sourceLock(src->mutex);
            const int count = std::min(pageCount(), Document(src).pageCount());
            for (int i = 0; i < count; ++i)
                targets[Document(src).page(i).ref()->num] = page(i).ref()->num;
            fieldTargets = sharedFieldTargets(d->doc, outgoingObject, detail::pageObject(*in.ref()));
        }
        in = detail::copyPages(*this, {in}, targets, fieldTargets).front();
        guarded("The page couldn't be replaced", [&](fz_context* c) {
            shareSwappedFonts(c, *d, detail::pageObject(*in.ref()));
        });
    } else {
        if (in.index() >= 0)
            throw Error(QStringLiteral("The page is already in the document."));
        guarded("The page couldn't be replaced", [&](fz_context* c) {
            detachWidgets(c, d->doc, outgoingObject);
        });
    }
    removePage(index);
    insertPage(index, in);
    const int from = outgoing.ref()->num;
    const int to = in.ref()->num;
    pdf_obj* incomingObject = detail::pageObject(*in.ref());
    std::set<int> seen;
    guarded("The page couldn't be replaced", [&](fz_context* c) {
        // The page's marked content keeps its place in the structure tree: the new page answers
        // to the same entry of the tree's parent tree as the page it replaces.
        pdf_obj* tagging = pdf_dict_get(c, outgoingObject, PDF_NAME(StructParents));
        if (pdf_is_number(c, tagging) && !pdf_dict_get(c, incomingObject, PDF_NAME(StructParents)))
            pdf_dict_put_int(c, incomingObject, PDF_NAME(StructParents), pdf_to_int(c, tagging));
        attachWidgets(c, d->doc, incomingObject);
        retargetReferences(c, d->doc, from, to, seen);
    });
    ++d->changeCount;
    return outgoing;
}

} // namespace parvel::pdf
