#include "pdf/Redaction.h"

#include "pdf/ContentPass.h"
#include "pdf/RenderGuard.h"
#include "pdf/Internal.h"
#include "pdf/StructTextInternal.h"
#include "pdf/TextPageInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace parvel::pdf {

using detail::ContentPass;
using detail::ContentRewrite;
using detail::Lock;
using detail::PaintOp;

namespace {

// Rectangles are compared with this much slack (points) so that a path drawn exactly along an
// area's edge counts as inside it.
constexpr float kEdge = 0.01f;

bool contains(const fz_rect& area, fz_point p)
{
    return p.x >= area.x0 && p.x <= area.x1 && p.y >= area.y0 && p.y <= area.y1;
}

bool containsRect(const fz_rect& area, const fz_rect& r)
{
    return r.x0 >= area.x0 - kEdge && r.x1 <= area.x1 + kEdge && r.y0 >= area.y0 - kEdge &&
           r.y1 <= area.y1 + kEdge;
}

float overlap(const fz_rect& a, const fz_rect& b)
{
    const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    return (w > 0 && h > 0) ? w * h : 0;
}

// A convex polygon of a few points. Fixed in size: it is made while MuPDF calls back, where
// nothing may allocate (and so throw).
struct Polygon {
    fz_point p[12];
    int n = 0;
};

float polygonArea(const Polygon& poly)
{
    float twice = 0;
    for (int i = 0; i < poly.n; ++i) {
        const fz_point& a = poly.p[i];
        const fz_point& b = poly.p[(i + 1) % poly.n];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::fabs(twice) / 2;
}

// Keeps the part of `poly` on the inner side of one edge of an area: `side` tells the
// coordinate (0 for x, 1 for y), `limit` where the edge lies and `low` whether inside is above
// it.
Polygon clipTo(const Polygon& poly, int side, float limit, bool low)
{
    const auto coord = [side](const fz_point& p) { return side == 0 ? p.x : p.y; };
    const auto inside = [&](const fz_point& p) { return low ? coord(p) >= limit : coord(p) <= limit; };
    Polygon out;
    for (int i = 0; i < poly.n && out.n + 2 <= 12; ++i) {
        const fz_point& a = poly.p[i];
        const fz_point& b = poly.p[(i + 1) % poly.n];
        if (inside(a))
            out.p[out.n++] = a;
        if (inside(a) != inside(b)) {
            const float t = (limit - coord(a)) / (coord(b) - coord(a));
            out.p[out.n++] = fz_point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        }
    }
    return out;
}

// How much of the glyph box `quad` (any rotation) lies in `area`. A rotated glyph's upright
// bounds are far larger than the glyph, and would take a neighbour that only comes near it.
float quadOverlap(const fz_rect& area, const Polygon& quad)
{
    Polygon poly = clipTo(quad, 0, area.x0, true);
    poly = clipTo(poly, 0, area.x1, false);
    poly = clipTo(poly, 1, area.y0, true);
    poly = clipTo(poly, 1, area.y1, false);
    return poly.n < 3 ? 0 : polygonArea(poly);
}

struct Redactor final : ContentRewrite {
    std::vector<fz_rect> areas;
    bool paintBoxes = false;
    float fill[3] = {1, 1, 1}; // also what blanked pixels become

    bool holdsPaths() const override { return true; }
    bool absoluteText() const override { return true; }
    // Tiling patterns that may draw text and fill something under an area: the pass's serial and
    // the name its resources give the pattern. Once the pass ends, the name is given a copy of
    // the pattern whose cell draws no text (the cell's text repeats in every tile, so it can't
    // go from some tiles only; the original may be drawn elsewhere).
    struct CellToClear {
        int serial;
        std::string name;
        pdf_obj* pattern; // borrowed: the document keeps it
    };
    std::vector<CellToClear> cellsToClear;
    void passEnded(fz_context* c, ContentPass& pass) override;
    void paintPath(fz_context* c, ContentPass& pass, PaintOp op) override;
    void drawImage(fz_context* c, ContentPass& pass, const char* name, fz_image* image,
                   const char* colorspace) override;
    void drawForm(fz_context* c, ContentPass& pass, const char* name, pdf_obj* form,
                  pdf_obj* pageResources) override;

    bool touchesAny(const fz_rect& r) const
    {
        for (const fz_rect& a : areas) {
            if (overlap(a, r) > 0)
                return true;
        }
        return false;
    }

    // While an annotation's appearances are rewritten: which one (its place in /Annots, from
    // 1), and what became of every glyph they draw, in drawing order. What was removed must
    // also leave the strings the appearance is made from (a field's value, a caption).
    int annotation = 0;
    struct AppearanceGlyph {
        int annotation;
        int c; // the character, or -1 where a new appearance stream starts
        bool removed;
    };
    std::vector<AppearanceGlyph> appearanceGlyphs;
    // The annotations (places in /Annots, from 1) that reach into an area without lying wholly
    // under one.
    std::vector<int> reached;
    void noteAppearanceGlyph(fz_context* c, int ch, bool removed)
    {
        bool failed = false;
        try {
            appearanceGlyphs.push_back({annotation, ch, removed});
        } catch (...) {
            failed = true;
        }
        if (failed)
            fz_throw(c, FZ_ERROR_MEMORY, "out of memory while redacting");
    }
};

bool glyphUnderArea(const Redactor* r, fz_matrix trm, fz_matrix ctm, fz_rect bbox);

// Text: called by the filter for every glyph shown. `bbox` is the glyph's em box (advance by
// descent to ascent) in glyph space; `trm` and `ctm` take it onto the page.
int redactGlyph(fz_context* c, void* opaque, int* ucs, int ucslen, fz_matrix trm, fz_matrix ctm,
                fz_rect bbox)
{
    auto* r = static_cast<Redactor*>(opaque);
    ContentPass* pass = detail::currentPass();
    // A pattern cell that is being cleared loses all its text.
    const bool removed = (pass && pass->wholeCell) || glyphUnderArea(r, trm, ctm, bbox);
    if (r->annotation)
        r->noteAppearanceGlyph(c, ucslen > 0 ? ucs[0] : 0xFFFD, removed);
    if (!removed)
        return 0;
    // The marked content around the glyph repeats its text in replacement texts: they go too.
    if (pass)
        pass->glyphRemoved();
    return 1;
}

bool glyphUnderArea(const Redactor* r, fz_matrix trm, fz_matrix ctm, fz_rect bbox)
{
    const fz_matrix m = fz_concat(trm, ctm);
    // The em box of a glyph uses the font's ascent and descent as the marks and the check
    // after redacting measure them. (Not the box as the font reports it: a font box many times
    // a glyph's height would put a glyph's centre on a line above or below.)
    if (bbox.x0 == 0 && bbox.y0 <= 0) { // horizontal writing
        bbox.y0 = glyphDescender(bbox.y0);
        bbox.y1 = glyphAscender(bbox.y1);
    }
    const fz_point centre =
        fz_transform_point_xy((bbox.x0 + bbox.x1) / 2, (bbox.y0 + bbox.y1) / 2, m);
    Polygon quad;
    quad.n = 4;
    quad.p[0] = fz_transform_point_xy(bbox.x0, bbox.y0, m);
    quad.p[1] = fz_transform_point_xy(bbox.x1, bbox.y0, m);
    quad.p[2] = fz_transform_point_xy(bbox.x1, bbox.y1, m);
    quad.p[3] = fz_transform_point_xy(bbox.x0, bbox.y1, m);
    const float boxArea = polygonArea(quad);
    for (const fz_rect& a : r->areas) {
        if (contains(a, centre))
            return 1;
        if (boxArea > 0 && quadOverlap(a, quad) > boxArea / 2)
            return 1;
    }
    return 0;
}

// Shuts a held path out of `area`: an even-odd clip of a frame around both, with the area as
// its hole, in the current user space.
void clipOut(fz_context* c, ContentPass& pass, fz_matrix toUser, const fz_rect& area,
             const fz_rect& pathBounds)
{
    fz_rect frame = fz_union_rect(area, pathBounds);
    frame = fz_expand_rect(frame, 10);
    for (const fz_rect& r : {frame, area}) {
        const fz_point p0 = fz_transform_point_xy(r.x0, r.y0, toUser);
        const fz_point p1 = fz_transform_point_xy(r.x1, r.y0, toUser);
        const fz_point p2 = fz_transform_point_xy(r.x1, r.y1, toUser);
        const fz_point p3 = fz_transform_point_xy(r.x0, r.y1, toUser);
        pass.orig.op_m(c, pass.proc, p0.x, p0.y);
        pass.orig.op_l(c, pass.proc, p1.x, p1.y);
        pass.orig.op_l(c, pass.proc, p2.x, p2.y);
        pass.orig.op_l(c, pass.proc, p3.x, p3.y);
        pass.orig.op_h(c, pass.proc);
    }
    pass.orig.op_Wstar(c, pass.proc);
    pass.orig.op_n(c, pass.proc);
}

// Whether a pattern's content may show text: it holds a text object, or draws a form.
bool drawsText(fz_context* c, pdf_obj* contents)
{
    fz_buffer* buffer = pdf_load_stream(c, contents);
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(c, buffer, &data);
    const auto delimiter = [&](size_t i) {
        return i >= len || std::strchr(" \t\r\n\f/[]()<>%", data[i]) != nullptr || data[i] == 0;
    };
    bool text = false;
    for (size_t i = 0; i + 1 < len && !text; ++i)
        text = ((data[i] == 'B' && data[i + 1] == 'T') || (data[i] == 'D' && data[i + 1] == 'o')) &&
               (i == 0 || delimiter(i - 1)) && delimiter(i + 2);
    fz_drop_buffer(c, buffer);
    return text;
}

void Redactor::paintPath(fz_context* c, ContentPass& pass, PaintOp op)
{
    const fz_rect bounds =
        op == PaintOp::n ? fz_empty_rect : detail::heldPathBounds(pass, detail::paintStrokes(op));
    const ContentPass::GState& g = pass.gstates.back();
    // Inside a cell being cleared, a pattern that fills anything loses its text too.
    if (g.fillPattern && g.fillPatternName[0] && op != PaintOp::S && op != PaintOp::s &&
        op != PaintOp::n && (pass.wholeCell || touchesAny(bounds)) &&
        drawsText(c, g.fillPattern)) {
        bool failed = false;
        try {
            const bool known = std::any_of(
                cellsToClear.begin(), cellsToClear.end(), [&](const CellToClear& cell) {
                    return cell.serial == pass.serial && cell.name == g.fillPatternName;
                });
            if (!known)
                cellsToClear.push_back({pass.serial, g.fillPatternName, g.fillPattern});
        } catch (...) {
            failed = true;
        }
        if (failed)
            fz_throw(c, FZ_ERROR_MEMORY, "out of memory while redacting");
    }
    // A cell's drawing repeats over the filled shape, so where one tile lies tells nothing:
    // only its text goes.
    if (pass.wholeCell || fz_is_empty_rect(bounds) || !touchesAny(bounds)) {
        ContentRewrite::paintPath(c, pass, op);
        return;
    }
    for (const fz_rect& a : areas) {
        if (containsRect(a, bounds)) {
            // Gone; a clip the path also set must still hold for what follows.
            if (pass.clip) {
                pass.sendPath(c);
                pass.sendClip(c);
                pass.orig.op_n(c, pass.proc);
            }
            return;
        }
    }
    // A path that crosses an area stays, but never shows inside it.
    if (pass.clip) {
        pass.sendPath(c);
        pass.sendClip(c);
        pass.orig.op_n(c, pass.proc);
    }
    const fz_matrix m = pass.pageCtm();
    if (std::fabs(m.a * m.d - m.b * m.c) < 1e-9f) {
        pass.sendPath(c);
        pass.sendPaint(c, op);
        return;
    }
    const fz_matrix toUser = fz_invert_matrix(m);
    pass.orig.op_q(c, pass.proc);
    for (const fz_rect& a : areas) {
        if (overlap(a, bounds) > 0)
            clipOut(c, pass, toUser, a, bounds);
    }
    pass.sendPath(c);
    pass.sendPaint(c, op);
    pass.orig.op_Q(c, pass.proc);
}

// Calls `blank(x, y)` for every pixel of a w × h raster, placed on the page by `ctm`, whose
// footprint reaches into an area.
template <typename F>
void forCoveredPixels(int w, int h, fz_matrix ctm, const std::vector<fz_rect>& areas, F&& blank)
{
    if (w <= 0 || h <= 0)
        return;
    // Half a pixel's extent on the page, so that a pixel only partly under an area goes too.
    const float hx = (std::fabs(ctm.a) / w + std::fabs(ctm.c) / h) / 2;
    const float hy = (std::fabs(ctm.b) / w + std::fabs(ctm.d) / h) / 2;
    const fz_matrix toUnit = fz_invert_matrix(ctm);
    for (const fz_rect& a : areas) {
        const fz_rect grown{a.x0 - hx, a.y0 - hy, a.x1 + hx, a.y1 + hy};
        // The area in raster coordinates (row 0 at the top of the picture).
        const fz_rect unit = fz_transform_rect(grown, toUnit);
        const int x0 = std::clamp(int(std::floor(unit.x0 * w)) - 1, 0, w);
        const int x1 = std::clamp(int(std::ceil(unit.x1 * w)) + 1, 0, w);
        const int y0 = std::clamp(int(std::floor((1 - unit.y1) * h)) - 1, 0, h);
        const int y1 = std::clamp(int(std::ceil((1 - unit.y0) * h)) + 1, 0, h);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const fz_point p = fz_transform_point_xy((x + 0.5f) / w, 1 - (y + 0.5f) / h, ctm);
                if (p.x > grown.x0 && p.x < grown.x1 && p.y > grown.y0 && p.y < grown.y1)
                    blank(x, y);
            }
        }
    }
}

void blankPixmap(fz_context* c, fz_pixmap* pix, fz_matrix ctm, const std::vector<fz_rect>& areas,
                 const float rgb[3])
{
    unsigned char value[FZ_MAX_COLORS] = {};
    const int n = pix->n;
    const int colorants = n - pix->alpha - pix->s;
    if (pix->colorspace && colorants > 0) {
        float out[FZ_MAX_COLORS] = {};
        fz_convert_color(c, fz_device_rgb(c), rgb, pix->colorspace, out, nullptr,
                         fz_default_color_params);
        for (int k = 0; k < colorants; ++k)
            value[k] =
                static_cast<unsigned char>(std::lround(std::clamp(out[k], 0.0f, 1.0f) * 255));
    } else {
        for (int k = 0; k < n; ++k)
            value[k] = 255; // an alpha-only raster: fully set
    }
    if (pix->alpha)
        value[n - 1] = 255;
    forCoveredPixels(pix->w, pix->h, ctm, areas, [&](int x, int y) {
        unsigned char* s = pix->samples + size_t(y) * size_t(pix->stride) + size_t(x) * size_t(n);
        for (int k = 0; k < n; ++k)
            s[k] = value[k];
    });
}

// A copy of `image` whose pixels under the areas are blanked. Its soft mask (where a drawn
// signature's shape often lives) is made opaque there too.
fz_image* blankedImage(fz_context* c, const Redactor& r, fz_image* image, fz_matrix ctm)
{
    fz_pixmap* decoded = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* maskPix = nullptr;
    fz_image* maskImage = nullptr;
    fz_image* out = nullptr;
    fz_var(decoded);
    fz_var(pix);
    fz_var(maskPix);
    fz_var(maskImage);
    fz_var(out);
    fz_try(c)
    {
        decoded = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
        const enum fz_colorspace_type type = fz_colorspace_type(c, decoded->colorspace);
        if (decoded->colorspace && type != FZ_COLORSPACE_GRAY && type != FZ_COLORSPACE_RGB &&
            type != FZ_COLORSPACE_CMYK) {
            // Only these can be written back as they are.
            pix = fz_convert_pixmap(c, decoded, fz_device_rgb(c), nullptr, nullptr,
                                    fz_default_color_params, 1);
        } else {
            pix = fz_clone_pixmap(c, decoded);
        }
        fz_drop_pixmap(c, decoded);
        decoded = nullptr;
        if (image->imagemask) {
            // A stencil's raster reads 255 where it paints; the file stores the opposite, and a
            // set bit paints nothing.
            fz_invert_pixmap_alpha(c, pix);
        }
        blankPixmap(c, pix, ctm, r.areas, r.fill);
        if (image->mask) {
            decoded = fz_get_pixmap_from_image(c, image->mask, nullptr, nullptr, nullptr, nullptr);
            maskPix = fz_clone_pixmap(c, decoded);
            fz_drop_pixmap(c, decoded);
            decoded = nullptr;
            const float opaque[3] = {1, 1, 1};
            blankPixmap(c, maskPix, ctm, r.areas, opaque);
            maskImage = fz_new_image_from_pixmap(c, maskPix, nullptr);
        }
        out = fz_new_image_from_pixmap(c, pix, nullptr);
        out->imagemask = image->imagemask;
        out->mask = maskImage;
        maskImage = nullptr;
    }
    fz_always(c)
    {
        fz_drop_pixmap(c, decoded);
        fz_drop_pixmap(c, pix);
        fz_drop_pixmap(c, maskPix);
        fz_drop_image(c, maskImage);
    }
    fz_catch(c)
    {
        fz_drop_image(c, out);
        fz_rethrow(c);
    }
    return out;
}

void Redactor::drawImage(fz_context* c, ContentPass& pass, const char* name, fz_image* image,
                         const char* colorspace)
{
    const fz_matrix ctm = pass.pageCtm();
    const fz_quad quad = fz_transform_quad(fz_quad_from_rect(fz_unit_rect), ctm);
    if (pass.wholeCell || !touchesAny(fz_rect_from_quad(quad))) {
        ContentRewrite::drawImage(c, pass, name, image, colorspace);
        return;
    }
    for (const fz_rect& a : areas) {
        if (contains(a, quad.ll) && contains(a, quad.lr) && contains(a, quad.ul) &&
            contains(a, quad.ur))
            return; // covered whole: the picture goes
    }
    fz_image* blanked = blankedImage(c, *this, image, ctm);
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(c)
    {
        obj = pdf_add_image(c, doc, blanked);
        char fresh[32];
        pass.addXObject(c, obj, fresh, sizeof fresh);
        pass.sendDo(c, fresh, blanked);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, obj);
        fz_drop_image(c, blanked);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// Gives `name` in `patterns` a copy of `pattern` whose cell draws no text.
void clearCell(fz_context* c, Redactor& r, ContentPass& pass, pdf_obj* patterns, const char* name,
               pdf_obj* pattern)
{
    // The pattern's matrix starts from the space of the stream that uses it.
    pdf_obj* copy = detail::instanceForm(c, r, pass, pattern, pass.oldResources, pass.base, true);
    fz_try(c)
    {
        pdf_dict_puts(c, patterns, name, copy);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, copy);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

void Redactor::passEnded(fz_context* c, ContentPass& pass)
{
    // By index: clearing a cell runs a pass of its own, which may add cells to clear.
    for (size_t i = 0; i < cellsToClear.size(); ++i) {
        if (cellsToClear[i].serial != pass.serial)
            continue;
        pdf_obj* patterns = pdf_dict_get(c, pass.newResources, PDF_NAME(Pattern));
        char name[sizeof ContentPass::GState::fillPatternName];
        std::snprintf(name, sizeof name, "%s", cellsToClear[i].name.c_str());
        if (pdf_dict_gets(c, patterns, name))
            clearCell(c, *this, pass, patterns, name, cellsToClear[i].pattern);
    }
}

void Redactor::drawForm(fz_context* c, ContentPass& pass, const char* name, pdf_obj* form,
                        pdf_obj* pageResources)
{
    const fz_matrix placement = pass.pageCtm();
    pdf_obj* bboxObj = pdf_dict_get(c, form, PDF_NAME(BBox));
    if (pdf_is_array(c, bboxObj) && !pass.wholeCell) {
        const fz_matrix toPage =
            fz_concat(pdf_dict_get_matrix(c, form, PDF_NAME(Matrix)), placement);
        if (!touchesAny(fz_transform_rect(pdf_to_rect(c, bboxObj), toPage))) {
            ContentRewrite::drawForm(c, pass, name, form, pageResources);
            return;
        }
    }
    // This drawing of the form gets a copy of its own; the original may be drawn elsewhere.
    pdf_obj* copy = detail::instanceForm(c, *this, pass, form, pageResources, placement);
    fz_try(c)
    {
        char fresh[32];
        pass.addXObject(c, copy, fresh, sizeof fresh);
        pass.orig.op_Do_form(c, pass.proc, fresh, copy, pageResources);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, copy);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

bool touches(const fz_rect& area, const fz_rect& r)
{
    return r.x0 <= area.x1 && r.x1 >= area.x0 && r.y0 <= area.y1 && r.y1 >= area.y0;
}

// The list a field or widget is kept in: its parent's /Kids, or the form's /Fields at the top.
pdf_obj* fieldList(fz_context* c, pdf_document* doc, pdf_obj* node)
{
    pdf_obj* parent = pdf_dict_get(c, node, PDF_NAME(Parent));
    if (pdf_is_dict(c, parent))
        return pdf_dict_get(c, parent, PDF_NAME(Kids));
    return pdf_dict_getp(c, pdf_trailer(c, doc), "Root/AcroForm/Fields");
}

void removeFromArray(fz_context* c, pdf_obj* array, pdf_obj* item)
{
    for (int i = pdf_array_len(c, array) - 1; i >= 0; --i) {
        pdf_obj* entry = pdf_array_get(c, array, i);
        if (entry == item ||
            (pdf_is_indirect(c, item) && pdf_to_num(c, entry) == pdf_to_num(c, item)))
            pdf_array_delete(c, array, i);
    }
}

// Takes a widget out of the form. The field that holds its value loses the value (its
// other widgets, if any, their appearances of it), and a parent field left without widgets goes
// with it.
void removeWidget(fz_context* c, pdf_document* doc, pdf_obj* widget)
{
    pdf_obj* field = widget;
    if (!pdf_dict_get(c, widget, PDF_NAME(V)) && !pdf_dict_get(c, widget, PDF_NAME(T)) &&
        pdf_is_dict(c, pdf_dict_get(c, widget, PDF_NAME(Parent))))
        field = pdf_dict_get(c, widget, PDF_NAME(Parent));
    pdf_dict_del(c, field, PDF_NAME(V));
    pdf_dict_del(c, field, PDF_NAME(DV));
    pdf_dict_dels(c, field, "RV");
    pdf_obj* node = widget;
    for (int depth = 0; node && depth < 32; ++depth) {
        pdf_obj* list = fieldList(c, doc, node);
        removeFromArray(c, list, node);
        if (pdf_array_len(c, list) > 0)
            break;
        pdf_obj* parent = pdf_dict_get(c, node, PDF_NAME(Parent));
        node = pdf_is_dict(c, parent) ? parent : nullptr;
    }
    if (field != widget) {
        pdf_obj* kids = pdf_dict_get(c, field, PDF_NAME(Kids));
        for (int i = 0; i < pdf_array_len(c, kids); ++i)
            pdf_dict_del(c, pdf_array_get(c, kids, i), PDF_NAME(AP));
    }
}

// Whether an annotation reaches into an area: its rectangle does, or its appearance puts text
// there (`glyphs`, in the page's own space): text outside an appearance's box is clipped away
// when drawn, yet readers still extract it.
bool reachesAnArea(fz_context* c, const Redactor& r, pdf_obj* annot, int num,
                   const std::vector<detail::AnnotationGlyph>& glyphs)
{
    const fz_rect rect = pdf_dict_get_rect(c, annot, PDF_NAME(Rect));
    if (std::any_of(r.areas.begin(), r.areas.end(),
                    [&](const fz_rect& area) { return touches(area, rect); }))
        return true;
    return num > 0 && std::any_of(glyphs.begin(), glyphs.end(), [&](const detail::AnnotationGlyph& g) {
               return g.annotation == num &&
                      std::any_of(r.areas.begin(), r.areas.end(), [&](const fz_rect& area) {
                          return fz_is_point_inside_rect(g.centre, area);
                      });
           });
}

// Whether an annotation lies wholly under one area: then all of it was marked, and it goes.
bool coveredWhole(fz_context* c, const Redactor& r, pdf_obj* annot)
{
    const fz_rect rect = pdf_dict_get_rect(c, annot, PDF_NAME(Rect));
    return !fz_is_empty_rect(rect) &&
           std::any_of(r.areas.begin(), r.areas.end(),
                       [&](const fz_rect& area) { return containsRect(area, rect); });
}

// Annotations and widgets that lie wholly under an area leave the page, and with them their
// pop-ups and the replies to them: a note's icon drawn over the box, or a field's value, would
// show what was redacted. (One that only reaches into an area keeps its place; its appearance
// loses what lies under the area, see redactAppearances.)
void removeAnnotations(fz_context* c, pdf_document* doc, pdf_obj* page, const Redactor& r)
{
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    const int n = pdf_array_len(c, annots);
    std::vector<pdf_obj*> gone; // kept references
    gone.reserve(size_t(n));
    const auto isGone = [&](pdf_obj* a) {
        return a && std::any_of(gone.begin(), gone.end(), [&](pdf_obj* g) {
                   return g == a || (pdf_is_indirect(c, a) && pdf_to_num(c, a) == pdf_to_num(c, g));
               });
    };
    for (int i = 0; i < n; ++i) {
        pdf_obj* a = pdf_array_get(c, annots, i);
        if (coveredWhole(c, r, a))
            gone.push_back(pdf_keep_obj(c, a));
    }
    // Pop-ups of what goes, and replies to it, go too (until nothing more joins).
    for (bool more = !gone.empty(); more;) {
        more = false;
        for (int i = 0; i < n; ++i) {
            pdf_obj* a = pdf_array_get(c, annots, i);
            if (isGone(a))
                continue;
            if (isGone(pdf_dict_get(c, a, PDF_NAME(Parent))) ||
                isGone(pdf_dict_get(c, a, PDF_NAME(IRT)))) {
                gone.push_back(pdf_keep_obj(c, a));
                more = true;
            }
        }
    }
    for (pdf_obj* a : gone) {
        if (pdf_name_eq(c, pdf_dict_get(c, a, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            removeWidget(c, doc, a);
    }
    for (int i = n - 1; i >= 0; --i) {
        if (isGone(pdf_array_get(c, annots, i)))
            pdf_array_delete(c, annots, i);
    }
    for (pdf_obj* a : gone)
        pdf_drop_obj(c, a);
}

// An appearance stream to be replaced by its redacted copy: the entry `key` of `holder` (the
// /AP dictionary, or one of its dictionaries of states). Every reference is kept.
struct AppearanceSwap {
    pdf_obj* holder;
    pdf_obj* key;
    pdf_obj* copy;
};

void dropSwaps(fz_context* c, std::vector<AppearanceSwap>& swaps)
{
    for (const AppearanceSwap& s : swaps) {
        pdf_drop_obj(c, s.holder);
        pdf_drop_obj(c, s.key);
        pdf_drop_obj(c, s.copy);
    }
    swaps.clear();
}

// Where an appearance stream's space lies on the page: its box, through its matrix, is fitted
// to the annotation's rectangle.
fz_matrix appearancePlacement(fz_context* c, pdf_obj* annot, pdf_obj* stream)
{
    const fz_rect rect = pdf_dict_get_rect(c, annot, PDF_NAME(Rect));
    const fz_rect box = fz_transform_rect(pdf_dict_get_rect(c, stream, PDF_NAME(BBox)),
                                          pdf_dict_get_matrix(c, stream, PDF_NAME(Matrix)));
    const float w = box.x1 - box.x0;
    const float h = box.y1 - box.y0;
    const float sx = w > 0 ? (rect.x1 - rect.x0) / w : 1;
    const float sy = h > 0 ? (rect.y1 - rect.y0) / h : 1;
    return fz_concat(fz_translate(-box.x0, -box.y0),
                     fz_concat(fz_scale(sx, sy), fz_translate(rect.x0, rect.y0)));
}

void rewriteAppearance(fz_context* c, Redactor& r, ContentPass& root, pdf_obj* annot,
                       pdf_obj* holder, pdf_obj* key, pdf_obj* stream, pdf_obj* pageResources,
                       std::vector<AppearanceSwap>& swaps)
{
    r.noteAppearanceGlyph(c, -1, false);
    pdf_obj* copy = detail::instanceForm(c, r, root, stream, pageResources,
                                         appearancePlacement(c, annot, stream));
    bool failed = false;
    try {
        swaps.push_back({holder, key, copy});
    } catch (...) {
        failed = true;
    }
    if (failed) {
        pdf_drop_obj(c, copy);
        fz_throw(c, FZ_ERROR_MEMORY, "out of memory while redacting");
    }
    pdf_keep_obj(c, holder);
    pdf_keep_obj(c, key);
}

// Gives every annotation that reaches into an area, without lying wholly under one, redacted
// copies of its appearance streams (normal, rollover and down, in every state): it keeps its
// place and what lies outside the areas, as the page's own content does.
void redactAppearances(fz_context* c, Redactor& r, pdf_page* page,
                       const std::vector<detail::AnnotationGlyph>& glyphs,
                       std::vector<AppearanceSwap>& swaps)
{
    pdf_obj* annots = pdf_dict_get(c, page->obj, PDF_NAME(Annots));
    pdf_obj* resources = pdf_page_resources(c, page);
    ContentPass* root = r.newPass();
    if (!root)
        fz_throw(c, FZ_ERROR_MEMORY, "out of memory while redacting");
    const int n = pdf_array_len(c, annots);
    for (int i = 0; i < n; ++i) {
        pdf_obj* a = pdf_array_get(c, annots, i);
        if (!reachesAnArea(c, r, a, pdf_to_num(c, a), glyphs) || coveredWhole(c, r, a))
            continue;
        bool failed = false;
        try {
            r.reached.push_back(i + 1);
        } catch (...) {
            failed = true;
        }
        if (failed)
            fz_throw(c, FZ_ERROR_MEMORY, "out of memory while redacting");
        pdf_obj* ap = pdf_dict_get(c, a, PDF_NAME(AP));
        r.annotation = i + 1;
        for (pdf_obj* kind : {PDF_NAME(N), PDF_NAME(R), PDF_NAME(D)}) {
            pdf_obj* entry = pdf_dict_get(c, ap, kind);
            if (pdf_is_stream(c, entry)) {
                rewriteAppearance(c, r, *root, a, ap, kind, entry, resources, swaps);
            } else if (pdf_is_dict(c, entry)) {
                for (int k = 0; k < pdf_dict_len(c, entry); ++k) {
                    pdf_obj* state = pdf_dict_get_val(c, entry, k);
                    if (pdf_is_stream(c, state))
                        rewriteAppearance(c, r, *root, a, entry, pdf_dict_get_key(c, entry, k),
                                          state, resources, swaps);
                }
            }
        }
        r.annotation = 0;
    }
}

// A string of an annotation or its field to change once its appearance lost glyphs.
struct TextEdit {
    pdf_obj* holder;
    const char* key;
    QByteArray text; // UTF-8
    bool remove = false;
};

// Takes the first place where `text` holds the letters of `run` out of it, white space aside
// (a run of glyphs has no space where the string breaks its lines). False when there is none.
bool removeRun(QString& text, const QString& run)
{
    QString letters;
    for (const QChar ch : run) {
        if (!ch.isSpace())
            letters += ch;
    }
    if (letters.isEmpty())
        return true;
    for (qsizetype start = 0; start < text.size(); ++start) {
        if (text[start] != letters[0])
            continue;
        qsizetype at = start;
        qsizetype matched = 0;
        while (at < text.size() && matched < letters.size()) {
            if (text[at] == letters[matched]) {
                ++matched;
                ++at;
            } else if (text[at].isSpace()) {
                ++at;
            } else {
                break;
            }
        }
        if (matched == letters.size()) {
            text.remove(start, at - start);
            return true;
        }
    }
    return false;
}

// What each annotation's appearances lost: the runs of removed glyphs in drawing order (a kept
// glyph, or a new stream, ends one), each as often as the stream that lost it most did (the
// normal and the down appearance lose the same words).
std::map<int, QStringList> lostRuns(const std::vector<Redactor::AppearanceGlyph>& glyphs)
{
    std::map<int, std::map<QString, int>> most;
    std::map<QString, int> inStream;
    int current = 0;
    QString run;
    const auto endRun = [&] {
        if (!run.trimmed().isEmpty())
            ++inStream[run];
        run.clear();
    };
    const auto endStream = [&] {
        endRun();
        for (const auto& [text, count] : inStream) {
            int& m = most[current][text];
            m = std::max(m, count);
        }
        inStream.clear();
    };
    for (const Redactor::AppearanceGlyph& g : glyphs) {
        if (g.c < 0 || g.annotation != current) {
            endStream();
            current = g.annotation;
        }
        if (g.c < 0)
            continue;
        if (g.removed) {
            const char32_t ch = char32_t(g.c);
            run += QString::fromUcs4(&ch, 1);
        } else {
            endRun();
        }
    }
    endStream();
    std::map<int, QStringList> out;
    for (const auto& [annotation, runs] : most) {
        for (const auto& [text, count] : runs) {
            for (int i = 0; i < count; ++i)
                out[annotation].append(text);
        }
    }
    return out;
}

QString refusedAnnotationText()
{
    return QStringLiteral("The marked text is part of a form field or comment whose text can't "
                          "be changed to leave out only what was marked.");
}

// The strings of annotation `a` (and its field) that repeat what it shows. A source is what its
// appearance is made from: a text field's value, a push button's caption, a text box's text.
struct ShownTexts {
    struct Entry {
        pdf_obj* holder;
        const char* key;
        bool source;
    };
    std::array<Entry, 8> entries{};
    int count = 0;
    std::array<Entry, 2> rich{}; // richer copies of a source, dropped once it changes
    int richCount = 0;
    pdf_obj* field = nullptr;    // the widget's field, holding its value
    int fieldWidgets = 1;
    bool choice = false;

    void add(pdf_obj* holder, const char* key, bool source)
    {
        if (holder && count < int(entries.size()))
            entries[size_t(count++)] = {holder, key, source};
    }
    void addRich(pdf_obj* holder, const char* key)
    {
        if (holder && richCount < int(rich.size()))
            rich[size_t(richCount++)] = {holder, key, false};
    }
};

ShownTexts shownTexts(pdf_obj* a)
{
    ShownTexts out;
    PV_FZ({
        const bool freeText =
            pdf_name_eq(pv_c_, pdf_dict_get(pv_c_, a, PDF_NAME(Subtype)), PDF_NAME(FreeText));
        out.add(a, "Contents", freeText);
        if (freeText)
            out.addRich(a, "RC");
        if (pdf_name_eq(pv_c_, pdf_dict_get(pv_c_, a, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
            out.field = a;
            pdf_obj* node = a;
            for (int depth = 0; node && depth < 32; ++depth) {
                if (pdf_dict_get(pv_c_, node, PDF_NAME(V))) {
                    out.field = node;
                    break;
                }
                pdf_obj* parent = pdf_dict_get(pv_c_, node, PDF_NAME(Parent));
                node = pdf_is_dict(pv_c_, parent) ? parent : nullptr;
            }
            if (out.field != a)
                out.fieldWidgets = pdf_array_len(pv_c_, pdf_dict_get(pv_c_, out.field, PDF_NAME(Kids)));
            pdf_obj* type = pdf_dict_get_inheritable(pv_c_, a, PDF_NAME(FT));
            if (pdf_name_eq(pv_c_, type, PDF_NAME(Tx))) {
                out.add(out.field, "V", true);
                out.add(out.field, "DV", false);
                out.addRich(out.field, "RV");
            } else if (pdf_name_eq(pv_c_, type, PDF_NAME(Ch))) {
                out.choice = pdf_dict_get(pv_c_, out.field, PDF_NAME(V)) ||
                             pdf_array_len(pv_c_, pdf_dict_get_inheritable(pv_c_, a, PDF_NAME(Opt))) > 0;
            } else if (pdf_name_eq(pv_c_, type, PDF_NAME(Btn))) {
                const int flags = pdf_to_int(pv_c_, pdf_dict_get_inheritable(pv_c_, a, PDF_NAME(Ff)));
                pdf_obj* mk = pdf_dict_get(pv_c_, a, PDF_NAME(MK));
                if (pdf_is_dict(pv_c_, mk)) {
                    out.add(mk, "CA", (flags & PDF_BTN_FIELD_IS_PUSHBUTTON) != 0);
                    out.add(mk, "RC", false);
                    out.add(mk, "AC", false);
                }
            }
        }
    });
    return out;
}

// MuPDF's reads, each in a function of its own: a frame that sets a jump point (fz_try) holds
// no C++ object that an exception would have to destroy.
pdf_obj* dictEntry(pdf_obj* dict, const char* key)
{
    fz_context* c = ctx();
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(c)
    {
        obj = pdf_dict_gets(c, dict, key);
    }
    fz_catch(c)
    {
        rethrow(c);
    }
    return obj;
}

pdf_obj* annotationAt(pdf_page* page, int index)
{
    fz_context* c = ctx();
    pdf_obj* a = nullptr;
    fz_var(a);
    fz_try(c)
    {
        a = pdf_array_get(c, pdf_dict_get(c, page->obj, PDF_NAME(Annots)), index);
    }
    fz_catch(c)
    {
        rethrow(c);
    }
    return a;
}

// The text of a string object, or null when `obj` is no string.
QString stringText(pdf_obj* obj)
{
    fz_context* c = ctx();
    const char* utf8 = nullptr;
    fz_var(utf8);
    fz_try(c)
    {
        if (pdf_is_string(c, obj))
            utf8 = pdf_to_text_string(c, obj);
    }
    fz_catch(c)
    {
        rethrow(c);
    }
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Plans the changes to annotation `a`'s strings after its appearances lost `runs` (`drawn`:
// whether it has an appearance at all). Throws Error when they can't follow: a value the lost
// text isn't found in, a choice, a value shown by other widgets too, a value with no
// appearance to tell what lay under the area.
void planTextEdits(pdf_obj* a, const QStringList& runs, bool drawn, std::vector<TextEdit>& edits)
{
    const ShownTexts shown = shownTexts(a);
    if (shown.choice && (!runs.isEmpty() || !drawn))
        throw Error(refusedAnnotationText());
    bool sourceChanged = false;
    for (int i = 0; i < shown.count; ++i) {
        const ShownTexts::Entry& e = shown.entries[size_t(i)];
        pdf_obj* obj = dictEntry(e.holder, e.key);
        if (!obj)
            continue;
        const QString text = stringText(obj);
        if (text.isNull()) {
            if (e.source)
                throw Error(refusedAnnotationText());
            continue;
        }
        if (!drawn) {
            if (e.source && !text.trimmed().isEmpty())
                throw Error(refusedAnnotationText());
            continue;
        }
        QString left = text;
        for (const QString& run : runs) {
            if (!removeRun(left, run) && e.source)
                throw Error(refusedAnnotationText());
        }
        if (left == text)
            continue;
        if (e.source && e.holder == shown.field && shown.fieldWidgets > 1)
            throw Error(refusedAnnotationText());
        sourceChanged = sourceChanged || e.source;
        edits.push_back({e.holder, e.key, left.toUtf8()});
    }
    if (!sourceChanged)
        return;
    for (int i = 0; i < shown.richCount; ++i) {
        const ShownTexts::Entry& e = shown.rich[size_t(i)];
        if (dictEntry(e.holder, e.key))
            edits.push_back({e.holder, e.key, QByteArray(), true});
    }
}

std::vector<TextEdit> annotationTextEdits(const Redactor& r, pdf_page* page)
{
    std::vector<TextEdit> edits;
    if (r.reached.empty())
        return edits;
    const std::map<int, QStringList> lost = lostRuns(r.appearanceGlyphs);
    std::set<int> drawn;
    for (const Redactor::AppearanceGlyph& g : r.appearanceGlyphs)
        drawn.insert(g.annotation);
    const QStringList none;
    for (const int id : r.reached) {
        const auto it = lost.find(id);
        planTextEdits(annotationAt(page, id - 1), it == lost.end() ? none : it->second, drawn.contains(id), edits);
    }
    return edits;
}

// Notes the sequences whose inline property lists repeat text that was removed, for the second
// run to blank; answers whether there are any.
bool blankInlineText(fz_context* c, Redactor& r)
{
    bool failed = false;
    try {
        r.blankedSequences.clear();
        for (const ContentPass& pass : r.passes()) {
            for (const detail::MarkedSequence& m : pass.lostSequences) {
                if (m.inlineText)
                    r.blankedSequences.emplace_back(pass.serial, m.ordinal);
            }
        }
    } catch (...) {
        failed = true;
    }
    if (failed)
        fz_throw(c, FZ_ERROR_MEMORY, "out of memory while redacting");
    return !r.blankedSequences.empty();
}

} // namespace

void redactPage(const Document& doc, int index, const QList<QRectF>& areas,
                std::optional<std::array<double, 3>> fill)
{
    if (doc.isNull())
        throw Error(QStringLiteral("No document is open."));
    const auto& data = doc.data();
    Lock lock(data->mutex);
    if (index < 0 || index >= doc.pageCount())
        throw Error(QStringLiteral("Page %1 doesn't exist.").arg(index + 1));
    // Taken before anything changes: a redaction that fails midway may have removed some of it.
    data->redacted = true;
    const int pageNum = doc.page(index).objectNumber();

    Redactor r;
    r.doc = data->doc;
    for (const QRectF& a : areas) {
        const QRectF n = a.normalized();
        r.areas.push_back(fz_rect{float(n.x()), float(n.y()), float(n.x() + n.width()),
                                  float(n.y() + n.height())});
    }
    if (fill) {
        r.paintBoxes = true;
        for (int k = 0; k < 3; ++k)
            r.fill[k] = float(std::clamp((*fill)[size_t(k)], 0.0, 1.0));
    }
    r.options.opaque = &r;
    r.options.text_filter = redactGlyph;
    r.options.sanitize = 1;

    fz_context* c = ctx();
    // What the first step makes and the last one puts in place; dropped however this ends.
    struct Made {
        fz_context* c;
        pdf_page* page = nullptr;
        fz_buffer* buffer = nullptr;
        pdf_obj* resources = nullptr;
        std::vector<AppearanceSwap> swaps;
        ~Made()
        {
            dropSwaps(c, swaps);
            pdf_drop_obj(c, resources);
            fz_drop_buffer(c, buffer);
            fz_drop_page(c, reinterpret_cast<fz_page*>(page));
        }
    } made{c, nullptr, nullptr, nullptr, {}};
    made.swaps.reserve(16);
    std::vector<detail::AnnotationGlyph> glyphs;
    glyphs.reserve(256);
    detail::RenderGuard guard(detail::RenderGuard::Work::Read);
    r.cookie = guard.cookie();

    // First the new content and appearances are made, changing nothing the page uses yet.
    bool failed = false;
    fz_try(c)
    {
        made.page = pdf_load_page(c, r.doc, index);
        fz_rect mediabox;
        fz_matrix pageCtm;
        pdf_page_transform(c, made.page, &mediabox, &pageCtm);
        detail::collectAnnotationGlyphs(c, made.page, fz_invert_matrix(pageCtm), glyphs);
        // Whether a marked-content sequence loses text is known only once its glyphs were
        // judged, after the filter may have written its property list; a list that repeats the
        // text inline is then blanked in a second run, which makes the same decisions.
        for (int run = 0; run < 2; ++run) {
            ContentPass* top = r.newPass();
            if (!top)
                fz_throw(c, FZ_ERROR_MEMORY, "out of memory while redacting");
            detail::runPagePass(c, *top, made.page, &made.buffer, &made.resources);
            redactAppearances(c, r, made.page, glyphs, made.swaps);
            if (run == 1 || !blankInlineText(c, r))
                break;
            fz_drop_buffer(c, made.buffer);
            made.buffer = nullptr;
            pdf_drop_obj(c, made.resources);
            made.resources = nullptr;
            dropSwaps(c, made.swaps);
            r.appearanceGlyphs.clear();
            r.reached.clear();
            r.resetPasses();
            r.cellsToClear.clear();
        }
        // The filter leaves the graphics state as the page began it: default user space.
        if (r.paintBoxes) {
            fz_append_printf(c, made.buffer, "\nq %g %g %g rg\n", r.fill[0], r.fill[1], r.fill[2]);
            for (const fz_rect& a : r.areas)
                fz_append_printf(c, made.buffer, "%g %g %g %g re f\n", a.x0, a.y0, a.x1 - a.x0,
                                 a.y1 - a.y0);
            fz_append_string(c, made.buffer, "Q\n");
        }
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed) {
        guard.check();
        rethrow(c, "The area couldn't be redacted");
    }

    // The strings that annotations' appearances are made from must lose what the appearances
    // lost, or the next appearance made from them would show it again.
    const std::vector<TextEdit> edits = annotationTextEdits(r, made.page);

    pdf_obj* contents = nullptr;
    fz_var(contents);
    fz_try(c)
    {
        // A new stream rather than the old one rewritten: another page may share it.
        contents = pdf_add_stream(c, r.doc, made.buffer, nullptr, 0);
        pdf_dict_put(c, made.page->obj, PDF_NAME(Contents), contents);
        pdf_dict_put(c, made.page->obj, PDF_NAME(Resources), made.resources);
        for (const AppearanceSwap& swap : made.swaps)
            pdf_dict_put(c, swap.holder, swap.key, swap.copy);
        for (const TextEdit& edit : edits) {
            if (edit.remove)
                pdf_dict_dels(c, edit.holder, edit.key);
            else
                pdf_dict_puts_drop(c, edit.holder, edit.key,
                                   pdf_new_text_string(c, edit.text.constData()));
        }
        removeAnnotations(c, r.doc, made.page->obj, r);
        for (const ContentPass& pass : r.passes()) {
            for (const detail::MarkedSequence& m : pass.lostSequences) {
                if (m.mcid >= 0)
                    detail::dropMarkedText(c, r.doc, pass.structParents, m.mcid,
                                           pass.depth == 0 ? pdf_to_num(c, made.page->obj) : 0);
            }
        }
    }
    fz_always(c)
    {
        pdf_drop_obj(c, contents);
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed)
        rethrow(c, "The area couldn't be redacted");
    detail::notePageChange(*data, pageNum);
    data->modifiedSinceOpen = true;
}

QString textInArea(const EnginePageContent& content, const QRectF& area)
{
    const QRectF a = area.normalized();
    QString left;
    for (const EngineGlyph& g : content.glyphs) {
        if (g.text.trimmed().isEmpty())
            continue;
        const EngineFont* f = g.font >= 0 && size_t(g.font) < content.fonts.size()
                                  ? &content.fonts[size_t(g.font)]
                                  : nullptr;
        const double asc = glyphAscender(f ? float(f->ascender) : 0.8f);
        const double desc = glyphDescender(f ? float(f->descender) : -0.2f);
        const double up = (asc + desc) / 2 * g.size;
        const double cx = g.x + g.dirX * g.advance / 2 - g.dirY * up;
        const double cy = g.y + g.dirY * g.advance / 2 + g.dirX * up;
        const double slack = 0.1 * g.size;
        if (cx > a.x() + slack && cx < a.x() + a.width() - slack && cy > a.y() + slack &&
            cy < a.y() + a.height() - slack)
            left += g.text;
    }
    return left;
}

} // namespace parvel::pdf
