// The page list, found by walking the page tree down from the root, and the repair of trees that
// MuPDF's own page calls can't be trusted with (they follow /Count and /Parent as written).

#include "pdf/Internal.h"

#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parvel::pdf::detail {
namespace {

// Deeper trees are flattened: real files stay far below this, and some of MuPDF's walks over
// the document recurse.
constexpr int kMaxDepth = 64;

// The attributes a page inherits from the nodes above it.
pdf_obj* const kInherited[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),
                               PDF_NAME(Rotate)};
constexpr size_t kInheritedCount = std::size(kInherited);

struct Found {
    pdf_obj* page = nullptr;   // borrowed from the document
    int num = 0;               // 0 for a direct dictionary
    pdf_obj* holder = nullptr; // the node whose /Kids lists it
    std::array<pdf_obj*, kInheritedCount> inherited{};
    bool again = false; // a page the tree listed before: it stands for a page of its own
};

struct Walk {
    std::vector<Found> pages;
    bool sound = true;
};

bool isPageDict(fz_context* c, pdf_obj* obj)
{
    pdf_obj* type = pdf_dict_get(c, obj, PDF_NAME(Type));
    if (pdf_name_eq(c, type, PDF_NAME(Page)))
        return true;
    if (pdf_name_eq(c, type, PDF_NAME(Pages)))
        return false;
    // Without a type, a dictionary with kids is a node, anything else a page.
    return !pdf_is_array(c, pdf_dict_get(c, obj, PDF_NAME(Kids)));
}

// Walks down from `root` without recursion and without reading /Parent. The getters used here
// catch MuPDF's errors themselves (an unreadable object reads as null), so no fz_try is needed.
Walk walkTree(fz_context* c, pdf_obj* root, const PageWorkStop* stop = nullptr)
{
    Walk walk;
    if (!pdf_is_dict(c, root) || !pdf_is_indirect(c, root) || isPageDict(c, root)) {
        walk.sound = false;
        return walk;
    }
    struct Frame {
        pdf_obj* node;
        int next;
        size_t firstPage;
        std::array<pdf_obj*, kInheritedCount> inherited;
    };
    std::vector<Frame> stack;
    std::unordered_set<int> seen;
    const auto push = [&](pdf_obj* node, const std::array<pdf_obj*, kInheritedCount>& above) {
        Frame f{node, 0, walk.pages.size(), above};
        for (size_t k = 0; k < kInheritedCount; ++k) {
            if (pdf_obj* v = pdf_dict_get(c, node, kInherited[k]))
                f.inherited[k] = v;
        }
        stack.push_back(f);
    };
    seen.insert(pdf_to_num(c, root));
    push(root, {});
    while (!stack.empty()) {
        if (stop && stop->stopped()) {
            walk.sound = false;
            return walk;
        }
        Frame& top = stack.back();
        pdf_obj* kids = pdf_dict_get(c, top.node, PDF_NAME(Kids));
        if (!pdf_is_array(c, kids))
            walk.sound = false;
        if (top.next >= pdf_array_len(c, kids)) {
            const int64_t count = pdf_to_int64(c, pdf_dict_get(c, top.node, PDF_NAME(Count)));
            if (count != int64_t(walk.pages.size() - top.firstPage))
                walk.sound = false;
            stack.pop_back();
            continue;
        }
        pdf_obj* kid = pdf_array_get(c, kids, top.next++);
        if (!pdf_is_dict(c, kid) || !pdf_is_indirect(c, kid)) {
            // A direct page has no object number to be known by; anything else is no page.
            walk.sound = false;
            if (!pdf_is_dict(c, kid) || !isPageDict(c, kid))
                continue;
        } else if (!seen.insert(pdf_to_num(c, kid)).second) {
            walk.sound = false; // a cycle, or one object listed twice
            // A page listed twice is two pages to every other reader; a node seen again is a
            // cycle, whose pages were found the first time.
            if (isPageDict(c, kid)) {
                Found found{kid, pdf_to_num(c, kid), top.node, top.inherited};
                found.again = true;
                walk.pages.push_back(found);
            }
            continue;
        }
        if (isPageDict(c, kid)) {
            Found found{kid, pdf_is_indirect(c, kid) ? pdf_to_num(c, kid) : 0, nullptr,
                        top.inherited};
            if (pdf_to_num(c, pdf_dict_get(c, kid, PDF_NAME(Parent))) != pdf_to_num(c, top.node))
                found.holder = top.node;
            walk.pages.push_back(found);
            continue;
        }
        if (int(stack.size()) >= kMaxDepth)
            walk.sound = false;
        const auto above = top.inherited; // `top` dies when the stack grows
        push(kid, above);
    }
    return walk;
}

int objectCount(fz_context* c, pdf_document* doc)
{
    int len = 0;
    fz_var(len);
    fz_try(c) len = pdf_xref_len(c, doc);
    fz_catch(c) len = 0;
    return len;
}

// Object `num` when it is a page dictionary (borrowed: the xref keeps it), else null.
pdf_obj* pageObjectAt(fz_context* c, pdf_document* doc, int num)
{
    pdf_obj* obj = nullptr;
    pdf_obj* page = nullptr;
    fz_var(obj);
    fz_var(page);
    fz_try(c)
    {
        obj = pdf_load_object(c, doc, num);
        if (pdf_is_dict(c, obj) &&
            pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Type)), PDF_NAME(Page)))
            page = obj;
    }
    fz_catch(c)
    {
        page = nullptr;
    }
    pdf_drop_obj(c, obj);
    return page;
}

pdf_obj* inheritedValue(fz_context* c, pdf_obj* page, pdf_obj* key)
{
    pdf_obj* v = nullptr;
    fz_var(v);
    fz_try(c) v = pdf_dict_get_inheritable(c, page, key);
    fz_catch(c) v = nullptr;
    return v;
}

// Loads every object once. MuPDF rebuilds a damaged cross-reference table the first time it
// misses an object, from the file's bytes, and that drops changes made in memory before: done
// before the tree is mended, the rebuild can't undo the mending later.
void loadEveryObject(fz_context* c, pdf_document* doc)
{
    const int len = objectCount(c, doc);
    for (int num = 1; num < len; ++num)
        pageObjectAt(c, doc, num);
}

// Every page dictionary of the file, in object-number order, for a file whose tree leads to none.
std::vector<Found> scanForPages(fz_context* c, pdf_document* doc)
{
    std::vector<Found> out;
    const int len = objectCount(c, doc);
    for (int num = 1; num < len; ++num) {
        pdf_obj* page = pageObjectAt(c, doc, num);
        if (!page)
            continue;
        Found found;
        found.page = page;
        found.num = num;
        for (size_t k = 0; k < kInheritedCount; ++k)
            found.inherited[k] = inheritedValue(c, page, kInherited[k]);
        out.push_back(found);
    }
    return out;
}

void setPageList(DocumentData& data, const Walk& walk)
{
    data.pageNums.clear();
    data.pageIndex.clear();
    for (const Found& f : walk.pages) {
        if (f.num > 0 && data.pageIndex.emplace(f.num, int(data.pageNums.size())).second)
            data.pageNums.push_back(f.num);
    }
    data.pageListStale = false;
    data.pageListChange = data.changeCount;
}

// Points a copied annotation's reference under `key` at the copy of what it named, or drops it
// when that wasn't copied: a popup or a reply thread belongs to one page.
void relinkToCopy(fz_context* c, pdf_document* doc, pdf_obj* copy, pdf_obj* key,
                  const std::unordered_map<int, int>& copies)
{
    pdf_obj* target = pdf_dict_get(c, copy, key);
    if (!target)
        return;
    const auto it = pdf_is_indirect(c, target) ? copies.find(pdf_to_num(c, target)) : copies.end();
    if (it == copies.end())
        pdf_dict_del(c, copy, key);
    else
        pdf_dict_put_drop(c, copy, key, pdf_new_indirect(c, doc, it->second, 0));
}

// Adds a copy of `page` as an object of its own and answers its number; `page` itself is left
// as it is. The copy shares the page's content and resources. Its annotations are copies too,
// since an annotation belongs to one page, and their popups and replies point at each other's
// copies; widgets are not copied, since a form field's widget is on one page of the form.
int copyOfPage(fz_context* c, pdf_document* doc, pdf_obj* page, pdf_obj*& copied)
{
    pdf_obj* copy = pdf_deep_copy_obj(c, page);
    pdf_obj* ref = pdf_add_object_drop(c, doc, copy);
    const int num = pdf_to_num(c, ref);
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    if (pdf_is_array(c, annots)) {
        pdf_obj* mine = pdf_dict_put_array(c, copy, PDF_NAME(Annots), pdf_array_len(c, annots));
        std::unordered_map<int, int> copies; // source annotation → its copy
        std::vector<pdf_obj*> made;          // borrowed: the document holds them
        for (int i = 0; i < pdf_array_len(c, annots); ++i) {
            pdf_obj* annot = pdf_array_get(c, annots, i);
            if (!pdf_is_dict(c, annot) ||
                pdf_name_eq(c, pdf_dict_get(c, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)))
                continue;
            pdf_obj* annotCopy = pdf_deep_copy_obj(c, pdf_resolve_indirect(c, annot));
            pdf_dict_put(c, annotCopy, PDF_NAME(P), ref);
            pdf_obj* annotRef = pdf_add_object_drop(c, doc, annotCopy);
            if (pdf_is_indirect(c, annot))
                copies.emplace(pdf_to_num(c, annot), pdf_to_num(c, annotRef));
            made.push_back(annotCopy);
            pdf_array_push_drop(c, mine, annotRef);
        }
        for (pdf_obj* annotCopy : made) {
            relinkToCopy(c, doc, annotCopy, PDF_NAME(Popup), copies);
            relinkToCopy(c, doc, annotCopy, PDF_NAME(IRT), copies);
            if (pdf_name_eq(c, pdf_dict_get(c, annotCopy, PDF_NAME(Subtype)), PDF_NAME(Popup)))
                relinkToCopy(c, doc, annotCopy, PDF_NAME(Parent), copies);
        }
    }
    copied = copy;
    pdf_drop_obj(c, ref);
    return num;
}

} // namespace

AsideTree walkTreeAside(pdf_document* doc, const PageWorkStop& stop)
{
    fz_context* c = ctx();
    AsideTree tree;
    const Walk walk = walkTree(c, pdf_dict_getp(c, pdf_trailer(c, doc), "Root/Pages"), &stop);
    // Only a tree the document's own check would take as it is: anything it would mend is left
    // to that check, on the document itself.
    if (!walk.sound || walk.pages.empty())
        return tree;
    tree.pages.reserve(walk.pages.size());
    tree.boxes.reserve(walk.pages.size());
    for (const Found& f : walk.pages) {
        if (f.holder || f.num <= 0)
            return {};
        PageBoxes boxes;
        fz_try(c)
        {
            boxes.media = pdf_to_rect(c, pdf_dict_get_inheritable(c, f.page, PDF_NAME(MediaBox)));
            boxes.crop = pdf_to_rect(c, pdf_dict_get_inheritable(c, f.page, PDF_NAME(CropBox)));
            boxes.rotate = pdf_to_int(c, pdf_dict_get_inheritable(c, f.page, PDF_NAME(Rotate)));
            fz_rect unused;
            pdf_page_obj_transform(c, f.page, &unused, &boxes.userToDevice);
        }
        fz_catch(c)
        {
            return {}; // the document's own reading of the page will say what is wrong
        }
        tree.pages.push_back(f.num);
        tree.boxes.emplace(f.num, boxes);
    }
    tree.sound = true;
    return tree;
}

void adoptTreeReadAside(DocumentData& data, AsideTree&& tree)
{
    Walk walk;
    walk.pages.reserve(tree.pages.size());
    for (const int num : tree.pages) {
        Found found;
        found.num = num;
        walk.pages.push_back(found);
    }
    setPageList(data, walk);
    data.uncheckedFirstPage = 0;
    data.asideBoxes = std::move(tree.boxes);
}

PageTreeRepair repairPageTree(DocumentData& data)
{
    fz_context* c = ctx();
    pdf_document* doc = data.doc;
    Walk walk = walkTree(c, pdf_dict_getp(c, pdf_trailer(c, doc), "Root/Pages"));
    bool parentsWrong = false;
    for (const Found& f : walk.pages)
        parentsWrong = parentsWrong || f.holder;
    if (!walk.sound || parentsWrong) {
        loadEveryObject(c, doc);
        walk = walkTree(c, pdf_dict_getp(c, pdf_trailer(c, doc), "Root/Pages"));
    }
    pdf_obj* catalog = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
    if (walk.pages.empty()) {
        walk.pages = scanForPages(c, doc);
        walk.sound = false;
    }
    PageTreeRepair result;
    result.pages = int(walk.pages.size());
    data.pageListStale = true;
    if (walk.pages.empty())
        return result;

    if (walk.sound) {
        // Only /Parent entries are wrong, if any: point them at the node that really holds them.
        for (const Found& f : walk.pages) {
            if (f.holder) {
                guarded("The page tree couldn't be mended", [&](fz_context* c) {
                    pdf_dict_put(c, f.page, PDF_NAME(Parent), f.holder);
                });
                result.mended = true;
            }
        }
        if (result.mended)
            data.modifiedSinceOpen = true;
        else
            setPageList(data, walk); // what the first call for it would walk again
        return result;
    }

    // One flat node over the pages found. Pages take what they inherited first, since the nodes
    // they inherited it from are left behind.
    result.rebuilt = result.mended = true;
    // Writing must start from the mended objects, not from the file's own bytes.
    data.modifiedSinceOpen = true;
    pdf_obj* node = nullptr;
    pdf_obj* kids = nullptr;
    guarded("The page tree couldn't be mended", [&](fz_context* c) {
        node = pdf_add_new_dict(c, doc, 3);
        pdf_dict_put(c, node, PDF_NAME(Type), PDF_NAME(Pages));
        kids = pdf_dict_put_array(c, node, PDF_NAME(Kids), int(walk.pages.size()));
    });
    fz_var(node);
    fz_var(catalog);
    fz_try(c)
    {
        if (!pdf_is_dict(c, catalog)) {
            catalog = pdf_add_new_dict(c, doc, 2);
            pdf_dict_put(c, catalog, PDF_NAME(Type), PDF_NAME(Catalog));
            pdf_dict_put_drop(c, pdf_trailer(c, doc), PDF_NAME(Root), catalog);
        }
        // A page listed again becomes a copy of itself, taken before the first listing is given
        // what it inherits: each listing inherits from the nodes above it.
        for (Found& f : walk.pages) {
            if (f.again)
                f.num = copyOfPage(c, doc, pdf_resolve_indirect(c, f.page), f.page);
        }
        for (const Found& f : walk.pages) {
            for (size_t k = 0; k < kInheritedCount; ++k) {
                if (f.inherited[k] && !pdf_dict_get(c, f.page, kInherited[k]))
                    pdf_dict_put(c, f.page, kInherited[k], f.inherited[k]);
            }
            pdf_dict_put(c, f.page, PDF_NAME(Parent), node);
            if (f.num > 0)
                pdf_array_push_drop(c, kids, pdf_new_indirect(c, doc, f.num, 0));
            else
                pdf_array_push_drop(c, kids, pdf_add_object(c, doc, f.page));
        }
        pdf_dict_put_int(c, node, PDF_NAME(Count), pdf_array_len(c, kids));
        pdf_dict_put(c, catalog, PDF_NAME(Pages), node);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, node);
    }
    fz_catch(c)
    {
        rethrow(c, "The page tree couldn't be mended");
    }
    return result;
}

int firstPageLookup(DocumentData& data)
{
    fz_context* c = ctx();
    pdf_obj* node = pdf_dict_getp(c, pdf_trailer(c, data.doc), "Root/Pages");
    if (!pdf_is_dict(c, node) || !pdf_is_indirect(c, node) ||
        !pdf_name_eq(c, pdf_dict_get(c, node, PDF_NAME(Type)), PDF_NAME(Pages)))
        return 0;
    std::unordered_set<int> seen{pdf_to_num(c, node)};
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        pdf_obj* kids = pdf_dict_get(c, node, PDF_NAME(Kids));
        if (!pdf_is_array(c, kids) || pdf_array_len(c, kids) < 1 ||
            pdf_to_int64(c, pdf_dict_get(c, node, PDF_NAME(Count))) < 1)
            return 0;
        pdf_obj* kid = pdf_array_get(c, kids, 0);
        if (!pdf_is_dict(c, kid) || !pdf_is_indirect(c, kid) ||
            !seen.insert(pdf_to_num(c, kid)).second ||
            pdf_to_num(c, pdf_dict_get(c, kid, PDF_NAME(Parent))) != pdf_to_num(c, node))
            return 0;
        pdf_obj* type = pdf_dict_get(c, kid, PDF_NAME(Type));
        if (pdf_name_eq(c, type, PDF_NAME(Page)))
            return pdf_dict_get(c, kid, PDF_NAME(Kids)) ? 0 : pdf_to_num(c, kid);
        if (!pdf_name_eq(c, type, PDF_NAME(Pages)))
            return 0;
        node = kid;
    }
    return 0;
}

void checkPageTree(DocumentData& data)
{
    if (!data.uncheckedFirstPage)
        return;
    data.uncheckedFirstPage = 0;
    try {
        repairPageTree(data);
    } catch (const Error&) {
        // The tree stays as the file has it; the page list is what a walk down it finds.
        data.pageListStale = true;
    }
}

const std::vector<int>& pageList(DocumentData& data)
{
    checkPageTree(data);
    if (!data.pageListStale && data.pageListChange == data.changeCount)
        return data.pageNums;
    fz_context* c = ctx();
    pdf_obj* root = pdf_dict_getp(c, pdf_trailer(c, data.doc), "Root/Pages");
    setPageList(data, walkTree(c, root));
    return data.pageNums;
}

int pageIndexOf(DocumentData& data, int num)
{
    // The first page is the first page whatever the rest of the tree holds, as long as nothing
    // changed the document since it opened.
    if (data.uncheckedFirstPage && data.changeCount == 0 && num == data.uncheckedFirstPage)
        return 0;
    pageList(data);
    const auto it = data.pageIndex.find(num);
    return it == data.pageIndex.end() ? -1 : it->second;
}

} // namespace parvel::pdf::detail
