/*
 * Interprets a page's content with MuPDF's run processor and draws it into a device that paints
 * nothing but notes the glyphs and pictures it is handed. walkPage() sets up one Walk, which the
 * processor hooks reach through a thread-local pointer and the device callbacks through the device
 * itself. The hooks run before the drawing they concern: they fill the font tables, the form depth
 * and the inline flag that recordText() and recordImage() then read. FontCache outlives a single
 * walk, so a font's slow character scan is done again only after clear(). C++ exceptions are kept
 * out of MuPDF's frames, and MuPDF errors become Error at the end of walkPage().
 */
#include "pdf/ContentWalker.h"

#include "pdf/RenderGuard.h"

#include <QStringList>

#include <cmath>

namespace parvel::pdf {
namespace {

// Font descriptor flags (PDF font descriptor /Flags).
constexpr int kFixedPitch = 1;
constexpr int kSerif = 2;
constexpr int kItalic = 64;
constexpr int kForceBold = 1 << 18;

// Matches substrings, so the words have to be lower case like the name: "bold" alone already
// accepts "semibold".
bool nameHasAny(const QString& lower, std::initializer_list<const char*> words)
{
    for (const char* w : words) {
        if (lower.contains(QLatin1String(w)))
            return true;
    }
    return false;
}

// One hint is enough to set bold, italic or mono: a descriptor flag, the weight, MuPDF's own
// reading of the font, or a word in its name. A missing descriptor therefore still gives a usable
// style as long as the name tells it.
void applyStyle(EngineFont& f, int flags, int weight, bool ftBold, bool ftItalic, bool ftMono)
{
    const QString lower = f.baseName.toLower();
    f.bold = (flags & kForceBold) || weight >= 600 || ftBold ||
             nameHasAny(lower, {"bold", "black", "heavy", "semibold", "demi", "extrab", "ultrab"});
    f.italic = (flags & kItalic) || ftItalic || nameHasAny(lower, {"italic", "oblique", "slant"});
    f.mono = (flags & kFixedPitch) || ftMono ||
             nameHasAny(lower, {"mono", "courier", "consol", "typewriter", "code", "cmtt"});
    // Tested before the serif words, because names can hold both: "ms sans serif" contains "serif"
    // and "century gothic" contains "century", yet each ends up sans. This also overrides a serif
    // flag in the descriptor.
    if (nameHasAny(lower, {"sans", "grotesk", "gothic", "arial", "helvetica", "verdana", "calibri", "cmss"}))
        f.serif = false;
    else
        f.serif = (flags & kSerif) || nameHasAny(lower, {"times", "serif", "roman", "georgia",
                                                          "garamond", "cambria", "minion", "palatino",
                                                          "baskerville", "caslon", "century", "book",
                                                          // TeX's Computer Modern and its clones
                                                          "nimbusrom", "cmr", "cmbx", "cmti", "cmsl",
                                                          "lmroman"});
    // Mono wins over serif, so a Courier whose descriptor sets the serif flag is reported as mono
    // only.
    if (f.mono)
        f.serif = false;
}

bool isSpace(int u)
{
    return u == 0x20 || u == 0xA0 || (u >= 0x2000 && u <= 0x200B) || u == 0x3000 || u == 0x09;
}

// Marks in `seen` every Unicode character that the font can draw through its encoding.
// Call inside fz_try: the lookups may throw.
void markLetters(fz_context* c, pdf_font_desc* desc, std::vector<bool>& seen)
{
    fz_font* font = desc->font;
    const bool type3 = font->t3procs != nullptr;
    const bool oneByte = desc->encoding && desc->encoding->codespace_len > 0 &&
                         desc->encoding->codespace[0].n == 1;
    // One-byte encodings and Type 3 fonts have at most 256 codes; other fonts are tried over the
    // whole two-byte range. The Type 3 limit also keeps the index into t3procs within its 256
    // entries.
    const int limit = (oneByte || type3) ? 256 : 65536;
    int out[8];
    for (int cid = 0; cid < limit; ++cid) {
        int u = -1;
        // Only a code that stands for exactly one character counts. A ligature code mapping to
        // "fi" returns 2 and proves nothing about "f" or "i", so u stays -1 and the table below is
        // asked instead.
        if (desc->to_unicode) {
            if (pdf_lookup_cmap_full(desc->to_unicode, static_cast<unsigned>(cid), out) == 1)
                u = out[0];
        }
        if (u <= 0 && desc->cid_to_ucs && static_cast<size_t>(cid) < desc->cid_to_ucs_len) {
            const int v = desc->cid_to_ucs[cid];
            if (v != 0 && v != 0xFFFD)
                u = v;
        }
        // The upper bound protects the index into `seen`. A character that is already marked skips
        // the costlier glyph lookup and outline test below.
        if (u <= 0 || u >= 0x110000 || seen[u])
            continue;
        // Type 3 glyphs are content streams rather than outlines, so having a procedure for the
        // code is the whole test.
        if (type3) {
            if (font->t3procs[cid])
                seen[u] = true;
            continue;
        }
        const int gid = pdf_font_cid_to_gid(c, desc, cid);
        // Glyph 0 is the "missing glyph" box, so a code that leads there can't draw its character.
        if (gid <= 0)
            continue;
        // A subsetter may keep a glyph slot but empty its outline; spaces are empty anyway.
        if (desc->is_embedded && !isSpace(u) && fz_is_empty_rect(fz_bound_glyph(c, font, gid, fz_identity)))
            continue;
        seen[u] = true;
    }
}

} // namespace

// The returned reference stays good while other fonts are added, as unordered_map doesn't move its
// elements, but it dies with clear(). Because the cache is keyed by `desc` alone, the `dict` of
// the first call decides the description.
const EngineFont& FontCache::describe(fz_context* c, pdf_font_desc* desc, pdf_obj* dict)
{
    if (auto it = m_fonts.find(desc); it != m_fonts.end())
        return it->second;

    // One flag for every Unicode code point. It is built outside the fz_try blocks because a
    // longjmp would skip its destructor.
    std::vector<bool> seen(0x110000, false);
    const char* baseName = "";
    int weight = 0;
    int ftBold = 0, ftItalic = 0, ftMono = 0;
    float ascender = 0.8f, descender = -0.2f;
    bool lettersOk = true;
    fz_var(baseName);
    fz_var(weight);
    fz_try(c)
    {
        fz_font* font = desc->font;
        baseName = fz_font_name(c, font);
        if (dict) {
            const char* named = pdf_dict_get_name(c, dict, PDF_NAME(BaseFont));
            if (named && *named)
                baseName = named;
            pdf_obj* fd = pdf_dict_get(c, dict, PDF_NAME(FontDescriptor));
            // A composite (Type 0) font has no descriptor of its own; it sits on the first
            // descendant font.
            if (!fd)
                fd = pdf_dict_get(c, pdf_array_get(c, pdf_dict_get(c, dict, PDF_NAME(DescendantFonts)), 0),
                                  PDF_NAME(FontDescriptor));
            weight = pdf_to_int(c, pdf_dict_gets(c, fd, "FontWeight"));
        }
        ftBold = fz_font_is_bold(c, font);
        ftItalic = fz_font_is_italic(c, font);
        ftMono = fz_font_is_monospaced(c, font);
        ascender = fz_font_ascender(c, font);
        descender = fz_font_descender(c, font);
    }
    fz_catch(c)
    {
        // Keep what was read; an unreadable descriptor only costs the style hints.
    }
    // A separate block from the one above, so that a failure while reading the style doesn't cost
    // the character coverage. If this scan fails part way, ownLetters is left empty rather than
    // half filled.
    fz_try(c)
    {
        markLetters(c, desc, seen);
    }
    fz_catch(c)
    {
        lettersOk = false;
    }

    EngineFont f;
    f.baseName = withoutSubsetPrefix(QString::fromUtf8(baseName));
    f.embedded = desc->is_embedded != 0;
    f.type3 = desc->font->t3procs != nullptr;
    applyStyle(f, desc->flags, weight, ftBold, ftItalic, ftMono);
    // Metrics outside a plausible range are replaced by defaults: an ascender of 0 or 2.0 becomes
    // 0.8, while 0.95 is kept. The descender has to be negative, so 0.2 becomes -0.2.
    f.ascender = (ascender > 0.3f && ascender < 1.5f) ? ascender : 0.8;
    f.descender = (descender < 0.0f && descender > -0.8f) ? descender : -0.2;
    if (lettersOk) {
        // Going up through the code points leaves ownLetters sorted and free of duplicates.
        for (char32_t u = 0; u < 0x110000; ++u) {
            if (seen[u])
                f.ownLetters += QString::fromUcs4(&u, 1);
        }
    }
    // The cache holds a reference because the map is keyed by address: if the font were freed,
    // another one could be loaded at the same address and get this description.
    m_kept.push_back(pdf_keep_font(c, desc));
    return m_fonts.emplace(desc, std::move(f)).first->second;
}

// Gives back the references taken in describe(). The destructor calls this as well, and a second
// call finds nothing left to drop.
void FontCache::clear()
{
    fz_context* c = ctx();
    for (pdf_font_desc* desc : m_kept)
        pdf_drop_font(c, desc);
    m_kept.clear();
    m_fonts.clear();
}

namespace {

// One glyph as drawn, compared exactly to spot repeated text. recordText() also stores matrix
// values in keys with a null font.
struct GlyphKey {
    fz_font* font;
    int gid;
    float x, y;
    bool operator==(const GlyphKey&) const = default;
};

// The state of one walk. Text arrives with an fz_font, whereas Tf selects a pdf_font_desc, hence
// two maps that lead to the same index in out.fonts.
struct Walk {
    FontCache* cache = nullptr;
    EnginePageContent out;
    std::unordered_map<fz_font*, int> fontByFz;
    std::unordered_map<pdf_font_desc*, int> fontByDesc;
    std::vector<pdf_obj*> resources; // borrowed; the top one belongs to the stream being run
    int depth = 0;
    int glyphCount[2] = {0, 0}; // page content, form XObjects
    int imageCount[2] = {0, 0};
    bool inlineImage = false;
    // The same text painted twice in a row (fill then stroke, or fill then clip) is one text.
    std::vector<GlyphKey> lastText, scratch;

    // The run processor's own operators, which the hooks call to have the work done.
    decltype(pdf_processor::op_Tf) Tf = nullptr;
    decltype(pdf_processor::op_Do_form) DoForm = nullptr;
    decltype(pdf_processor::op_BI) BI = nullptr;
};

// The processor is created by MuPDF and has no room for a Walk pointer, so its hooks find the walk
// here. walkPage() sets it and puts the previous value back.
thread_local Walk* t_walk = nullptr;

// `super` has to stay the first member: MuPDF allocates and passes this as an fz_device, and
// walkOf() casts it back.
struct WalkDevice {
    fz_device super;
    Walk* walk;
};

Walk* walkOf(fz_device* dev)
{
    return reinterpret_cast<WalkDevice*>(dev)->walk;
}

int fontIndex(fz_context* c, Walk* w, fz_font* font)
{
    if (auto it = w->fontByFz.find(font); it != w->fontByFz.end())
        return it->second;
    // A font the walk never saw set (a pattern's or a synthesised one): describe it from MuPDF.
    EngineFont f;
    f.baseName = withoutSubsetPrefix(QString::fromUtf8(fz_font_name(c, font)));
    f.type3 = font->t3procs != nullptr;
    applyStyle(f, 0, 0, fz_font_is_bold(c, font), fz_font_is_italic(c, font),
               fz_font_is_monospaced(c, font));
    w->out.fonts.push_back(std::move(f));
    const int index = static_cast<int>(w->out.fonts.size()) - 1;
    w->fontByFz[font] = index;
    return index;
}

// Adds the glyphs of one text object to the walk. When the same text is painted again straight
// away, the first painting is the one kept, so a fill followed by a clip stays visible in the
// fill's colour.
void recordText(fz_context* c, Walk* w, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                const float* color, fz_color_params cp, bool invisible)
{
    float rgb[3] = {0, 0, 0};
    if (cs && color)
        fz_convert_color(c, cs, color, fz_device_rgb(c), rgb, nullptr, cp);

    // The first two keys carry scale and position from the matrix, so the same glyphs drawn again
    // at another place aren't taken for a repeat.
    w->scratch.clear();
    w->scratch.push_back({nullptr, 0, ctm.a, ctm.e});
    w->scratch.push_back({nullptr, 0, ctm.d, ctm.f});
    for (const fz_text_span* span = text->head; span; span = span->next) {
        for (int i = 0; i < span->len; ++i)
            w->scratch.push_back({span->font, span->items[i].gid, span->items[i].x, span->items[i].y});
    }
    if (w->scratch == w->lastText)
        return;
    // Only the text just before is remembered: A, A gives one A, but A, B, A gives all three.
    // Swapping lets both vectors keep their storage.
    std::swap(w->scratch, w->lastText);

    // Page content and form XObjects are numbered separately, so a glyph inside a form doesn't
    // shift the ordinals of the page's own glyphs.
    const int slot = w->depth > 0 ? 1 : 0;
    for (const fz_text_span* span = text->head; span; span = span->next) {
        const int font = fontIndex(c, w, span->font);
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (item.gid < 0) {
                // The further characters of a ligature or of a code with several characters.
                if (item.ucs > 0 && !w->out.glyphs.empty()) {
                    const char32_t u = static_cast<char32_t>(item.ucs);
                    w->out.glyphs.back().text += QString::fromUcs4(&u, 1);
                }
                continue;
            }
            // The span's matrix gives size and slant, and the item gives the position. With a 12
            // point font under a page matrix that scales by 2, sx and sy come to 24, and an
            // advance of 0.5 em becomes 12 points.
            fz_matrix trm = span->trm;
            trm.e = item.x;
            trm.f = item.y;
            const fz_matrix m = fz_concat(trm, ctm);
            const double sx = std::hypot(m.a, m.b);
            const double sy = std::hypot(m.c, m.d);
            const float adv = fz_advance_glyph(c, span->font, item.gid, span->wmode);

            EngineGlyph g;
            g.ordinal = w->glyphCount[slot]++;
            g.depth = w->depth;
            if (item.ucs > 0 && item.ucs < 0x110000) {
                const char32_t u = static_cast<char32_t>(item.ucs);
                g.text = QString::fromUcs4(&u, 1);
            } else {
                g.text = QString(QChar(0xFFFD));
            }
            g.font = font;
            g.code = item.gid;
            g.x = m.e;
            g.y = m.f;
            if (span->wmode == 0 && sx > 0) {
                g.dirX = m.a / sx;
                g.dirY = m.b / sx;
            } else if (sy > 0) { // vertical writing runs down the glyph's y axis
                // For upright glyphs c is 0 and d is positive, which gives the direction (0, -1):
                // down the page, as y points up here.
                g.dirX = -m.c / sy;
                g.dirY = -m.d / sy;
            }
            g.size = sy > 0 ? sy : sx;
            g.advance = adv * (span->wmode == 0 ? sx : sy);
            g.color[0] = rgb[0];
            g.color[1] = rgb[1];
            g.color[2] = rgb[2];
            g.invisible = invisible;
            w->out.glyphs.push_back(std::move(g));
        }
    }
}

void recordImage(fz_context*, Walk* w, fz_image* image, fz_matrix ctm, EngineImage::Kind kind)
{
    const int slot = w->depth > 0 ? 1 : 0;
    EngineImage img;
    img.ordinal = w->imageCount[slot]++;
    img.depth = w->depth;
    img.a = ctm.a;
    img.b = ctm.b;
    img.c = ctm.c;
    img.d = ctm.d;
    img.e = ctm.e;
    img.f = ctm.f;
    img.pixelWidth = image->w;
    img.pixelHeight = image->h;
    // A stencil mask stays a Mask even when it is inline; only an ordinary picture becomes Inline.
    img.kind = (kind == EngineImage::Kind::XObject && w->inlineImage) ? EngineImage::Kind::Inline : kind;
    w->out.images.push_back(img);
}

// Device callbacks. MuPDF calls them from inside its own fz_try; a C++ exception must not
// escape into it, so each one catches everything (only allocation can fail here).
void devFillText(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float, fz_color_params cp)
{
    try { recordText(c, walkOf(dev), text, ctm, cs, color, cp, false); } catch (...) {}
}

void devStrokeText(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                   fz_matrix ctm, fz_colorspace* cs, const float* color, float, fz_color_params cp)
{
    try { recordText(c, walkOf(dev), text, ctm, cs, color, cp, false); } catch (...) {}
}

// Clipping text paints nothing by itself, so it is recorded as invisible and black unless it
// repeats the text just filled or stroked.
void devClipText(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect)
{
    try { recordText(c, walkOf(dev), text, ctm, nullptr, nullptr, fz_default_color_params, true); } catch (...) {}
}

void devClipStrokeText(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                       fz_matrix ctm, fz_rect)
{
    try { recordText(c, walkOf(dev), text, ctm, nullptr, nullptr, fz_default_color_params, true); } catch (...) {}
}

void devIgnoreText(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    try { recordText(c, walkOf(dev), text, ctm, nullptr, nullptr, fz_default_color_params, true); } catch (...) {}
}

void devFillImage(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params)
{
    try { recordImage(c, walkOf(dev), image, ctm, EngineImage::Kind::XObject); } catch (...) {}
}

void devFillImageMask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace*,
                      const float*, float, fz_color_params)
{
    try { recordImage(c, walkOf(dev), image, ctm, EngineImage::Kind::Mask); } catch (...) {}
}

// Processor hooks: MuPDF's run processor does the interpreting; these note which font
// dictionary a Tf selects, which form XObject is being run and whether a picture is inline.
void hookTf(fz_context* c, pdf_processor* proc, const char* name, pdf_font_desc* font, float size)
{
    Walk* w = t_walk;
    // A font is described once per walk. Its name is looked up in the resources on top of the
    // stack, since the same name can mean another font inside a form.
    if (font && w && !w->fontByDesc.count(font)) {
        pdf_obj* dict = nullptr;
        if (!w->resources.empty())
            dict = pdf_dict_gets(c, pdf_dict_get(c, w->resources.back(), PDF_NAME(Font)), name);
        const EngineFont* described = nullptr;
        try { described = &w->cache->describe(c, font, dict); } catch (...) {}
        if (described) {
            try {
                w->out.fonts.push_back(*described);
                w->fontByDesc[font] = static_cast<int>(w->out.fonts.size()) - 1;
            } catch (...) {}
        }
    }
    // Done on every Tf, not just the first: if two descriptors share one fz_font, the text that
    // follows belongs to the one selected last.
    if (font && w) {
        if (auto it = w->fontByDesc.find(font); it != w->fontByDesc.end())
            w->fontByFz[font->font] = it->second;
    }
    w->Tf(c, proc, name, font, size);
}

void hookDoForm(fz_context* c, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* pageRes)
{
    Walk* w = t_walk;
    pdf_obj* res = pdf_dict_get(c, form, PDF_NAME(Resources));
    bool pushed = false;
    try {
        // A form without resources of its own uses those passed in for the page. The entry is
        // pushed even when null, so that push and pop stay in step.
        w->resources.push_back(res ? res : pageRes);
        pushed = true;
    } catch (...) {}
    ++w->depth;
    fz_try(c)
    {
        w->DoForm(c, proc, name, form, pageRes);
    }
    // Runs on failure too; otherwise whatever was drawn after a broken form would still count as
    // form content and look up its fonts there.
    fz_always(c)
    {
        --w->depth;
        if (pushed)
            w->resources.pop_back();
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

void hookBI(fz_context* c, pdf_processor* proc, fz_image* image, const char* csName)
{
    Walk* w = t_walk;
    // The picture is drawn during the BI call below, so the flag is up exactly while recordImage()
    // can see it.
    w->inlineImage = true;
    fz_try(c)
    {
        w->BI(c, proc, image, csName);
    }
    fz_always(c)
    {
        w->inlineImage = false;
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

} // namespace

EnginePageContent walkPage(pdf_document* doc, int index, FontCache& fonts)
{
    Walk walk;
    walk.cache = &fonts;
    walk.out.glyphs.reserve(4096);
    // Room is made ahead so that the push_back inside fz_try needs no allocation and can't throw
    // across MuPDF's frames.
    walk.resources.reserve(8);
    Walk* previous = t_walk;
    t_walk = &walk;

    fz_context* c = ctx();
    pdf_page* page = nullptr;
    fz_device* dev = nullptr;
    pdf_processor* proc = nullptr;
    fz_var(page);
    fz_var(dev);
    fz_var(proc);
    bool failed = false;
    fz_var(failed);
    detail::RenderGuard guard(detail::RenderGuard::Work::Read);
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        page = pdf_load_page(c, doc, index);
        pdf_obj* resources = pdf_page_resources(c, page);
        pdf_obj* contents = pdf_page_contents(c, page);
        walk.resources.push_back(resources);

        auto* wd = reinterpret_cast<WalkDevice*>(fz_new_device_of_size(c, sizeof(WalkDevice)));
        dev = &wd->super;
        wd->walk = &walk;
        dev->fill_text = devFillText;
        dev->stroke_text = devStrokeText;
        dev->clip_text = devClipText;
        dev->clip_stroke_text = devClipStrokeText;
        dev->ignore_text = devIgnoreText;
        dev->fill_image = devFillImage;
        dev->fill_image_mask = devFillImageMask;

        // The identity matrix keeps the device in PDF user space (y up, unrotated page).
        proc = pdf_new_run_processor(c, dev, fz_identity, "View", nullptr, nullptr, nullptr);
        // The originals have to be saved before the hooks replace them, or each hook would end up
        // calling itself.
        walk.Tf = proc->op_Tf;
        walk.DoForm = proc->op_Do_form;
        walk.BI = proc->op_BI;
        proc->op_Tf = hookTf;
        proc->op_Do_form = hookDoForm;
        proc->op_BI = hookBI;

        if (contents)
            pdf_process_contents(c, proc, doc, resources, contents, cookie);
        // The processor is closed before the device, as it may still have drawing to finish. On an
        // error both are dropped without being closed.
        pdf_close_processor(c, proc);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        pdf_drop_processor(c, proc);
        fz_drop_device(c, dev);
        fz_drop_page(c, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(c)
    {
        // Only noted here, so that t_walk is restored before anything throws; it would otherwise
        // point to a dead local. It also lets a reached limit be reported ahead of the general
        // error.
        failed = true;
    }
    t_walk = previous;
    // A page cut short by its limits is never taken for the whole page.
    guard.check();
    if (failed)
        rethrow(c, "The page's text couldn't be read");
    return std::move(walk.out);
}

} // namespace parvel::pdf
