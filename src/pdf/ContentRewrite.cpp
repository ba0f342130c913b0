#include "pdf/ContentRewrite.h"

#include "pdf/ContentPass.h"
#include "pdf/FontSubset.h"
#include "pdf/RenderGuard.h"
#include "pdf/Internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <unordered_map>

namespace parvel::pdf {

using detail::Lock;

namespace {

// How far apart (in points) the engine's reading of a glyph's origin and the filter's may be.
constexpr double kSpotTolerance = 0.05;

bool isSpaceChar(char32_t u)
{
    return u == 0x20 || u == 0xA0 || u == 0x09;
}

QByteArray num(double v)
{
    if (std::abs(v) < 1e-9)
        return "0";
    QByteArray s = QByteArray::number(v, 'f', 4);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s;
}

QByteArray hexCode(unsigned code, int bytes)
{
    return QByteArray::number(code, 16).rightJustified(bytes * 2, '0');
}

char32_t firstChar(const QString& text)
{
    const QList<uint> u = text.toUcs4();
    return u.isEmpty() ? 0xFFFD : char32_t(u.front());
}

// One glyph the filter took off: enough to draw it again exactly as it was.
struct Removed {
    int group = 0;
    pdf_obj* dict = nullptr;       // kept; the font dictionary that drew it (may be null)
    pdf_font_desc* desc = nullptr; // kept
    unsigned code = 0;
    int codeBytes = 0;         // 0: the code couldn't be told
    fz_matrix m = fz_identity; // glyph space (at size 1) to user space
    float color[3] = {0, 0, 0};
    bool invisible = false;
};

// Which character each code of a font draws, as far as the font can really draw it (0 for
// none). False when the font couldn't be read.
bool readCodeMap(fz_context* c, pdf_font_desc* desc, int limit, int* ucsOf)
{
    bool ok = true;
    fz_try(c)
    {
        int out[8];
        for (int cid = 0; cid < limit; ++cid) {
            int u = -1;
            if (desc->to_unicode && pdf_lookup_cmap_full(desc->to_unicode, unsigned(cid), out) == 1)
                u = out[0];
            if (u <= 0 && desc->cid_to_ucs && size_t(cid) < desc->cid_to_ucs_len) {
                const int v = desc->cid_to_ucs[cid];
                if (v != 0 && v != 0xFFFD)
                    u = v;
            }
            if (u <= 0 || u >= 0x110000)
                continue;
            const int gid = pdf_font_cid_to_gid(c, desc, cid);
            if (gid <= 0)
                continue;
            // A subsetter may keep a glyph slot but empty its outline; spaces are empty anyway.
            if (desc->is_embedded && !isSpaceChar(char32_t(u)) &&
                fz_is_empty_rect(fz_bound_glyph(c, desc->font, gid, fz_identity)))
                continue;
            ucsOf[cid] = u;
        }
    }
    fz_catch(c)
    {
        ok = false;
    }
    return ok;
}

// Adds a font dictionary: the font program embedded with Identity codes (glyph ids), or a
// standard font by name with the standard Latin encoding. Null when it failed.
pdf_obj* addFontDictionary(fz_context* c, pdf_document* doc, fz_font* font,
                           const char* standardName)
{
    pdf_obj* dict = nullptr;
    fz_var(dict);
    fz_try(c)
    {
        if (!standardName) {
            dict = pdf_add_cid_font(c, doc, font);
            // Name the font as its own PostScript name does, so that readers (and a later
            // font lookup) see "DejaVuSans", not a display name with spaces.
            FT_Face face = static_cast<FT_Face>(fz_font_ft_face(c, font));
            const char* ps = face ? FT_Get_Postscript_Name(face) : nullptr;
            if (ps && *ps) {
                pdf_dict_put_name(c, dict, PDF_NAME(BaseFont), ps);
                pdf_obj* cid =
                    pdf_array_get(c, pdf_dict_get(c, dict, PDF_NAME(DescendantFonts)), 0);
                pdf_dict_put_name(c, cid, PDF_NAME(BaseFont), ps);
                pdf_dict_put_name(c, pdf_dict_get(c, cid, PDF_NAME(FontDescriptor)),
                                  PDF_NAME(FontName), ps);
            }
        } else {
            dict = pdf_add_new_dict(c, doc, 4);
            pdf_dict_put(c, dict, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(c, dict, PDF_NAME(Subtype), PDF_NAME(Type1));
            pdf_dict_put_name(c, dict, PDF_NAME(BaseFont), standardName);
            pdf_dict_put(c, dict, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        }
    }
    fz_catch(c)
    {
        pdf_drop_obj(c, dict);
        dict = nullptr;
    }
    return dict;
}

} // namespace

struct PageRewrite::Impl {
    struct Font {
        enum class Kind { Own, Identity, WinAnsi } kind = Kind::Own;
        pdf_obj* dict = nullptr;       // kept; null for a standard font not yet added
        pdf_font_desc* desc = nullptr; // kept (own fonts)
        fz_font* font = nullptr;       // kept
        std::unordered_map<char32_t, std::pair<unsigned, int>> codes; // own fonts: character → code
        QByteArray standardName;                                      // WinAnsi fonts
        int embeddedTwin = -1; // WinAnsi fonts: the same font embedded, for other characters
        // Identity fonts: the object commit() fills with the font cut down to `chars`.
        int object = 0;
        std::set<uint> chars;
    };

    std::shared_ptr<detail::DocumentData> data;
    int page = 0;
    fz_buffer* content = nullptr;
    pdf_obj* resources = nullptr;
    bool removed = false;
    std::vector<Removed> glyphs;
    std::vector<int> removedCounts;
    std::vector<Font> fonts;
    std::map<quintptr, int> ownFontByDict;
    std::map<quintptr, QByteArray> resourceNames; // font dictionary → name on the page
    std::vector<std::pair<QByteArray, pdf_obj*>> newResources;
    QByteArray added;

    ~Impl()
    {
        fz_context* c = ctx();
        Lock lock(data->mutex);
        fz_drop_buffer(c, content);
        pdf_drop_obj(c, resources);
        for (Removed& r : glyphs) {
            pdf_drop_obj(c, r.dict);
            pdf_drop_font(c, r.desc);
        }
        for (Font& f : fonts) {
            pdf_drop_obj(c, f.dict);
            pdf_drop_font(c, f.desc);
            fz_drop_font(c, f.font);
        }
    }

    // The font a removed glyph was drawn with, as a font new text can be set in; -1 when it
    // can't set any.
    int ownFontOf(const Removed* glyph);
    static std::vector<const Removed*> fontsByUse(const std::vector<Removed>& glyphs, int group);

    static quintptr keyOf(pdf_obj* dict)
    {
        const int n = pdf_to_num(ctx(), dict);
        return n > 0 ? quintptr(n) : quintptr(dict) | (quintptr(1) << (sizeof(quintptr) * 8 - 1));
    }

    const Font& font(int index) const
    {
        if (index < 0 || index >= int(fonts.size()))
            throw Error(QStringLiteral("No such font."));
        return fonts[size_t(index)];
    }

    // The name under which the page's resources list a font: the one it already has there, or
    // a new one that no font of the page uses yet. Call with the document locked.
    QByteArray resourceFor(pdf_obj* dict)
    {
        const quintptr key = keyOf(dict);
        if (auto it = resourceNames.find(key); it != resourceNames.end())
            return it->second;
        fz_context* c = ctx();
        pdf_obj* fonts = pdf_dict_get(c, resources, PDF_NAME(Font));
        QByteArray name;
        for (int n = int(newResources.size()) + 1;; ++n) {
            name = "PvF" + QByteArray::number(n);
            const bool taken = std::any_of(newResources.begin(), newResources.end(),
                                           [&](const auto& r) { return r.first == name; });
            if (!taken && !pdf_dict_gets(c, fonts, name.constData()))
                break;
        }
        resourceNames.emplace(key, name);
        newResources.emplace_back(name, dict);
        return name;
    }

    // A reference to a new, empty object that fillFonts() makes the font's dictionary. Null
    // when it couldn't be made. Call with the document locked.
    pdf_obj* placeholder(Font& f)
    {
        fz_context* c = ctx();
        pdf_obj* ref = nullptr;
        fz_try(c)
        {
            f.object = pdf_create_object(c, data->doc);
            ref = pdf_new_indirect(c, data->doc, f.object, 0);
        }
        fz_catch(c)
        {
            ref = nullptr;
        }
        return ref;
    }

    // Embeds each font new text was set in, cut down to the letters it shows. Call with the
    // document locked; throws MuPDF errors.
    void fillFonts()
    {
        fz_context* c = ctx();
        for (Font& f : fonts) {
            if (f.kind != Font::Kind::Identity || f.object <= 0)
                continue;
            fz_font* cut = detail::subsetFont(c, f.font, f.chars);
            pdf_obj* dict = addFontDictionary(c, data->doc, cut ? cut : f.font, nullptr);
            fz_drop_font(c, cut);
            if (!dict)
                fz_throw(c, FZ_ERROR_GENERIC, "font not added");
            fz_try(c)
            {
                pdf_update_object(c, data->doc, f.object, pdf_resolve_indirect(c, dict));
            }
            fz_always(c)
            {
                pdf_drop_obj(c, dict);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
            f.object = 0;
        }
    }

    // Fonts the page's resources already list keep their names.
    void noteExistingFonts()
    {
        fz_context* c = ctx();
        pdf_obj* fonts = pdf_dict_get(c, resources, PDF_NAME(Font));
        const int n = pdf_dict_len(c, fonts);
        for (int i = 0; i < n; ++i) {
            pdf_obj* value = pdf_dict_get_val(c, fonts, i);
            const char* name = pdf_to_name(c, pdf_dict_get_key(c, fonts, i));
            if (value && name && *name)
                resourceNames.emplace(keyOf(value), QByteArray(name));
        }
    }

    // The glyph code that draws `u`, with its length in bytes; bytes 0 for none.
    std::pair<unsigned, int> codeFor(const Font& f, char32_t u) const
    {
        fz_context* c = ctx();
        switch (f.kind) {
        case Font::Kind::Own:
            if (auto it = f.codes.find(u); it != f.codes.end())
                return it->second;
            return {0, 0};
        case Font::Kind::Identity: {
            const int gid = fz_encode_character(c, f.font, int(u));
            return gid > 0 ? std::pair<unsigned, int>{unsigned(gid), 2}
                           : std::pair<unsigned, int>{0, 0};
        }
        case Font::Kind::WinAnsi: {
            const int code = fz_windows_1252_from_unicode(int(u));
            if (code < 0 || fz_encode_character(c, f.font, int(u)) <= 0)
                return {0, 0};
            return {unsigned(code), 1};
        }
        }
        return {0, 0};
    }

    double advance(const Font& f, char32_t u, double size) const
    {
        fz_context* c = ctx();
        const auto [code, bytes] = codeFor(f, u);
        if (bytes == 0)
            return isSpaceChar(u) ? 0.25 * size : 0.0;
        if (f.kind == Font::Kind::Own)
            return pdf_lookup_hmtx(c, f.desc, int(code)).w / 1000.0 * size;
        const int gid = fz_encode_character(c, f.font, int(u));
        return double(fz_advance_glyph(c, f.font, gid, 0)) * size;
    }
};

namespace {

// The text pass: MuPDF's content filter rewrites the page's content and asks, glyph by glyph,
// whether to drop it. The pass follows which font is selected; this rewrite reads which codes
// each text operator shows, so every dropped glyph can be drawn again exactly.
struct TextTaker : detail::ContentRewrite {
    std::vector<Removed>* removed = nullptr;
    const std::vector<std::vector<GlyphSpot>>* groups = nullptr;
    std::vector<std::vector<char>> taken;
    std::deque<std::pair<unsigned, int>> codes;
    detail::ContentPass* top = nullptr; // the page's own content (forms are left as they are)

    // Text is sent at absolute positions: the filter alone would let a text object emptied of
    // the edited text carry its Td into the next one, which then lands elsewhere (off the page).
    bool absoluteText() const override { return true; }

    void queueString(const char* str, size_t len)
    {
        pdf_font_desc* desc = top->gstates.back().font;
        if (!desc || !desc->encoding)
            return;
        auto* s = reinterpret_cast<unsigned char*>(const_cast<char*>(str));
        unsigned char* e = s + len;
        while (s < e) {
            unsigned cpt = 0;
            const int n = pdf_decode_cmap(desc->encoding, s, e, &cpt);
            if (n <= 0)
                break;
            if (pdf_lookup_cmap(desc->encoding, cpt) >= 0)
                codes.emplace_back(cpt, n);
            s += n;
        }
    }

    // Runs inside MuPDF's interpreter: MuPDF errors may pass, C++ exceptions may not.
    void showText(fz_context* c, detail::ContentPass&, const char* str, size_t len,
                  pdf_obj* array) override
    {
        codes.clear();
        if (!array) {
            try {
                queueString(str, len);
            } catch (...) {
            }
            return;
        }
        const int n = pdf_array_len(c, array);
        for (int i = 0; i < n; ++i) {
            pdf_obj* item = pdf_array_get(c, array, i);
            if (pdf_is_string(c, item)) {
                const char* s = pdf_to_str_buf(c, item);
                const size_t slen = pdf_to_str_len(c, item);
                try {
                    queueString(s, slen);
                } catch (...) {
                }
            }
        }
    }

    bool take(const int* ucs, int ucslen, fz_matrix m, unsigned code, int bytes)
    {
        const char32_t u = (ucslen > 0 && ucs[0] > 0) ? char32_t(ucs[0]) : 0xFFFD;
        for (size_t g = 0; g < groups->size(); ++g) {
            const auto& spots = (*groups)[g];
            for (size_t i = 0; i < spots.size(); ++i) {
                const GlyphSpot& s = spots[i];
                if (std::abs(s.x - m.e) > kSpotTolerance || std::abs(s.y - m.f) > kSpotTolerance)
                    continue;
                const char32_t su = firstChar(s.text);
                if (su != u && su != 0xFFFD && u != 0xFFFD)
                    continue;
                // Text painted twice (fill, then stroke) goes with its first painting.
                if (taken[g][i])
                    return true;
                taken[g][i] = 1;
                const detail::ContentPass::GState& gs = top->gstates.back();
                Removed r;
                r.group = int(g);
                fz_context* c = ctx();
                r.dict = pdf_keep_obj(c, gs.fontDict);
                r.desc = gs.font ? pdf_keep_font(c, gs.font) : nullptr;
                r.code = code;
                r.codeBytes = bytes;
                r.m = m;
                std::memcpy(r.color, s.color, sizeof r.color);
                r.invisible = s.invisible;
                removed->push_back(r);
                return true;
            }
        }
        return false;
    }
};

int textFilter(fz_context*, void* opaque, int* ucsbuf, int ucslen, fz_matrix trm, fz_matrix ctm,
               fz_rect)
{
    auto* p = static_cast<TextTaker*>(opaque);
    unsigned code = 0;
    int bytes = 0;
    if (!p->codes.empty()) {
        code = p->codes.front().first;
        bytes = p->codes.front().second;
        p->codes.pop_front();
    }
    try {
        return p->take(ucsbuf, ucslen, fz_concat(trm, ctm), code, bytes) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

PageRewrite::PageRewrite(TextEngineDocument& doc, int page) : d(std::make_unique<Impl>())
{
    if (doc.isNull())
        throw Error(QStringLiteral("No document is open."));
    if (page < 0 || page >= doc.pageCount())
        throw Error(QStringLiteral("Page %1 doesn't exist.").arg(page + 1));
    d->data = doc.document().data();
    d->page = page;
}

PageRewrite::~PageRewrite() = default;

void PageRewrite::remove(const std::vector<std::vector<GlyphSpot>>& groups)
{
    if (d->removed)
        throw Error(QStringLiteral("The page's text was already taken off."));
    Lock lock(d->data->mutex);
    TextTaker taker;
    taker.doc = d->data->doc;
    taker.removed = &d->glyphs;
    taker.groups = &groups;
    for (const auto& g : groups)
        taker.taken.emplace_back(g.size(), 0);
    taker.options.opaque = &taker;
    taker.options.text_filter = textFilter;
    taker.options.sanitize = 1;
    taker.top = taker.newPass();
    if (!taker.top)
        throw std::bad_alloc();

    fz_context* c = ctx();
    pdf_page* page = nullptr;
    fz_buffer* out = nullptr;
    pdf_obj* newRes = nullptr;
    fz_var(page);
    fz_var(out);
    fz_var(newRes);
    bool failed = false;
    detail::RenderGuard guard(detail::RenderGuard::Work::Read);
    taker.cookie = guard.cookie();
    fz_try(c)
    {
        page = pdf_load_page(c, taker.doc, d->page);
        detail::runPagePass(c, *taker.top, page, &out, &newRes);
    }
    fz_always(c)
    {
        fz_drop_page(c, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed) {
        guard.check();
        rethrow(c, "The page's text couldn't be rewritten");
    }
    d->content = out;
    d->resources = newRes;
    d->removed = true;
    d->noteExistingFonts();
    d->removedCounts.assign(groups.size(), 0);
    for (const Removed& r : d->glyphs)
        ++d->removedCounts[size_t(r.group)];
}

int PageRewrite::removedCount(int group) const
{
    return (group >= 0 && group < int(d->removedCounts.size())) ? d->removedCounts[size_t(group)]
                                                                : 0;
}

int PageRewrite::ownFont(int group)
{
    const std::vector<const Removed*> used = Impl::fontsByUse(d->glyphs, group);
    return used.empty() ? -1 : d->ownFontOf(used.front());
}

std::vector<int> PageRewrite::ownFonts(int group)
{
    std::vector<int> out;
    for (const Removed* glyph : Impl::fontsByUse(d->glyphs, group))
        if (const int font = d->ownFontOf(glyph); font >= 0)
            out.push_back(font);
    return out;
}

// The fonts that drew a group's glyphs, with a glyph each, the most used first.
std::vector<const Removed*> PageRewrite::Impl::fontsByUse(const std::vector<Removed>& glyphs, int group)
{
    std::map<quintptr, std::pair<int, const Removed*>> counts;
    for (const Removed& r : glyphs) {
        if (r.group == group && r.dict && r.desc) {
            auto& slot = counts[keyOf(r.dict)];
            ++slot.first;
            slot.second = &r;
        }
    }
    std::vector<std::pair<int, const Removed*>> ranked;
    for (const auto& [key, slot] : counts)
        ranked.push_back(slot);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const Removed*> out;
    for (const auto& [count, glyph] : ranked)
        out.push_back(glyph);
    return out;
}

int PageRewrite::Impl::ownFontOf(const Removed* best)
{
    const quintptr key = keyOf(best->dict);
    if (auto it = ownFontByDict.find(key); it != ownFontByDict.end())
        return it->second;

    Lock lock(data->mutex);
    pdf_font_desc* desc = best->desc;
    fz_font* font = desc->font;
    if (!font || font->t3procs || !desc->encoding || desc->encoding->codespace_len < 1) {
        ownFontByDict.emplace(key, -1);
        return -1;
    }
    const bool oneByte = desc->encoding->codespace[0].n == 1;
    const bool identity = !oneByte && (std::strcmp(desc->encoding->cmap_name, "Identity-H") == 0 ||
                                       std::strcmp(desc->encoding->cmap_name, "Identity-V") == 0);
    if (!oneByte && !identity) {
        // Codes of other CMaps can't be told from the characters they stand for.
        ownFontByDict.emplace(key, -1);
        return -1;
    }

    const int limit = oneByte ? 256 : 65536;
    std::vector<int> ucsOf(size_t(limit), 0);
    fz_context* c = ctx();
    if (!readCodeMap(c, desc, limit, ucsOf.data())) {
        ownFontByDict.emplace(key, -1);
        return -1;
    }
    Font f;
    f.kind = Font::Kind::Own;
    for (int cid = 0; cid < limit; ++cid) {
        if (ucsOf[size_t(cid)] > 0)
            f.codes.emplace(char32_t(ucsOf[size_t(cid)]),
                            std::pair<unsigned, int>{unsigned(cid), oneByte ? 1 : 2});
    }
    f.dict = pdf_keep_obj(c, best->dict);
    f.desc = pdf_keep_font(c, desc);
    f.font = fz_keep_font(c, font);
    fonts.push_back(std::move(f));
    const int index = int(fonts.size()) - 1;
    ownFontByDict.emplace(key, index);
    return index;
}

int PageRewrite::suppliedFont(const QByteArray& file)
{
    if (file.isEmpty())
        return -1;
    Lock lock(d->data->mutex);
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_font* font = nullptr;
    fz_var(buf);
    fz_var(font);
    bool failed = false;
    fz_try(c)
    {
        buf = fz_new_buffer_from_copied_data(
            c, reinterpret_cast<const unsigned char*>(file.constData()), size_t(file.size()));
        font = fz_new_font_from_buffer(c, nullptr, buf, 0, 0);
    }
    fz_always(c)
    {
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed || !font || !font->ft_face) {
        fz_drop_font(c, font);
        return -1;
    }
    Impl::Font f;
    f.kind = Impl::Font::Kind::Identity;
    f.font = font;
    d->fonts.push_back(std::move(f));
    return int(d->fonts.size()) - 1;
}

int PageRewrite::standardFont(const QString& name)
{
    const QByteArray latin = name.toLatin1();
    Lock lock(d->data->mutex);
    fz_context* c = ctx();
    fz_font* font = nullptr;
    fz_var(font);
    fz_try(c)
    {
        font = fz_new_base14_font(c, latin.constData());
    }
    fz_catch(c)
    {
        font = nullptr;
    }
    if (!font)
        return -1;
    Impl::Font f;
    f.kind = Impl::Font::Kind::WinAnsi;
    f.font = font;
    f.standardName = latin;
    d->fonts.push_back(std::move(f));
    return int(d->fonts.size()) - 1;
}

bool PageRewrite::canDraw(int font, const QString& text) const
{
    const Impl::Font& f = d->font(font);
    Lock lock(d->data->mutex);
    for (uint u : text.toUcs4()) {
        if (u == '\n' || u == '\r' || isSpaceChar(u))
            continue;
        if (f.kind == Impl::Font::Kind::WinAnsi) {
            if (fz_encode_character(ctx(), f.font, int(u)) <= 0)
                return false;
        } else if (d->codeFor(f, u).second == 0) {
            return false;
        }
    }
    return true;
}

double PageRewrite::width(int font, const QString& text, double size) const
{
    const Impl::Font& f = d->font(font);
    Lock lock(d->data->mutex);
    double w = 0;
    for (uint u : text.toUcs4()) {
        if (f.kind == Impl::Font::Kind::WinAnsi && fz_windows_1252_from_unicode(int(u)) < 0) {
            // Drawn through the embedded twin, whose glyphs are the same.
            const int gid = fz_encode_character(ctx(), f.font, int(u));
            w += gid > 0 ? double(fz_advance_glyph(ctx(), f.font, gid, 0)) * size : 0.0;
            continue;
        }
        w += d->advance(f, u, size);
    }
    return w;
}

double PageRewrite::ascender(int font) const
{
    const Impl::Font& f = d->font(font);
    Lock lock(d->data->mutex);
    const double a = fz_font_ascender(ctx(), f.font);
    return (a > 0.3 && a < 1.5) ? a : 0.8;
}

double PageRewrite::descender(int font) const
{
    const Impl::Font& f = d->font(font);
    Lock lock(d->data->mutex);
    const double v = fz_font_descender(ctx(), f.font);
    return (v < 0 && v > -0.8) ? v : -0.2;
}

void PageRewrite::draw(int font, const TextDraw& line)
{
    (void)d->font(font);
    Lock lock(d->data->mutex);
    fz_context* c = ctx();
    const QList<uint> chars = line.text.toUcs4();

    int use = font;
    if (d->fonts[size_t(font)].kind == Impl::Font::Kind::WinAnsi) {
        bool latin = true;
        for (uint u : chars)
            latin = latin && fz_windows_1252_from_unicode(int(u)) >= 0;
        if (!latin) {
            // Characters outside the standard encoding need the font program in the file.
            if (d->fonts[size_t(font)].embeddedTwin < 0) {
                Impl::Font twin;
                twin.kind = Impl::Font::Kind::Identity;
                twin.font = fz_keep_font(c, d->fonts[size_t(font)].font);
                d->fonts.push_back(std::move(twin));
                d->fonts[size_t(font)].embeddedTwin = int(d->fonts.size()) - 1;
            }
            use = d->fonts[size_t(font)].embeddedTwin;
        }
    }
    Impl::Font& f = d->fonts[size_t(use)];
    if (!f.dict) {
        // An embedded font carries only the letters the page's new text uses, so it waits for
        // commit(); until then the page names an object it will fill.
        if (f.kind == Impl::Font::Kind::Identity)
            f.dict = d->placeholder(f);
        else
            f.dict = addFontDictionary(c, d->data->doc, f.font, f.standardName.constData());
        if (!f.dict)
            throw Error(QStringLiteral("The font for the new text couldn't be added."));
    }
    if (f.kind == Impl::Font::Kind::Identity)
        f.chars.insert(chars.begin(), chars.end());
    const QByteArray name = d->resourceFor(f.dict);

    QByteArray s = "BT\n/" + name + ' ' + num(line.size) + " Tf\n";
    s += num(line.color[0]) + ' ' + num(line.color[1]) + ' ' + num(line.color[2]) + " rg\n";
    if (line.invisible)
        s += "3 Tr\n";
    s += num(line.dirX) + ' ' + num(line.dirY) + ' ' + num(-line.dirY) + ' ' + num(line.dirX) +
         ' ' + num(line.x) + ' ' + num(line.y) + " Tm\n[";
    bool open = false;
    const auto closeString = [&] {
        if (open)
            s += '>';
        open = false;
    };
    const auto gap = [&](double points) {
        closeString();
        s += ' ' + num(-points / std::max(line.size, 0.01) * 1000.0) + ' ';
    };
    for (uint u : chars) {
        if (u == '\n' || u == '\r')
            continue;
        const auto [code, bytes] = d->codeFor(f, u);
        if (bytes > 0) {
            if (!open)
                s += '<';
            open = true;
            s += hexCode(code, bytes);
        } else if (isSpaceChar(u)) {
            gap(0.25 * line.size);
        }
        if (isSpaceChar(u) && line.wordSpacing > 0)
            gap(line.wordSpacing);
    }
    closeString();
    s += "] TJ\nET\n";
    d->added += s;
}

void PageRewrite::redraw(int group, double dx, double dy)
{
    for (const Removed& r : d->glyphs) {
        if (r.group == group && (r.codeBytes == 0 || !r.dict))
            throw Error(QStringLiteral("The text's glyphs can't be drawn again."));
    }
    Lock lock(d->data->mutex);
    QByteArray s;
    for (const Removed& r : d->glyphs) {
        if (r.group != group)
            continue;
        const QByteArray name = d->resourceFor(r.dict);
        s += "BT\n/" + name + " 1 Tf\n";
        s += num(r.color[0]) + ' ' + num(r.color[1]) + ' ' + num(r.color[2]) + " rg\n";
        if (r.invisible)
            s += "3 Tr\n";
        s += num(r.m.a) + ' ' + num(r.m.b) + ' ' + num(r.m.c) + ' ' + num(r.m.d) + ' ' +
             num(r.m.e + dx) + ' ' + num(r.m.f + dy) + " Tm\n<" + hexCode(r.code, r.codeBytes) +
             "> Tj\nET\n";
    }
    d->added += s;
}

void PageRewrite::commit()
{
    if (!d->removed)
        throw Error(QStringLiteral("The page's text wasn't taken off first."));
    Lock lock(d->data->mutex);
    fz_context* c = ctx();
    QByteArray tail = "\nQ\n";
    if (!d->added.isEmpty())
        tail += "q\n" + d->added + "Q\n";
    fz_buffer* buf = nullptr;
    fz_var(buf);
    bool failed = false;
    int pageNum = 0;
    fz_var(pageNum);
    fz_try(c)
    {
        pdf_document* doc = d->data->doc;
        d->fillFonts();
        pdf_obj* fonts = pdf_dict_get(c, d->resources, PDF_NAME(Font));
        if (!fonts && !d->newResources.empty())
            fonts = pdf_dict_put_dict(c, d->resources, PDF_NAME(Font), 4);
        for (const auto& [name, dict] : d->newResources)
            pdf_dict_puts(c, fonts, name.constData(), dict);

        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(c, d->content, &data);
        buf = fz_new_buffer(c, len + size_t(tail.size()) + 4);
        fz_append_string(c, buf, "q\n");
        fz_append_data(c, buf, data, len);
        fz_append_data(c, buf, tail.constData(), size_t(tail.size()));
        pdf_obj* pageObj = pdf_lookup_page_obj(c, doc, d->page);
        pageNum = pdf_to_num(c, pageObj);
        pdf_obj* stream = pdf_add_stream(c, doc, buf, nullptr, 0);
        pdf_dict_put_drop(c, pageObj, PDF_NAME(Contents), stream);
        pdf_dict_put(c, pageObj, PDF_NAME(Resources), d->resources);
    }
    fz_always(c)
    {
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed)
        rethrow(c, "The page's new text couldn't be written");
    detail::notePageChange(*d->data, pageNum);
    d->data->modifiedSinceOpen = true;
}

} // namespace parvel::pdf
