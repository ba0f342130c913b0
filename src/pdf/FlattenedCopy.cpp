#include "pdf/FlattenedCopy.h"

#include "pdf/Context.h"
#include "pdf/Error.h"
#include "pdf/Internal.h"

#include <algorithm>

namespace parvel::pdf {
namespace {

// The page's content streams as one buffer. An array of streams is one content stream split at
// arbitrary places, so the parts are joined with a separator between them.
fz_buffer* pageContents(fz_context* c, pdf_obj* page)
{
    pdf_obj* contents = pdf_dict_get(c, page, PDF_NAME(Contents));
    fz_buffer* all = fz_new_buffer(c, 4096);
    fz_buffer* part = nullptr;
    fz_var(part);
    fz_try(c)
    {
        const int n = pdf_is_array(c, contents) ? pdf_array_len(c, contents) : 1;
        for (int i = 0; i < n; ++i) {
            pdf_obj* stream = pdf_is_array(c, contents) ? pdf_array_get(c, contents, i) : contents;
            if (!pdf_is_stream(c, stream))
                continue;
            part = pdf_load_stream(c, stream);
            fz_append_buffer(c, all, part);
            fz_append_byte(c, all, '\n');
            fz_drop_buffer(c, part);
            part = nullptr;
        }
    }
    fz_always(c)
    {
        fz_drop_buffer(c, part);
    }
    fz_catch(c)
    {
        fz_drop_buffer(c, all);
        fz_rethrow(c);
    }
    return all;
}

void appendMatrix(fz_context* c, fz_buffer* buf, fz_matrix m)
{
    fz_append_printf(c, buf, "%g %g %g %g %g %g cm\n", m.a, m.b, m.c, m.d, m.e, m.f);
}

// Draws the annotation's current appearance, placed as a reader places it, through the page's
// XObject dictionary `xobjects`. Hidden annotations, those not meant for the screen, popups and
// annotations without an appearance draw nothing.
void drawAnnotation(fz_context* c, pdf_document* target, pdf_annot* annot, pdf_graft_map* map,
                    pdf_obj* xobjects, fz_buffer* content, int& count)
{
    const int flags = pdf_annot_flags(c, annot);
    if (flags & (PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW))
        return;
    const enum pdf_annot_type type = pdf_annot_type(c, annot);
    if (type == PDF_ANNOT_POPUP || type == PDF_ANNOT_LINK)
        return;
    // An annotation or field without a current appearance gets one made for it the way a
    // reader draws it: in MuPDF's local overlay, so the document itself stays as it is.
    pdf_document* source = pdf_get_bound_document(c, pdf_annot_obj(c, annot));
    const int documentObjects = pdf_xref_len(c, source);
    pdf_annot_push_local_xref(c, annot);
    fz_matrix place = fz_identity;
    pdf_obj* copy = nullptr;
    fz_var(copy);
    fz_try(c)
    {
        pdf_update_annot(c, annot);
        pdf_obj* ap = pdf_annot_ap(c, annot);
        if (pdf_is_stream(c, ap)) {
            place = pdf_annot_transform(c, annot);
            // A made appearance lives beyond the document's objects, where the copy's shared
            // map can't reach: it is copied on its own.
            copy = pdf_to_num(c, ap) >= documentObjects ? pdf_graft_object(c, target, ap)
                                                        : pdf_graft_mapped_object(c, map, ap);
        }
    }
    fz_always(c)
    {
        pdf_annot_pop_local_xref(c, annot);
    }
    fz_catch(c)
    {
        pdf_drop_obj(c, copy);
        fz_rethrow(c);
    }
    if (!copy)
        return;
    char name[32];
    fz_snprintf(name, sizeof name, "Annot%d", ++count);
    fz_try(c)
    {
        pdf_dict_puts(c, xobjects, name, copy);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, copy);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
    fz_append_string(c, content, "q\n");
    appendMatrix(c, content, place);
    fz_append_printf(c, content, "/%s Do\nQ\n", name);
}

// Appends to `content` what a reader shows of `page`: its contents as a form, then each
// annotation's and each field's appearance on top, seen through the crop box and turned upright,
// with the shown page's lower-left corner at the origin. The objects go into `resources`.
// Answers the shown page's size.
fz_point drawShown(fz_context* c, pdf_document* target, pdf_graft_map* map, pdf_page* page,
                   pdf_obj* resources, fz_buffer* content)
{
    pdf_obj* pageObj = page->obj;
    fz_rect box;   // the crop box, in the page's user space
    fz_matrix ctm; // user space to the page as shown: origin top-left, y down, rotated
    pdf_page_transform(c, page, &box, &ctm);
    const fz_rect shown = fz_transform_rect(box, ctm);
    const float w = shown.x1 - shown.x0, h = shown.y1 - shown.y0;
    // Shown space has y growing downward from the top; the new page's user space grows upward.
    const fz_matrix toPage = fz_concat(ctm, fz_make_matrix(1, 0, 0, -1, -shown.x0, h + shown.y0));

    fz_buffer* contents = nullptr;
    pdf_obj* formResources = nullptr;
    pdf_obj* form = nullptr;
    fz_var(contents);
    fz_var(formResources);
    fz_var(form);
    fz_try(c)
    {
        contents = pageContents(c, pageObj);
        pdf_obj* sourceResources = pdf_dict_get_inheritable(c, pageObj, PDF_NAME(Resources));
        formResources = sourceResources ? pdf_graft_mapped_object(c, map, sourceResources)
                                        : pdf_new_dict(c, target, 1);
        form = pdf_new_xobject(c, target, box, fz_identity, formResources, contents);
        if (pdf_obj* group = pdf_dict_get(c, pageObj, PDF_NAME(Group))) {
            pdf_obj* copy = pdf_graft_mapped_object(c, map, group);
            pdf_dict_put_drop(c, form, PDF_NAME(Group), copy);
        }

        pdf_obj* xobjects = pdf_dict_put_dict(c, resources, PDF_NAME(XObject), 4);
        pdf_dict_puts(c, xobjects, "Page", form);
        fz_append_string(c, content, "q\n");
        appendMatrix(c, content, toPage);
        fz_append_string(c, content, "q\n/Page Do\nQ\n");
        int count = 0;
        for (pdf_annot* a = pdf_first_annot(c, page); a; a = pdf_next_annot(c, a))
            drawAnnotation(c, target, a, map, xobjects, content, count);
        for (pdf_annot* a = pdf_first_widget(c, page); a; a = pdf_next_widget(c, a))
            drawAnnotation(c, target, a, map, xobjects, content, count);
        fz_append_string(c, content, "Q\n");
    }
    fz_always(c)
    {
        pdf_drop_obj(c, form);
        pdf_drop_obj(c, formResources);
        fz_drop_buffer(c, contents);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
    return fz_make_point(w, h);
}

// The size a page is shown at (its crop box, turned by its rotation).
fz_point shownSize(fz_context* c, pdf_page* page)
{
    fz_rect box;
    fz_matrix ctm;
    pdf_page_transform(c, page, &box, &ctm);
    const fz_rect shown = fz_transform_rect(box, ctm);
    return fz_make_point(shown.x1 - shown.x0, shown.y1 - shown.y0);
}

// Adds a page of `size` to the end of `target` whose content is `prefix`, the shown page and
// `suffix`.
void addShownPage(fz_context* c, pdf_document* target, pdf_graft_map* map, pdf_page* page,
                  fz_rect media, const char* prefix, const char* suffix)
{
    fz_buffer* content = nullptr;
    pdf_obj* resources = nullptr;
    pdf_obj* newPage = nullptr;
    fz_var(content);
    fz_var(resources);
    fz_var(newPage);
    fz_try(c)
    {
        resources = pdf_new_dict(c, target, 1);
        content = fz_new_buffer(c, 1024);
        fz_append_string(c, content, prefix);
        drawShown(c, target, map, page, resources, content);
        fz_append_string(c, content, suffix);
        newPage = pdf_add_page(c, target, media, 0, resources, content);
        pdf_insert_page(c, target, -1, newPage);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, newPage);
        pdf_drop_obj(c, resources);
        fz_drop_buffer(c, content);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// One page of the flattened copy: the shown page on a page of its own size.
void flattenPage(fz_context* c, pdf_document* target, pdf_graft_map* map, pdf_page* page)
{
    const fz_point size = shownSize(c, page);
    addShownPage(c, target, map, page, fz_make_rect(0, 0, size.x, size.y), "", "");
}

// The pieces of one page on their new pages. A piece is a vertical strip of the shown page,
// `x0` from its left edge and `w` wide, scaled to fit the new page inside the margin and centred.
void refitPage(fz_context* c, pdf_document* target, pdf_graft_map* map, pdf_page* page,
               const PageFit& fit)
{
    const fz_point size = shownSize(c, page);
    const float W = size.x, H = size.y;
    if (W <= 0 || H <= 0)
        return;
    struct Piece {
        float x0, w;
    };
    Piece pieces[2] = {{0, W}, {W / 2, W / 2}};
    int count = 1;
    if (fit.split) {
        pieces[0] = {0, W / 2};
        count = 2;
    }
    for (int i = 0; i < count; ++i) {
        const Piece piece = pieces[i];
        const double tw = fit.paper ? fit.paper->width() : piece.w;
        const double th = fit.paper ? fit.paper->height() : H;
        // A margin of half the page or more would leave no room, or room turned inside out
        // that draws the page mirrored: at least a point is kept in each direction.
        const double margin =
            std::max(0.0, std::min({fit.margin, (tw - 1) / 2, (th - 1) / 2}));
        const double s = std::min((th - 2 * margin) / H, (tw - 2 * margin) / piece.w);
        if (!(s > 0))
            continue;
        const double tx = tw / 2 - piece.w * s / 2;
        const double ty = th / 2 - H * s / 2;
        char prefix[256];
        fz_snprintf(prefix, sizeof prefix, "q\n%g 0 0 %g %g %g cm\n0 0 %g %g re W n\n1 0 0 1 %g 0 cm\n",
                    s, s, tx, ty, piece.w, H, -piece.x0);
        addShownPage(c, target, map, page, fz_make_rect(0, 0, float(tw), float(th)), prefix,
                     "Q\n");
    }
}

using PageMaker = void (*)(fz_context*, pdf_document*, pdf_graft_map*, pdf_page*,
                           const PageFit&);

// Draws the page at `index` with `make`; false when it couldn't be.
bool drawPage(fz_context* c, pdf_document* source, int index, PageMaker make,
              pdf_document* target, pdf_graft_map* map, const PageFit& fit)
{
    pdf_page* page = nullptr;
    bool drawn = true;
    fz_var(page);
    fz_var(drawn);
    fz_try(c)
    {
        page = pdf_load_page(c, source, index);
        make(c, target, map, page, fit);
    }
    fz_always(c)
    {
        if (page)
            fz_drop_page(c, &page->super);
    }
    fz_catch(c)
    {
        drawn = false;
    }
    return drawn;
}

// A new PDF of the pages `make` draws for each page of the document. When `skipFailed`, a page
// that can't be drawn is left out; otherwise it fails the whole copy.
QByteArray redrawnCopy(const Document& document, PageMaker make, const PageFit& fit,
                       bool skipFailed, const char* failure)
{
    if (document.isNull())
        throw Error(QStringLiteral("The PDF couldn't be written."));
    detail::DocumentData& data = *document.data();
    detail::Lock lock(data.mutex);
    detail::checkPageTree(data);
    fz_context* c = ctx();
    pdf_document* target = nullptr;
    pdf_graft_map* map = nullptr;
    fz_buffer* buffer = nullptr;
    fz_output* out = nullptr;
    QByteArray bytes;
    fz_var(target);
    fz_var(map);
    fz_var(buffer);
    fz_var(out);
    fz_try(c)
    {
        target = pdf_create_document(c);
        map = pdf_new_graft_map(c, target);
        const int count = pdf_count_pages(c, data.doc);
        for (int i = 0; i < count; ++i)
            if (!drawPage(c, data.doc, i, make, target, map, fit) && !skipFailed)
                fz_throw(c, FZ_ERROR_GENERIC, "page %d couldn't be drawn", i + 1);
        buffer = fz_new_buffer(c, 64 * 1024);
        out = fz_new_output_with_buffer(c, buffer);
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        opts.do_garbage = 1;
        pdf_write_document(c, target, out, &opts);
        fz_close_output(c, out);
        bytes = detail::toByteArray(buffer);
    }
    fz_always(c)
    {
        fz_drop_output(c, out);
        fz_drop_buffer(c, buffer);
        pdf_drop_graft_map(c, map);
        pdf_drop_document(c, target);
    }
    fz_catch(c)
    {
        rethrow(c, failure);
    }
    return bytes;
}

} // namespace

QByteArray flattenedCopy(const Document& document)
{
    return redrawnCopy(
        document, [](fz_context* c, pdf_document* target, pdf_graft_map* map, pdf_page* page,
                     const PageFit&) { flattenPage(c, target, map, page); },
        PageFit{}, false, "The flattened copy couldn't be made");
}

QByteArray refittedCopy(const Document& document, const PageFit& fit)
{
    return redrawnCopy(document, refitPage, fit, true, "The pages couldn't be redrawn");
}

} // namespace parvel::pdf
