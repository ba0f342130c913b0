// Copying pages within a document and from another one.
//
// MuPDF's own page graft copies only the page's drawing; annotations, links and form fields
// are left behind, because their back references (/P, /Parent, link destinations) would drag
// the whole source page tree along. Here those references are rebuilt for the copies.

#include "pdf/Document.h"
#include "pdf/Internal.h"

#include <QSet>
#include <QStringList>

#include <map>
#include <mutex>
#include <vector>

namespace parvel::pdf {

using detail::DocumentData;
using detail::guarded;

namespace {

bool isOneOf(fz_context* c, pdf_obj* key, std::initializer_list<pdf_obj*> names)
{
    for (pdf_obj* n : names) {
        if (pdf_name_eq(c, key, n))
            return true;
    }
    return false;
}

// A copy of `obj` that shares nothing that editing one page could change on the other: content
// and appearance streams are duplicated; resources, fonts and images stay shared.
pdf_obj* copyStreamsDeep(fz_context* c, pdf_document* doc, pdf_obj* obj, int depth)
{
    // Anything more than four levels below the starting object is shared instead of copied. Real
    // content stays well above that: a single content stream is at depth 0, one in a /Contents
    // array at depth 1, and an appearance stream under /AP, /N and a state name at depth 2.
    if (depth > 4)
        return pdf_keep_obj(c, obj);
    // The data is loaded still encoded and stored with the compressed flag set to 1, so the copied
    // dictionary's /Filter goes on describing it. The dictionary copy is shallow: references in
    // it, such as a form's resources, lead to the same objects as before.
    if (pdf_is_indirect(c, obj) && pdf_is_stream(c, obj)) {
        fz_buffer* raw = pdf_load_raw_stream(c, obj);
        pdf_obj* dict = nullptr;
        pdf_obj* out = nullptr;
        // MuPDF errors are longjmps, which may lose a local changed inside fz_try. fz_var keeps
        // the values that the cleanup below reads.
        fz_var(dict);
        fz_var(out);
        fz_try(c)
        {
            dict = pdf_copy_dict(c, pdf_resolve_indirect(c, obj));
            out = pdf_add_stream(c, doc, raw, dict, 1);
        }
        fz_always(c)
        {
            pdf_drop_obj(c, dict);
            fz_drop_buffer(c, raw);
        }
        fz_catch(c)
        {
            // Cleanup is done in fz_always, so the error only has to be passed on to the enclosing
            // fz_try.
            fz_rethrow(c);
        }
        return out;
    }
    // References to anything but a stream end the recursion. Only direct arrays and dictionaries
    // are walked, so resources and fonts stay shared and a loop of references can't be followed.
    if (pdf_is_indirect(c, obj))
        return pdf_keep_obj(c, obj);
    if (pdf_is_array(c, obj)) {
        const int n = pdf_array_len(c, obj);
        pdf_obj* out = pdf_new_array(c, doc, n);
        fz_try(c)
        {
            // pdf_array_push_drop takes over the new reference each recursive call returns, so on
            // an error only `out` is left to drop.
            for (int i = 0; i < n; ++i)
                pdf_array_push_drop(c, out, copyStreamsDeep(c, doc, pdf_array_get(c, obj, i), depth + 1));
        }
        fz_catch(c)
        {
            pdf_drop_obj(c, out);
            fz_rethrow(c);
        }
        return out;
    }
    if (pdf_is_dict(c, obj)) {
        const int n = pdf_dict_len(c, obj);
        pdf_obj* out = pdf_new_dict(c, doc, n);
        fz_try(c)
        {
            for (int i = 0; i < n; ++i)
                pdf_dict_put_drop(c, out, pdf_dict_get_key(c, obj, i),
                                  copyStreamsDeep(c, doc, pdf_dict_get_val(c, obj, i), depth + 1));
        }
        fz_catch(c)
        {
            pdf_drop_obj(c, out);
            fz_rethrow(c);
        }
        return out;
    }
    return pdf_keep_obj(c, obj);
}

// True when the annotation leads to a place in its own document, by /Dest or by a GoTo action.
// Other actions, such as a URI, give false and are copied like any other value. Without an /A the
// action is null, and MuPDF's getters answer null or false for that.
bool hasGoToDestination(fz_context* c, pdf_obj* annot)
{
    if (pdf_dict_get(c, annot, PDF_NAME(Dest)))
        return true;
    pdf_obj* action = pdf_dict_get(c, annot, PDF_NAME(A));
    return pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(GoTo));
}

// Appends the fully qualified name of every field under `fields` to `out`, one a line.
void collectFieldNames(fz_context* c, pdf_obj* fields, fz_buffer* out, int depth)
{
    // Stops a /Kids array that leads back to one of its ancestors from recursing for ever.
    if (depth > 32)
        return;
    const int n = pdf_array_len(c, fields);
    for (int i = 0; i < n; ++i) {
        pdf_obj* field = pdf_array_get(c, fields, i);
        // MuPDF joins the partial names from the root down with periods, so "city" under "address"
        // gives "address.city". The string is allocated for the caller. A child without a name of
        // its own repeats its parent's, which does no harm since the names end up in a set.
        char* name = pdf_field_name(c, field);
        fz_try(c)
        {
            fz_append_string(c, out, name);
            fz_append_byte(c, out, '\n');
        }
        fz_always(c)
        {
            fz_free(c, name);
        }
        fz_catch(c)
        {
            fz_rethrow(c);
        }
        collectFieldNames(c, pdf_dict_get(c, field, PDF_NAME(Kids)), out, depth + 1);
    }
}

// Copies pages from m_src to m_dst in two phases. Call copyPage() for every page first, then
// finish() once: references between copies can only be written when the object numbers of all
// copies are known. Both documents must stay locked from construction to destruction.
class Copier {
public:
    // Both maps go from object numbers in the source to object numbers in the target. A graft map
    // is only needed between two documents; within one, m_map stays null and values are shared by
    // reference.
    Copier(DocumentData& dst, DocumentData& src, std::map<int, int> targets = {},
           std::map<int, int> fieldTargets = {})
        : m_dst(dst.doc), m_src(src.doc), m_same(dst.doc == src.doc), m_targets(std::move(targets)),
          m_fieldMap(std::move(fieldTargets))
    {
        if (!m_same)
            guarded("The pages couldn't be copied", [&](fz_context* c) { m_map = pdf_new_graft_map(c, m_dst); });
    }

    // Releases the source annotations kept by copyAnnot(), also when copying stopped halfway with
    // an exception.
    ~Copier()
    {
        fz_context* c = ctx();
        for (const CopiedAnnot& a : m_annots)
            pdf_drop_obj(c, a.source);
        pdf_drop_graft_map(c, m_map);
    }

    // A second Copier would drop the same annotations and graft map again.
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    // Returns the object number of the copy. The copy has no /Parent and isn't put in the page
    // tree; that is left to the caller.
    int copyPage(int srcNum)
    {
        int newNum = 0;
        int annotCount = 0;
        pdf_obj* annots = nullptr;
        guarded("The page couldn't be copied", [&](fz_context* c) {
            pdf_obj* page = pdf_load_object(c, m_src, srcNum);
            pdf_drop_obj(c, page); // the source document keeps it
            pdf_obj* copy = pdf_new_dict(c, m_dst, 16);
            pdf_obj* ref = nullptr;
            fz_var(ref);
            fz_try(c)
            {
                pdf_dict_put(c, copy, PDF_NAME(Type), PDF_NAME(Page));
                // Attributes inherited from the source's page tree become the copy's own.
                for (pdf_obj* key : {PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate),
                                     PDF_NAME(Resources)}) {
                    // The value may come from a /Pages node above the source, such as a /Rotate of
                    // 90 set for a whole branch. The copy has no parent to inherit from, and may
                    // later get one with other values.
                    if (pdf_obj* v = pdf_dict_get_inheritable(c, page, key))
                        pdf_dict_put_drop(c, copy, key, copyValue(c, v));
                }
                const int n = pdf_dict_len(c, page);
                for (int i = 0; i < n; ++i) {
                    pdf_obj* key = pdf_dict_get_key(c, page, i);
                    // The box, rotation and resource keys were written above. /Annots is rebuilt
                    // by copyAnnot(), /Parent would tie the copy to the source's tree, and /B and
                    // /StructParents refer to article beads and the structure tree, which aren't
                    // copied.
                    if (isOneOf(c, key, {PDF_NAME(Type), PDF_NAME(Parent), PDF_NAME(Annots),
                                         PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate),
                                         PDF_NAME(Resources), PDF_NAME(B), PDF_NAME(StructParents)}))
                        continue;
                    pdf_obj* v = pdf_dict_get_val(c, page, i);
                    // Within one document a kept reference would make both pages draw from the
                    // same stream, so an edit to one would show on the other. Between documents
                    // grafting already makes new streams.
                    if (m_same && pdf_name_eq(c, key, PDF_NAME(Contents)))
                        pdf_dict_put_drop(c, copy, key, copyStreamsDeep(c, m_dst, v, 0));
                    else
                        pdf_dict_put_drop(c, copy, key, copyValue(c, v));
                }
                ref = pdf_add_object(c, m_dst, copy);
                newNum = pdf_to_num(c, ref);
                // Borrowed from the source page, which stays alive in its document, so the pointer
                // can still be used after this block.
                annots = pdf_dict_get(c, page, PDF_NAME(Annots));
                annotCount = pdf_array_len(c, annots);
            }
            fz_always(c)
            {
                pdf_drop_obj(c, ref);
                pdf_drop_obj(c, copy);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
        });
        // Maps and vectors are changed outside the guarded blocks: they may throw C++ exceptions,
        // which must not cross an fz_try.
        m_pageMap[srcNum] = newNum;
        for (int i = 0; i < annotCount; ++i)
            copyAnnot(annots, i, newNum);
        return newNum;
    }

    // Rebuilds the references between copies once every page is copied.
    void finish()
    {
        // Every page has its copy by now, so a link on the first page can find the copy of the
        // last one. The fields come after the links and annotation references.
        for (const CopiedAnnot& a : m_annots) {
            relinkAnnotRefs(a);
            if (a.hasDestination)
                relinkDestination(a);
        }
        registerFields();
    }

private:
    // Ties a copied annotation to its source for finish(). It is copied by value without touching
    // the reference count; the one reference in `source` belongs to the entry in m_annots.
    struct CopiedAnnot {
        pdf_obj* source = nullptr; // kept
        int num = 0;
        int pageNum = 0;
        bool hasDestination = false;
    };

    // Returns a new reference in both cases, so callers pass it to a _drop function. Grafting goes
    // through the shared m_map, so a font used by five copied pages arrives in the target once.
    pdf_obj* copyValue(fz_context* c, pdf_obj* v)
    {
        return m_same ? pdf_keep_obj(c, v) : pdf_graft_mapped_object(c, m_map, v);
    }

    // Copies one entry of the source's /Annots and appends it to the copied page's own list.
    // References to other annotations are left out until finish(); widgets are joined to their
    // field at once.
    void copyAnnot(pdf_obj* annots, int index, int pageNum)
    {
        CopiedAnnot out;
        out.pageNum = pageNum;
        int srcNum = 0;
        int parentField = 0;
        bool widget = false;
        guarded("An annotation couldn't be copied", [&](fz_context* c) {
            pdf_obj* a = pdf_array_get(c, annots, index);
            // Leaves out.source null, which makes the code after the block skip the entry.
            if (!pdf_is_dict(c, a))
                return;
            srcNum = pdf_to_num(c, a);
            widget = pdf_name_eq(c, pdf_dict_get(c, a, PDF_NAME(Subtype)), PDF_NAME(Widget));
            out.hasDestination = hasGoToDestination(c, a);
            pdf_obj* copy = pdf_new_dict(c, m_dst, pdf_dict_len(c, a));
            pdf_obj* ref = nullptr;
            pdf_obj* page = nullptr;
            fz_var(ref);
            fz_var(page);
            fz_try(c)
            {
                const int n = pdf_dict_len(c, a);
                for (int i = 0; i < n; ++i) {
                    pdf_obj* key = pdf_dict_get_key(c, a, i);
                    // Back references and destinations are rebuilt in finish().
                    if (isOneOf(c, key, {PDF_NAME(P), PDF_NAME(Parent), PDF_NAME(Popup),
                                         PDF_NAME(IRT), PDF_NAME(StructParent), PDF_NAME(Dest)}))
                        continue;
                    // A GoTo action is left out because relinkDestination() writes the target as
                    // an explicit /Dest. Other actions are kept.
                    if (out.hasDestination && pdf_name_eq(c, key, PDF_NAME(A)))
                        continue;
                    pdf_obj* v = pdf_dict_get_val(c, a, i);
                    if (m_same && pdf_name_eq(c, key, PDF_NAME(AP)))
                        pdf_dict_put_drop(c, copy, key, copyStreamsDeep(c, m_dst, v, 0));
                    else
                        pdf_dict_put_drop(c, copy, key, copyValue(c, v));
                }
                // Only a widget's /Parent is a form field. A popup's /Parent is the annotation it
                // belongs to, which relinkAnnotRefs() handles.
                if (widget)
                    parentField = pdf_to_num(c, pdf_dict_get(c, a, PDF_NAME(Parent)));
                page = pdf_new_indirect(c, m_dst, pageNum, 0);
                pdf_dict_put(c, copy, PDF_NAME(P), page);
                ref = pdf_add_object(c, m_dst, copy);
                out.num = pdf_to_num(c, ref);
                pdf_obj* pageObj = pdf_resolve_indirect(c, page);
                pdf_obj* list = pdf_dict_get(c, pageObj, PDF_NAME(Annots));
                // The copied page starts without /Annots; the first annotation creates the list.
                if (!pdf_is_array(c, list))
                    list = pdf_dict_put_array(c, pageObj, PDF_NAME(Annots), 4);
                pdf_array_push(c, list, ref);
                // Taken last, so an error earlier in the block leaves no reference behind that
                // m_annots doesn't know of.
                out.source = pdf_keep_obj(c, a);
            }
            fz_always(c)
            {
                pdf_drop_obj(c, page);
                pdf_drop_obj(c, ref);
                pdf_drop_obj(c, copy);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
        });
        if (!out.source)
            return;
        m_annots.push_back(out);
        // An annotation written directly in the array has object number 0. Nothing can refer to
        // it, so it needs no entry.
        if (srcNum)
            m_annotMap[srcNum] = out.num;
        if (widget) {
            // A widget without a parent is field and widget in one, and is registered as a
            // top-level field itself.
            if (parentField)
                attachToField(out.num, parentField);
            else
                m_newFields.push_back(out.num);
        }
    }

    // A widget whose field lives in a parent goes under a copy of that parent (one copy per
    // parent, so radio buttons stay one group). The copy is a top-level field that carries
    // the inherited attributes and the parent's full name.
    void attachToField(int widgetNum, int srcParent)
    {
        // A hit is either a field created for an earlier widget or one given in fieldTargets. With
        // three radio buttons under source field 40, the first creates the copy and the other two
        // join it.
        auto it = m_fieldMap.find(srcParent);
        if (it == m_fieldMap.end()) {
            int fieldNum = 0;
            char* name = nullptr;
            guarded("A form field couldn't be copied", [&](fz_context* c) {
                pdf_obj* parent = pdf_load_object(c, m_src, srcParent);
                pdf_drop_obj(c, parent);
                pdf_obj* field = pdf_new_dict(c, m_dst, 8);
                pdf_obj* ref = nullptr;
                fz_var(ref);
                fz_try(c)
                {
                    // The field's ancestors aren't copied, so what it inherited from them has to
                    // be written on the copy.
                    for (pdf_obj* key : detail::kInheritableFieldKeys) {
                        if (pdf_obj* v = pdf_dict_get_inheritable(c, parent, key))
                            pdf_dict_put_drop(c, field, key, copyValue(c, v));
                    }
                    name = pdf_field_name(c, parent);
                    pdf_dict_put_text_string(c, field, PDF_NAME(T), name);
                    pdf_dict_put_array(c, field, PDF_NAME(Kids), 2);
                    ref = pdf_add_object(c, m_dst, field);
                    fieldNum = pdf_to_num(c, ref);
                }
                fz_always(c)
                {
                    pdf_drop_obj(c, ref);
                    pdf_drop_obj(c, field);
                }
                fz_catch(c)
                {
                    fz_rethrow(c);
                }
            });
            fz_free(ctx(), name);
            it = m_fieldMap.emplace(srcParent, fieldNum).first;
            // Only fields created here are registered. Those from fieldTargets never reach this
            // line.
            m_newFields.push_back(fieldNum);
        }
        const int fieldNum = it->second;
        guarded("A form field couldn't be copied", [&](fz_context* c) {
            pdf_obj* field = pdf_new_indirect(c, m_dst, fieldNum, 0);
            pdf_obj* widget = pdf_new_indirect(c, m_dst, widgetNum, 0);
            fz_try(c)
            {
                pdf_dict_put(c, widget, PDF_NAME(Parent), field);
                // A field from fieldTargets must already have a /Kids array, as only new fields
                // are given one above.
                pdf_array_push(c, pdf_dict_get(c, field, PDF_NAME(Kids)), widget);
            }
            fz_always(c)
            {
                pdf_drop_obj(c, widget);
                pdf_drop_obj(c, field);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
        });
    }

    // 0 stands for "none". It is no valid target, since object 0 is the head of the free list in a
    // PDF.
    int mapped(const std::map<int, int>& map, int num) const
    {
        const auto it = map.find(num);
        return it == map.end() ? 0 : it->second;
    }

    // Popups, replies and a popup's parent point at copies, or at nothing.
    void relinkAnnotRefs(const CopiedAnnot& a)
    {
        int popup = 0, irt = 0, parent = 0;
        bool isPopup = false;
        guarded("An annotation couldn't be copied", [&](fz_context* c) {
            popup = pdf_to_num(c, pdf_dict_get(c, a.source, PDF_NAME(Popup)));
            irt = pdf_to_num(c, pdf_dict_get(c, a.source, PDF_NAME(IRT)));
            parent = pdf_to_num(c, pdf_dict_get(c, a.source, PDF_NAME(Parent)));
            isPopup = pdf_name_eq(c, pdf_dict_get(c, a.source, PDF_NAME(Subtype)), PDF_NAME(Popup));
        });
        // An annotation that wasn't copied gives 0 and its key stays absent, even within one
        // document: a copy that pointed at the original's popup would share it.
        const int newPopup = mapped(m_annotMap, popup);
        const int newIrt = mapped(m_annotMap, irt);
        const int newParent = isPopup ? mapped(m_annotMap, parent) : 0;
        if (!newPopup && !newIrt && !newParent)
            return;
        guarded("An annotation couldn't be copied", [&](fz_context* c) {
            pdf_obj* copy = pdf_load_object(c, m_dst, a.num);
            pdf_drop_obj(c, copy);
            if (newPopup)
                pdf_dict_put_drop(c, copy, PDF_NAME(Popup), pdf_new_indirect(c, m_dst, newPopup, 0));
            if (newIrt)
                pdf_dict_put_drop(c, copy, PDF_NAME(IRT), pdf_new_indirect(c, m_dst, newIrt, 0));
            if (newParent)
                pdf_dict_put_drop(c, copy, PDF_NAME(Parent), pdf_new_indirect(c, m_dst, newParent, 0));
        });
    }

    // Writes the link's destination anew as an explicit array, or takes the link off the page when
    // it has no target in this document.
    void relinkDestination(const CopiedAnnot& a)
    {
        int target = 0;
        guarded("A link couldn't be copied", [&](fz_context* c) { target = detail::destinationPageNum(c, m_src, a.source); });
        // A copied page comes first, so links among pages copied together stay among the copies.
        // Next come the caller's targets. If page 12 was copied as 90, a link to 12 leads to 90,
        // even if m_targets also has an entry for 12.
        int newTarget = mapped(m_pageMap, target);
        if (!newTarget)
            newTarget = mapped(m_targets, target);
        // A target of 0, from a destination that names no page, stays 0 here, and the link is
        // removed below.
        if (!newTarget && m_same)
            newTarget = target; // the link still points at its page in this document
        guarded("A link couldn't be copied", [&](fz_context* c) {
            pdf_obj* copy = pdf_load_object(c, m_dst, a.num);
            pdf_drop_obj(c, copy);
            if (!newTarget) {
                // Its target page is not in this document: the link would lead nowhere.
                pdf_obj* page = pdf_load_object(c, m_dst, a.pageNum);
                pdf_drop_obj(c, page);
                pdf_obj* list = pdf_dict_get(c, page, PDF_NAME(Annots));
                const int n = pdf_array_len(c, list);
                // Each copy was appended to the list once, so the search can stop at the first
                // match.
                for (int i = 0; i < n; ++i) {
                    if (pdf_to_num(c, pdf_array_get(c, list, i)) == a.num) {
                        pdf_array_delete(c, list, i);
                        break;
                    }
                }
                return;
            }
            pdf_obj* dest = pdf_dict_get(c, a.source, PDF_NAME(Dest));
            if (!dest)
                dest = pdf_dict_getp(c, a.source, "A/D");
            // Names are looked up in the source, where they are defined. The copy gets the
            // resolved array, so it doesn't depend on the target knowing the name.
            if (pdf_is_name(c, dest) || pdf_is_string(c, dest))
                dest = pdf_lookup_dest(c, m_src, dest);
            if (pdf_is_dict(c, dest))
                dest = pdf_dict_get(c, dest, PDF_NAME(D));
            pdf_obj* fresh = pdf_new_array(c, m_dst, 6);
            fz_try(c)
            {
                // Only the page entry changes; the view is taken over. With page 12 copied as 90,
                // [12 0 R /XYZ 0 700 null] becomes [90 0 R /XYZ 0 700 null].
                pdf_array_push_drop(c, fresh, pdf_new_indirect(c, m_dst, newTarget, 0));
                const int n = pdf_array_len(c, dest);
                for (int i = 1; i < n; ++i)
                    pdf_array_push(c, fresh, pdf_array_get(c, dest, i)); // names and numbers
                pdf_dict_put(c, copy, PDF_NAME(Dest), fresh);
            }
            fz_always(c)
            {
                pdf_drop_obj(c, fresh);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
        });
    }

    // Adds the copied fields to /AcroForm/Fields, renamed where their name is taken.
    void registerFields()
    {
        if (m_newFields.empty())
            return;
        // Must come before the resources are merged: it creates the target's /AcroForm if there is
        // none, and mergeFormResources() does nothing without one.
        detail::registerNewFields(m_dst, m_newFields);
        if (!m_same)
            mergeFormResources();
    }

    // Widgets draw their appearance with the form's default resources and appearance string.
    void mergeFormResources()
    {
        guarded("The form fields couldn't be copied", [&](fz_context* c) {
            pdf_obj* srcForm = pdf_dict_getp(c, pdf_trailer(c, m_src), "Root/AcroForm");
            pdf_obj* dstForm = pdf_dict_getp(c, pdf_trailer(c, m_dst), "Root/AcroForm");
            if (!pdf_is_dict(c, srcForm) || !pdf_is_dict(c, dstForm))
                return;
            pdf_obj* srcDA = pdf_dict_get(c, srcForm, PDF_NAME(DA));
            // The target's own default appearance wins, because its existing fields may rely on
            // it.
            if (srcDA && !pdf_dict_get(c, dstForm, PDF_NAME(DA)))
                pdf_dict_put_drop(c, dstForm, PDF_NAME(DA), copyValue(c, srcDA));
            pdf_obj* srcFonts = pdf_dict_getp(c, srcForm, "DR/Font");
            if (!pdf_is_dict(c, srcFonts))
                return;
            pdf_obj* dr = pdf_dict_get(c, dstForm, PDF_NAME(DR));
            if (!pdf_is_dict(c, dr))
                dr = pdf_dict_put_dict(c, dstForm, PDF_NAME(DR), 2);
            pdf_obj* fonts = pdf_dict_get(c, dr, PDF_NAME(Font));
            if (!pdf_is_dict(c, fonts))
                fonts = pdf_dict_put_dict(c, dr, PDF_NAME(Font), 4);
            const int n = pdf_dict_len(c, srcFonts);
            for (int i = 0; i < n; ++i) {
                pdf_obj* key = pdf_dict_get_key(c, srcFonts, i);
                // A font name the target already uses keeps its meaning there; only missing names
                // are added.
                if (!pdf_dict_get(c, fonts, key))
                    pdf_dict_put_drop(c, fonts, key, copyValue(c, pdf_dict_get_val(c, srcFonts, i)));
            }
        });
    }

    pdf_document* m_dst;
    pdf_document* m_src;
    // Decides throughout whether values are shared or grafted, and whether links may keep their
    // original target.
    bool m_same;
    // Null when both documents are the same.
    pdf_graft_map* m_map = nullptr;
    std::map<int, int> m_targets; // where links to pages that were not copied lead
    std::map<int, int> m_fieldMap; // source parent field → the target field its widgets join
    // Source page number → copy, filled by copyPage() and read by relinkDestination().
    std::map<int, int> m_pageMap;
    // Source annotation number → copy, for popups, replies and popup parents.
    std::map<int, int> m_annotMap;
    std::vector<CopiedAnnot> m_annots;
    // Top-level fields still to be listed in the target's form: widgets without a parent, and the
    // fields attachToField() created.
    std::vector<int> m_newFields;
};

} // namespace

// Without link targets, a link to a page that isn't among `sources` keeps its target when copying
// within the document, and is removed when the pages come from another one.
QList<Page> Document::copyPages(const QList<Page>& sources)
{
    return detail::copyPages(*this, sources, {});
}

namespace detail {

// Returns the copies in the order of `sources`. They are new objects of `target` outside its page
// tree, so the caller still has to insert them.
QList<Page> copyPages(Document& target, const QList<Page>& sources,
                      const std::map<int, int>& linkTargets, const std::map<int, int>& fieldTargets)
{
    const std::shared_ptr<DocumentData>& d = target.data();
    QList<Page> copies;
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    if (sources.isEmpty())
        return copies;
    // A null first page leaves `src` null, and the loop below throws on that same page before
    // `src` is used.
    const std::shared_ptr<DocumentData> src = sources.front().isNull() ? nullptr : sources.front().ref()->doc;
    for (const Page& p : sources) {
        if (p.isNull() || p.ref()->doc != src)
            throw Error(QStringLiteral("Pages copied together must come from one document."));
    }
    std::unique_lock<detail::DocumentMutex> first(d->mutex, std::defer_lock);
    std::unique_lock<detail::DocumentMutex> second(src->mutex, std::defer_lock);
    // Within one document both locks would name the same mutex, so only one is taken. For two
    // documents std::lock takes both without a deadlock, even if another thread copies the
    // opposite way.
    if (src == d)
        first.lock();
    else
        std::lock(first, second);

    {
        // The block ends the copier, which drops objects of the source, while the locks are still
        // held.
        Copier copier(*d, *src, linkTargets, fieldTargets);
        std::vector<int> nums;
        for (const Page& p : sources)
            nums.push_back(copier.copyPage(p.ref()->num));
        copier.finish();
        for (int num : nums)
            copies.append(Page(detail::makePageRef(d, num)));
    }
    ++d->changeCount;
    return copies;
}

// Lists each object in `nums` in the form's /Fields, creating /AcroForm and the array where
// missing. Names are made unique first, since PDF treats fields with the same full name as one
// field with one value.
void registerNewFields(pdf_document* doc, const std::vector<int>& nums)
{
    if (nums.empty())
        return;
    fz_buffer* names = nullptr;
    guarded("The form fields couldn't be registered", [&](fz_context* c) {
        names = fz_new_buffer(c, 256);
        pdf_obj* fields = pdf_dict_getp(c, pdf_trailer(c, doc), "Root/AcroForm/Fields");
        fz_try(c)
        {
            // Without a form, `fields` is null and has length 0, so no name counts as taken.
            collectFieldNames(c, fields, names, 0);
        }
        fz_catch(c)
        {
            fz_drop_buffer(c, names);
            fz_rethrow(c);
        }
    });
    QSet<QString> taken;
    for (const QString& n : QString::fromUtf8(toByteArray(names)).split(u'\n', Qt::SkipEmptyParts))
        taken.insert(n);
    fz_drop_buffer(ctx(), names);

    for (int num : nums) {
        const char* raw = nullptr;
        bool listed = false;
        guarded("The form fields couldn't be registered", [&](fz_context* c) {
            pdf_obj* field = pdf_load_object(c, doc, num);
            pdf_drop_obj(c, field);
            raw = pdf_dict_get_text_string(c, field, PDF_NAME(T));
            pdf_obj* list = pdf_dict_getp(c, pdf_trailer(c, doc), "Root/AcroForm/Fields");
            // Compared by object number, as the array holds references.
            for (int i = 0, n = pdf_array_len(c, list); i < n && !listed; ++i)
                listed = pdf_to_num(c, pdf_array_get(c, list, i)) == num;
        });
        if (listed)
            continue; // already a field of the form, under the name it has
        // `raw` belongs to the field object, so it is turned into a QString before /T may be
        // rewritten.
        const QString name = fromUtf8(raw);
        QString unique = name;
        // With "Name" and "Name_2" taken, a new "Name" becomes "Name_3". Each result is added to
        // `taken`, so two new fields in one call can't end up with the same name either.
        for (int n = 2; taken.contains(unique); ++n)
            unique = QStringLiteral("%1_%2").arg(name, QString::number(n));
        taken.insert(unique);
        const QByteArray utf8 = unique.toUtf8();
        const bool rename = unique != name;
        guarded("The form fields couldn't be registered", [&](fz_context* c) {
            // An indirect reference, so that the array points at the field object instead of
            // holding its dictionary.
            pdf_obj* field = pdf_new_indirect(c, doc, num, 0);
            fz_try(c)
            {
                if (rename)
                    pdf_dict_put_text_string(c, field, PDF_NAME(T), utf8.constData());
                pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
                pdf_obj* form = pdf_dict_get(c, root, PDF_NAME(AcroForm));
                if (!pdf_is_dict(c, form))
                    form = pdf_dict_put_dict(c, root, PDF_NAME(AcroForm), 4);
                pdf_obj* list = pdf_dict_get(c, form, PDF_NAME(Fields));
                if (!pdf_is_array(c, list))
                    list = pdf_dict_put_array(c, form, PDF_NAME(Fields), 4);
                pdf_array_push(c, list, field);
            }
            fz_always(c)
            {
                pdf_drop_obj(c, field);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
        });
    }
}

// The object number of the page that a link or outline item leads to, or 0 when there is none.
// /Dest goes before /A, and only GoTo actions count. `item` must belong to `doc`, as names are
// looked up there.
int destinationPageNum(fz_context* c, pdf_document* doc, pdf_obj* item)
{
    pdf_obj* dest = pdf_dict_get(c, item, PDF_NAME(Dest));
    if (!dest) {
        pdf_obj* action = pdf_dict_get(c, item, PDF_NAME(A));
        if (pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(GoTo)))
            dest = pdf_dict_get(c, action, PDF_NAME(D));
    }
    if (pdf_is_name(c, dest) || pdf_is_string(c, dest))
        dest = pdf_lookup_dest(c, doc, dest);
    // A named destination may be stored as a dictionary with the array under /D.
    if (pdf_is_dict(c, dest))
        dest = pdf_dict_get(c, dest, PDF_NAME(D));
    if (!pdf_is_array(c, dest))
        return 0;
    pdf_obj* page = pdf_array_get(c, dest, 0);
    // A page given as a plain number instead of a reference also yields 0.
    return pdf_is_indirect(c, page) ? pdf_to_num(c, page) : 0;
}

} // namespace detail

} // namespace parvel::pdf
