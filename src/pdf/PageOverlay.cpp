/*
 * Adds fonts, pictures and drawing operators to an existing page without rewriting its own content
 * streams. Resources go in first and yield names; the caller builds operators around those names
 * and hands them to appendContent(). OverlayText::show() splits text into runs by font and returns
 * their operators at once, although an embedded font is then only a reserved object number and a
 * growing set of letters. OverlayText::finish() fills those objects in, so it has to follow the
 * last show(). Work on the document runs under its lock, which nested calls take again.
 */
#include "pdf/PageOverlay.h"

#include "pdf/FontSubset.h"
#include "pdf/Internal.h"
#include "platform/LoadableModule.h"

#include <QBuffer>
#include <QImage>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <set>
#include <vector>

namespace parvel::pdf {
namespace {

using detail::Lock;

// The page's dictionary, with the document locked by the caller.
pdf_obj* pageDict(const Document& document, int pageIndex)
{
    const Page page = document.page(pageIndex); // throws for an index out of range
    return detail::pageObject(*page.ref());
}

pdf_obj* newStream(fz_context* c, pdf_document* doc, const QByteArray& bytes)
{
    // This runs before the guarded part, as there is nothing to drop if it fails. The stream takes
    // its own reference to the buffer, so the one held here is dropped on success and failure
    // alike.
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    pdf_obj* ref = nullptr;
    fz_try(c)
    {
        ref = pdf_add_stream(c, doc, buf, nullptr, 0);
    }
    fz_always(c)
    {
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        // Callers run this inside their own fz_try, so the error goes on to them as a MuPDF error.
        // The returned reference is theirs to drop.
        fz_rethrow(c);
    }
    return ref;
}

bool hasKey(pdf_obj* dict, const QByteArray& key)
{
    bool found = false;
    fz_var(found);
    PV_FZ(found = pdf_dict_gets(pv_c_, dict, key.constData()) != nullptr);
    return found;
}

} // namespace

namespace {

// Puts `object` (an indirect object) into the page's resources of `category` (/Font,
// /XObject) under a new name that begins with `prefix`, and answers the name. The page gets
// resources of its own when it shared inherited ones.
QByteArray addResource(const Document& document, int pageIndex, pdf_obj* category,
                       const QByteArray& prefix, pdf_obj* object)
{
    const auto& data = document.data();
    // addStandardFont() and OverlayText::show() come here with the lock already held, so the mutex
    // has to let the same thread take it again.
    Lock lock(data->mutex);
    pdf_obj* page = pageDict(document, pageIndex);
    // A name no producer is likely to have used; counted up past any that is taken.
    QByteArray name;
    pdf_obj* entries = nullptr;
    fz_var(entries);
    PV_FZ({
        pdf_obj* own = pdf_dict_get(pv_c_, page, PDF_NAME(Resources));
        if (!own) {
            // A /Resources entry on the page hides the inherited one entirely. Starting with an
            // empty dictionary would take the fonts and images away from the page's existing
            // content, so the inherited entries are copied in first.
            pdf_obj* inherited = pdf_dict_get_inheritable(pv_c_, page, PDF_NAME(Resources));
            if (inherited)
                pdf_dict_put_drop(pv_c_, page, PDF_NAME(Resources),
                                  pdf_copy_dict(pv_c_, inherited));
            else
                pdf_dict_put_dict(pv_c_, page, PDF_NAME(Resources), 2);
            own = pdf_dict_get(pv_c_, page, PDF_NAME(Resources));
        }
        entries = pdf_dict_get(pv_c_, own, category);
        if (!entries)
            entries = pdf_dict_put_dict(pv_c_, own, category, 2);
    });
    // With PvF1 and PvF2 taken, a third font becomes PvF3. Reusing a taken name would replace a
    // resource that existing operators refer to.
    for (int n = 1;; ++n) {
        name = prefix + QByteArray::number(n);
        if (!hasKey(entries, name))
            break;
    }
    // The dictionary takes its own reference to `object`; callers still drop theirs.
    PV_FZ(pdf_dict_puts(pv_c_, entries, name.constData(), object));
    detail::notePageChange(*data, pdf_to_num(ctx(), page));
    return name;
}

QByteArray addFontResource(const Document& document, int pageIndex, pdf_obj* font)
{
    return addResource(document, pageIndex, PDF_NAME(Font), "PvF", font);
}

} // namespace

QByteArray addStandardFont(const Document& document, int pageIndex, const QString& baseFont)
{
    if (document.isNull())
        throw Error(QStringLiteral("There is no document."));
    const auto& data = document.data();
    Lock lock(data->mutex);
    (void)pageDict(document, pageIndex); // throws for a page that isn't there
    const QByteArray base = baseFont.toLatin1();
    pdf_obj* font = nullptr;
    fz_var(font);
    // No widths or font descriptor are given: PDF lets them be left out for the standard 14 fonts,
    // whose metrics readers know.
    PV_FZ({
        font = pdf_add_new_dict(pv_c_, data->doc, 4);
        pdf_dict_put(pv_c_, font, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(pv_c_, font, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(pv_c_, font, PDF_NAME(BaseFont), base.constData());
        pdf_dict_put(pv_c_, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
    });
    // The page's resources hold their own reference by the time the name comes back, so the local
    // one is dropped on both ways out.
    try {
        const QByteArray name = addFontResource(document, pageIndex, font);
        pdf_drop_obj(ctx(), font);
        return name;
    } catch (...) {
        pdf_drop_obj(ctx(), font);
        throw;
    }
}

// Plain decimal (content streams have no exponent notation), at most four decimals.
QByteArray decimal(double v)
{
    // The point stops the removal of zeros, so whole numbers keep theirs: 100 goes from "100.0000"
    // to "100." to "100", and 0.5 from "0.5000" to "0.5". A tiny negative such as -0.00001 rounds
    // to "-0.0000" and ends as "0".
    QByteArray s = QByteArray::number(v, 'f', 4);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s == "-0" ? QByteArray("0") : s;
}

struct OverlayText::Impl {
    Document document;
    int page = 0;
    struct Standard {
        fz_font* font = nullptr; // kept
        QByteArray resource;     // empty until first used
    };
    struct Embedded {
        QByteArray resource;
        int object = 0; // the font dictionary's object, filled in by finish()
        std::set<uint> chars;
    };
    // Both are std::map because show() holds a reference to an entry while others may be added,
    // and a map's entries don't move.
    std::map<QString, Standard> standards;
    // The font's address is the key. The reference held for each font keeps that address from
    // being freed and given to another font while the entry exists.
    std::map<fz_font*, Embedded> embedded; // kept fonts
    bool finished = false;

    ~Impl()
    {
        fz_context* c = ctx();
        Lock lock(document.data()->mutex);
        for (auto& [name, s] : standards)
            fz_drop_font(c, s.font);
        for (auto& [font, e] : embedded)
            fz_drop_font(c, font);
    }

    Standard& standard(const QString& baseFont)
    {
        auto it = standards.find(baseFont);
        if (it != standards.end())
            return it->second;
        const QByteArray latin = baseFont.toLatin1();
        fz_font* font = nullptr;
        fz_var(font);
        PV_FZ(font = fz_new_base14_font(pv_c_, latin.constData()));
        // The font is loaded here for measuring and for finding glyphs; the page gets no resource
        // yet. Text made up only of embedded letters thus adds no standard font to the page.
        return standards.emplace(baseFont, Standard{font, {}}).first->second;
    }

    // The font's entry: its resource name on the page, for an object that finish() fills in.
    Embedded& entryOf(fz_font* font)
    {
        auto it = embedded.find(font);
        if (it != embedded.end())
            return it->second;
        fz_context* c = ctx();
        pdf_document* doc = document.data()->doc;
        int num = 0;
        pdf_obj* ref = nullptr;
        fz_var(num);
        fz_var(ref);
        fz_try(c)
        {
            // Reserves an object number before there is a font to put in it. The page's resources
            // and the operators can refer to it from now on, while the set of letters keeps
            // growing until finish().
            num = pdf_create_object(c, doc);
            ref = pdf_new_indirect(c, doc, num, 0);
        }
        fz_catch(c)
        {
            rethrow(c, "The font for the text couldn't be added");
        }
        Embedded e;
        e.object = num;
        try {
            // The entry is stored only after this succeeds, so `embedded` doesn't hold a font
            // without a resource name.
            e.resource = addFontResource(document, page, ref);
        } catch (...) {
            pdf_drop_obj(c, ref);
            throw;
        }
        pdf_drop_obj(c, ref);
        // The font found by the fallback search is only lent, so the map takes a reference of its
        // own.
        return embedded.emplace(fz_keep_font(c, font), std::move(e)).first->second;
    }
};

OverlayText::OverlayText(const Document& document, int pageIndex) : d(std::make_unique<Impl>())
{
    if (document.isNull())
        throw Error(QStringLiteral("There is no document."));
    Lock lock(document.data()->mutex);
    (void)pageDict(document, pageIndex); // throws for a page that isn't there
    d->document = document;
    d->page = pageIndex;
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
OverlayText::~OverlayText() = default;

OverlayText::Shown OverlayText::show(const QString& baseFont, const QString& text, double size)
{
    Lock lock(d->document.data()->mutex);
    fz_context* c = ctx();
    Impl::Standard& standard = d->standard(baseFont);

    // Runs of letters that share a font: null for the standard font with its encoding.
    struct Run {
        fz_font* font = nullptr;
        QByteArray codes;
    };
    std::vector<Run> runs;
    Shown shown;
    // Neighbouring letters in the same font join one run. If one font supplies both Cyrillic
    // letters in "aбвc", the result is three runs: "a", "бв" and "c".
    const auto add = [&](fz_font* font, const QByteArray& code) {
        if (runs.empty() || runs.back().font != font)
            runs.push_back({font, {}});
        runs.back().codes += code;
    };
    // Whole code points are needed here: a letter beyond U+FFFF is two units in a QString and
    // would otherwise be looked up as two halves.
    for (const uint u : text.toUcs4()) {
        if (u == '\n' || u == '\r')
            continue;
        const QByteArray ansi =
            toWinAnsi(QString::fromUcs4(reinterpret_cast<const char32_t*>(&u), 1));
        const bool inEncoding = ansi.size() == 1 && (ansi[0] != '?' || u == '?');
        int gid = 0;
        fz_font* font = nullptr;
        fz_var(gid);
        fz_var(font);
        fz_try(c)
        {
            if (inEncoding) {
                gid = fz_encode_character(c, standard.font, int(u));
            } else {
                // The search tries the standard font first, so `font` can come back as
                // standard.font itself. The letter is still treated as embedded, since the
                // standard font's one-byte encoding has no code for it.
                gid = fz_encode_character_with_fallback(c, standard.font, int(u), 0, FZ_LANG_UNSET,
                                                        &font);
            }
            // The advance is a fraction of the em: 0.5 at size 12 adds 6 points.
            shown.width += double(fz_advance_glyph(c, font ? font : standard.font, gid, 0)) * size;
        }
        fz_catch(c)
        {
            // A failed lookup costs only this letter its font, not the whole text; the reset sends
            // it to the standard font below.
            gid = 0;
            font = nullptr;
        }
        // Glyph 0 is the font's sign for a missing letter, so only a number above it counts as
        // found.
        if (inEncoding || gid <= 0 || !font) {
            // No font has the letter: the standard font shows what its encoding makes of it.
            add(nullptr, ansi);
            continue;
        }
        // finish() cuts the font down to this set, so a letter left out here would have no outline
        // later.
        d->entryOf(font).chars.insert(u);
        // The embedded font is addressed by glyph number in two-byte codes, four hex digits each:
        // glyph 37 becomes "0025". Without the padding a reader would split the string at the
        // wrong places.
        add(font, QByteArray::number(gid, 16).rightJustified(4, '0'));
    }

    for (const Run& run : runs) {
        if (!run.font) {
            // The resource is added at the first run that needs it and its name reused by later
            // calls with the same base font.
            if (standard.resource.isEmpty())
                standard.resource = addStandardFont(d->document, d->page, baseFont);
            shown.operators += '/' + standard.resource + ' ' + decimal(size) + " Tf " +
                               literalString(run.codes) + " Tj\n";
        } else {
            shown.operators += '/' + d->entryOf(run.font).resource + ' ' + decimal(size) + " Tf <" +
                               run.codes + "> Tj\n";
        }
    }
    return shown;
}

void OverlayText::finish()
{
    if (d->finished)
        return;
    // Later calls return at once, so letters shown after this point don't reach the embedded
    // fonts.
    d->finished = true;
    Lock lock(d->document.data()->mutex);
    fz_context* c = ctx();
    pdf_document* doc = d->document.data()->doc;
    for (auto& [font, e] : d->embedded) {
        fz_font* cut = nullptr;
        pdf_obj* dict = nullptr;
        fz_var(cut);
        fz_var(dict);
        fz_try(c)
        {
            // The operators from show() already carry glyph numbers of the full font, so the cut
            // font has to keep that numbering. A null result means there is no cut font, and the
            // full one is embedded.
            cut = detail::subsetFont(c, font, e.chars);
            dict = pdf_add_cid_font(c, doc, cut ? cut : font);
            // pdf_add_cid_font makes an object under a number of its own. Its dictionary is put
            // under the reserved number as well, because that is the one the page's resources
            // name.
            pdf_update_object(c, doc, e.object, pdf_resolve_indirect(c, dict));
        }
        fz_always(c)
        {
            pdf_drop_obj(c, dict);
            fz_drop_font(c, cut);
        }
        fz_catch(c)
        {
            rethrow(c, "The font for the text couldn't be added");
        }
    }
}

void appendContent(const Document& document, int pageIndex, const QByteArray& operators)
{
    if (document.isNull())
        throw Error(QStringLiteral("There is no document."));
    const auto& data = document.data();
    Lock lock(data->mutex);
    pdf_obj* page = pageDict(document, pageIndex);
    // These strings are built before fz_try because a MuPDF error jumps out without running C++
    // destructors.
    const QByteArray tail = "\nQ\n" + operators + "\n";
    const QByteArray added = "\n" + operators + "\n";
    const QByteArray opening = "q\n";
    fz_context* c = ctx();
    pdf_obj* list = nullptr;
    pdf_obj* stream = nullptr;
    fz_var(list);
    fz_var(stream);
    fz_try(c)
    {
        pdf_document* doc = data->doc;
        pdf_obj* old = pdf_dict_get(c, page, PDF_NAME(Contents));
        // /Contents may be an array, a single stream or absent. An array of 3 becomes 5 entries:
        // "q", the three old streams and the tail. A single stream becomes 3 entries, and an empty
        // page gets just the new stream, with no q and Q.
        const int count = pdf_is_array(c, old) ? pdf_array_len(c, old) : (old ? 1 : 0);
        // A new array is built instead of extending the old one, which another page may share. The
        // old streams are only referred to, not altered.
        list = pdf_new_array(c, doc, count + 2);
        if (count > 0) {
            stream = newStream(c, doc, opening);
            pdf_array_push(c, list, stream);
            pdf_drop_obj(c, stream);
            // The array holds its own reference now. Clearing the pointer keeps fz_always from
            // dropping the stream a second time if a later step fails.
            stream = nullptr;
            if (pdf_is_array(c, old)) {
                for (int i = 0; i < count; ++i)
                    pdf_array_push(c, list, pdf_array_get(c, old, i));
            } else {
                pdf_array_push(c, list, old);
            }
        }
        stream = newStream(c, doc, count > 0 ? tail : added);
        pdf_array_push(c, list, stream);
        // The page is switched over as the last step, so an error before this leaves its content
        // as it was.
        pdf_dict_put(c, page, PDF_NAME(Contents), list);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, stream);
        pdf_drop_obj(c, list);
    }
    fz_catch(c)
    {
        rethrow(c, "The page's content couldn't be changed");
    }
    detail::notePageChange(*data, pdf_to_num(c, page));
}

QByteArray addImage(const Document& document, int pageIndex, const QImage& image,
                    bool interpolate)
{
    if (document.isNull())
        throw Error(QStringLiteral("There is no document."));
    if (image.isNull())
        throw Error(QStringLiteral("The picture is empty."));
    // Encoding needs nothing from the document and is done before the lock is taken, so other
    // users of the document don't wait for it.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Error(QStringLiteral("The picture couldn't be encoded."));
    const auto& data = document.data();
    Lock lock(data->mutex);
    (void)pageDict(document, pageIndex); // throws for a page that isn't there
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_image* img = nullptr;
    pdf_obj* object = nullptr;
    fz_var(buf);
    fz_var(img);
    fz_var(object);
    fz_try(c)
    {
        buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(png.constData()),
                                             size_t(png.size()));
        img = fz_new_image_from_buffer(c, buf);
        object = pdf_add_image(c, data->doc, img);
        // Said outright either way: a reader's default for an image without the key is its own.
        pdf_dict_put_bool(c, object, PDF_NAME(Interpolate), interpolate);
    }
    fz_always(c)
    {
        fz_drop_image(c, img);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        // Dropped only on failure: after success the reference is still needed to enter the image
        // in the page's resources below.
        pdf_drop_obj(c, object);
        rethrow(c, "The picture couldn't be added to the page");
    }
    try {
        const QByteArray name = addResource(document, pageIndex, PDF_NAME(XObject), "PvI", object);
        pdf_drop_obj(ctx(), object);
        return name;
    } catch (...) {
        pdf_drop_obj(ctx(), object);
        throw;
    }
}

QByteArray toWinAnsi(const QString& text)
{
    // The code points WinAnsi puts at 0x80–0x9F; 0 where it has no character.
    static const char16_t k80[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // In these two ranges WinAnsi has the same codes as Unicode, so the value is the byte.
        if ((u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
            continue;
        }
        char byte = '?';
        for (int i = 0; i < 32; ++i) {
            if (k80[i] != 0 && k80[i] == u)
                byte = char(0x80 + i);
        }
        out.append(byte);
    }
    return out;
}

QByteArray literalString(const QByteArray& bytes)
{
    QByteArray out = "(";
    for (const char b : bytes) {
        // An unescaped closing parenthesis would end the string early and leave the rest to be
        // read as operators. The bytes a(b come out as (a\(b).
        if (b == '\\' || b == '(' || b == ')')
            out.append('\\');
        out.append(b);
    }
    out.append(')');
    return out;
}

} // namespace parvel::pdf
