/*
 * Turns what MuPDF reads from a page into characters, lines and words in PDF user space, and
 * answers queries about them by index, text offset or point. Extraction copies MuPDF's structured
 * text into plain vectors in device space; build() converts these into one Data, which the queries
 * then only read. extractText() returns with the document's lock held, so that the text and the
 * change count it is cached under belong together. The cache is shared by all threads and has a
 * mutex of its own, taken after the document's lock. A separate device records where annotation
 * glyphs land, for text that the normal reading clips away.
 */
#include "pdf/TextPage.h"

#include "pdf/AnnotationInternal.h"
#include "pdf/Redaction.h"
#include "pdf/RenderGuard.h"
#include "pdf/SideReading.h"
#include "pdf/TextPageInternal.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace parvel::pdf {

struct TextPage::Data {
    // Weak, so that the cache of text pages never keeps a closed document alive.
    std::weak_ptr<detail::DocumentData> doc;
    int num = 0;
    QString text;
    QList<TextChar> chars;
    QList<TextLine> lines;
    QList<TextWord> words;
    // One entry for each UTF-16 unit of text, so a character above U+FFFF has two entries and both
    // lists have the same length.
    QList<int> offsetToChar; // text() offset → character index, -1 at line breaks
};

namespace detail {

namespace {

// Adds the characters of `layers` of the page to `out`, in new lines after those it has.
void extractFrom(fz_page* page, RawText& out, TextLayers layers)
{
    std::vector<RawChar>& chars = out.chars;
    std::vector<RawLine>& lines = out.lines;
    fz_context* c = ctx();
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    // MuPDF reports errors by a long jump. Without fz_var, values assigned inside the try could be
    // stale in the always and catch blocks, which drop these objects.
    fz_var(text);
    fz_var(dev);
    // Reserve before the try: vectors must not grow (allocate and possibly throw) in it.
    size_t needed = 0;
    fz_var(needed);
    detail::RenderGuard guard(detail::RenderGuard::Work::Read);
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        // No flags set: among other things, ligatures come out as their separate letters.
        fz_stext_options options{};
        text = fz_new_stext_page(c, fz_bound_page(c, page));
        dev = fz_new_stext_device(c, text, &options);
        // Page content only, unless asked: annotations are not part of the page's text.
        if (layers == TextLayers::Together) {
            fz_run_page(c, page, dev, fz_identity, cookie);
        } else if (layers == TextLayers::Contents) {
            fz_run_page_contents(c, page, dev, fz_identity, cookie);
        } else {
            // Reached for ContentsThenMarks, where extractLayers() has already read the contents,
            // so only the marks are run here. MuPDF keeps form fields apart from other
            // annotations, hence two calls.
            fz_run_page_annots(c, page, dev, fz_identity, cookie);
            fz_run_page_widgets(c, page, dev, fz_identity, cookie);
        }
        // Closing lets the device finish its last lines, so it has to come before the blocks are
        // walked.
        fz_close_device(c, dev);
        // This pass only counts. The vectors are filled after the try, because a C++ exception
        // leaving an fz_try would skip MuPDF's own unwinding.
        for (fz_stext_block* b = text->first_block; b; b = b->next) {
            if (b->type != FZ_STEXT_BLOCK_TEXT)
                continue;
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                    ++needed;
            }
        }
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
    }
    fz_catch(c)
    {
        fz_drop_stext_page(c, text);
        guard.check();
        rethrow(c, "The page's text couldn't be read");
    }
    // A run stopped through the cookie can end without a MuPDF error and so get past the catch.
    // check() has to leave by exception here, as the text page is already dropped and is used
    // below.
    if (guard.limitReached()) {
        fz_drop_stext_page(c, text);
        guard.check();
    }
    chars.reserve(chars.size() + needed);
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            // The index counts from the start of `out`, not of this run: if the contents gave 120
            // characters, the first line of the marks starts at 120.
            RawLine line{l->dir, int(chars.size()), 0};
            // A character without a font gets an ascent of 0.8 and a descent of -0.2, one em in
            // all.
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                chars.push_back({ch->c, ch->quad, ch->origin, ch->size,
                                 ch->font ? fz_font_ascender(c, ch->font) : 0.8f,
                                 ch->font ? fz_font_descender(c, ch->font) : -0.2f});
            line.count = int(chars.size()) - line.first;
            if (line.count > 0)
                lines.push_back(line);
        }
    }
    fz_drop_stext_page(c, text);
}

} // namespace

namespace {

// `contentChars` is written only for ContentsThenMarks; for the other layers the caller's value
// stays as it was. The count is right only if `out` starts empty.
void extractLayers(fz_page* page, RawText& out, TextLayers layers, size_t* contentChars)
{
    if (layers != TextLayers::ContentsThenMarks) {
        extractFrom(page, out, layers);
        return;
    }
    extractFrom(page, out, TextLayers::Contents);
    if (contentChars)
        *contentChars = out.chars.size();
    // Most pages have nothing over their content: no second run for them.
    pdf_page* p = reinterpret_cast<pdf_page*>(page);
    if (pdf_first_annot(ctx(), p) || pdf_first_widget(ctx(), p))
        extractFrom(page, out, TextLayers::ContentsThenMarks);
}

} // namespace

std::unique_lock<DocumentMutex> extractText(const Page& page, RawText& out, bool annotations)
{
    return extractText(page, out, annotations ? TextLayers::Together : TextLayers::Contents);
}

// Reads twice at worst: first from the side page without the lock, then, if there was no side page
// or the document has changed since its stamp, from the document with the lock held. Pass an empty
// `out`, since the first reading adds to what is there.
std::unique_lock<DocumentMutex> extractText(const Page& page, RawText& out, TextLayers layers,
                                            size_t* contentChars)
{
    bool read = false;
    SideStamp stamp;
    {
        // Read from the side reading, without holding the document's lock.
        SidePage side(*page.ref());
        if (side) {
            extractLayers(&side.get()->super, out, layers, contentChars);
            read = true;
            stamp = side.stamp();
        }
    }
    // The side page is gone by now, its scope having ended, so it isn't held while this waits for
    // the lock.
    std::unique_lock lock(page.ref()->doc->mutex);
    // A change made meanwhile is read again, from the document itself.
    if (read && stillShown(*page.ref()->doc, stamp))
        return lock;
    // Extraction appends, so without this the outdated text would stay in front of the new.
    out = {};
    FreshPage fresh(*page.ref());
    extractLayers(&fresh.get()->super, out, layers, contentChars);
    return lock;
}

namespace {

// A device that notes where every glyph it is shown lands, visible or not, clipped or not.
struct GlyphSpotter {
    // Must stay the first member: MuPDF hands back an fz_device pointer, which the callbacks cast
    // to GlyphSpotter.
    fz_device super;
    std::vector<AnnotationGlyph>* out;
    int annotation;
    // Set when `out` can't grow, because a C++ exception must not pass through MuPDF's C frames.
    // It starts as false because fz_new_device_of_size() zeroes its memory; no constructor runs.
    bool failed;
};

void spotGlyphs(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    auto* s = reinterpret_cast<GlyphSpotter*>(dev);
    for (const fz_text_span* span = text->head; span && !s->failed; span = span->next) {
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            // Leaves out spaces and control characters, and also the value -1, which MuPDF gives
            // to the further glyphs of a character drawn with several.
            if (item.ucs <= 32)
                continue;
            // The span's matrix holds the size and slant its glyphs share; each item brings its
            // own position, which replaces the translation.
            fz_matrix trm = span->trm;
            trm.e = item.x;
            trm.f = item.y;
            const fz_matrix m = fz_concat(trm, ctm);
            // A stand-by centre for glyphs without a usable box, 0.3 em along and 0.3 em up: at
            // size 10, 3 units each way from the origin.
            fz_point centre = fz_transform_point(fz_make_point(0.3f, 0.3f), m);
            if (item.gid >= 0) {
                const fz_rect box = fz_bound_glyph(c, span->font, item.gid, m);
                if (!fz_is_empty_rect(box) && !fz_is_infinite_rect(box))
                    centre = fz_make_point((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2);
            }
            try {
                s->out->push_back({s->annotation, item.ucs, centre});
            } catch (...) {
                s->failed = true;
                // Leaves the inner loop only; the outer one ends because it tests `failed`.
                break;
            }
        }
    }
}

// Colour and opacity are ignored, so fully transparent text is noted as well.
void spotFill(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*,
              const float*, float, fz_color_params)
{
    spotGlyphs(c, dev, text, ctm);
}
void spotStroke(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    spotGlyphs(c, dev, text, ctm);
}
// Text used as a clip paints nothing by itself but can still be extracted, so it counts. The
// scissor rectangle is ignored.
void spotClip(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect)
{
    spotGlyphs(c, dev, text, ctm);
}
void spotClipStroke(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                    fz_matrix ctm, fz_rect)
{
    spotGlyphs(c, dev, text, ctm);
}

} // namespace

void collectAnnotationGlyphs(fz_context* c, pdf_page* page, fz_matrix ctm,
                             std::vector<AnnotationGlyph>& out)
{
    GlyphSpotter* dev = nullptr;
    fz_var(dev);
    fz_try(c)
    {
        dev = reinterpret_cast<GlyphSpotter*>(fz_new_device_of_size(c, sizeof(GlyphSpotter)));
        dev->super.fill_text = spotFill;
        dev->super.stroke_text = spotStroke;
        dev->super.clip_text = spotClip;
        dev->super.clip_stroke_text = spotClipStroke;
        // Invisible text arrives here. spotGlyphs has this callback's exact signature and needs no
        // wrapper.
        dev->super.ignore_text = spotGlyphs;
        dev->out = &out;
        // Pass 0 walks the annotations and pass 1 the form fields, which MuPDF lists separately.
        for (int list = 0; list < 2; ++list) {
            for (pdf_annot* a = list == 0 ? pdf_first_annot(c, page) : pdf_first_widget(c, page);
                 a; a = list == 0 ? pdf_next_annot(c, a) : pdf_next_widget(c, a)) {
                // Set before each run, since the callbacks copy it into every glyph they note.
                dev->annotation = pdf_to_num(c, pdf_annot_obj(c, a));
                pdf_run_annot(c, a, &dev->super, ctm, nullptr);
            }
        }
        fz_close_device(c, &dev->super);
        // Turns the flag into a MuPDF error, so callers have one kind of failure to handle. Glyphs
        // noted before it stay in `out`.
        if (dev->failed)
            fz_throw(c, FZ_ERROR_MEMORY, "out of memory while reading annotations");
    }
    fz_always(c)
    {
        fz_drop_device(c, dev ? &dev->super : nullptr);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

std::vector<AnnotationGlyph> annotationGlyphs(fz_context* c, pdf_page* page, fz_matrix ctm)
{
    // Declared outside the try, because MuPDF's jump would skip the destructor of a vector
    // declared inside it.
    std::vector<AnnotationGlyph> out;
    bool failed = false;
    fz_try(c)
    {
        collectAnnotationGlyphs(c, page, ctm, out);
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed)
        rethrow(c, "The page's annotations couldn't be read");
    return out;
}

// Takes the bottom edge of the quad, then the top edge if the bottom has no length, then plain
// rightward, so the result is always a unit vector. A bottom edge of (3, 4) has length 5 and gives
// (0.6, 0.8).
fz_point lineDirection(const RawChar& ch)
{
    const fz_quad& q = ch.quad;
    fz_point dir{q.lr.x - q.ll.x, q.lr.y - q.ll.y};
    float length = std::hypot(dir.x, dir.y);
    if (length < 1e-6f) {
        dir = fz_point{q.ur.x - q.ul.x, q.ur.y - q.ul.y};
        length = std::hypot(dir.x, dir.y);
    }
    return length < 1e-6f ? fz_point{1, 0} : fz_point{dir.x / length, dir.y / length};
}

std::optional<fz_point> glyphEmUp(const RawChar& ch)
{
    // The quad's left side runs from the descent to the ascent of the font the reading measured
    // the glyph with: condensed or slanted type makes it neither square to the line nor as long
    // as the glyph's size.
    const float span = ch.ascender - ch.descender;
    // With an ascent of 0.9 and a descent of -0.3 the span is 1.2, so a left side of (0, -12)
    // gives (0, -10) for one em; up is negative in device space.
    const fz_point side{ch.quad.ul.x - ch.quad.ll.x, ch.quad.ul.y - ch.quad.ll.y};
    if (span < 0.01f || std::hypot(side.x, side.y) < 1e-4f)
        return std::nullopt;
    return fz_point{side.x / span, side.y / span};
}

fz_point glyphCentre(const RawChar& ch)
{
    const fz_quad& q = ch.quad;
    // The middle uses the bounded ascent and descent, but the quad was measured with the font's
    // own, so the rise below starts from the raw descent. Where the bounds leave 0.8 and -0.2
    // alone, mid is 0.3 and the rise 0.5, half the quad's height.
    const float mid = (glyphAscender(ch.ascender) + glyphDescender(ch.descender)) / 2;
    if (const std::optional<fz_point> up = glyphEmUp(ch)) {
        // Halfway along the bottom edge, which lies at the descent, then up to the middle.
        const float rise = mid - ch.descender;
        return fz_point{(q.ll.x + q.lr.x) / 2 + up->x * rise, (q.ll.y + q.lr.y) / 2 + up->y * rise};
    }
    const fz_point dir = lineDirection(ch);
    // Along the line: halfway between the quad's ends, measured on the baseline.
    const auto along = [&](fz_point p) {
        return (p.x - ch.origin.x) * dir.x + (p.y - ch.origin.y) * dir.y;
    };
    const float middle = (along(q.ll) + along(q.lr)) / 2;
    // Across it: halfway between descent and ascent. Device space runs y down, so "up" is the
    // writing direction turned left.
    const fz_point up{dir.y, -dir.x};
    // For a line running right, dir (1, 0) gives up (0, -1); at size 10 a mid of 0.3 puts the
    // centre 3 units above the baseline.
    const float height = mid * ch.size;
    return fz_point{ch.origin.x + dir.x * middle + up.x * height,
                    ch.origin.y + dir.y * middle + up.y * height};
}

} // namespace detail

namespace {

using detail::RawChar;
using detail::RawLine;
using DataPtr = std::shared_ptr<const TextPage::Data>;

// Takes the bounds of all four mapped corners, since a rotated page or slanted text changes which
// corner is outermost. Width and height are never negative.
QRectF quadRect(const QTransform& toUser, const fz_quad& q)
{
    const QPointF pts[4] = {toUser.map(QPointF(q.ul.x, q.ul.y)), toUser.map(QPointF(q.ur.x, q.ur.y)),
                            toUser.map(QPointF(q.ll.x, q.ll.y)), toUser.map(QPointF(q.lr.x, q.lr.y))};
    double x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
    for (const QPointF& p : pts) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

// A null rectangle, with neither width nor height, is the neutral start value for a union. One
// that is flat in a single direction still counts.
QRectF unite(const QRectF& a, const QRectF& b)
{
    if (a.isNull())
        return b;
    if (b.isNull())
        return a;
    return rectFromCorners(std::min(a.left(), b.left()), std::min(minY(a), minY(b)),
                           std::max(a.right(), b.right()), std::max(maxY(a), maxY(b)));
}

DataPtr build(const Page& page, const detail::RawText& text)
{
    const std::vector<RawChar>& raw = text.chars;
    const std::vector<RawLine>& rawLines = text.lines;

    auto data = std::make_shared<TextPage::Data>();
    data->doc = page.ref()->doc;
    data->num = page.ref()->num;
    const QTransform toUser = page.userToDevice().inverted();
    data->chars.reserve(qsizetype(raw.size()));
    data->text.reserve(qsizetype(raw.size() + rawLines.size()));
    for (size_t li = 0; li < rawLines.size(); ++li) {
        const RawLine& rl = rawLines[li];
        if (li > 0) {
            data->text.append(QLatin1Char('\n'));
            data->offsetToChar.append(-1);
        }
        TextLine line;
        line.firstChar = int(data->chars.size());
        // Subtracting the mapped origin leaves the direction without the page's offset. If the map
        // flips y about 792, (0, 1) goes to (0, 791) and the origin to (0, 792), which gives (0,
        // -1).
        const QPointF dir = toUser.map(QPointF(rl.dir.x, rl.dir.y)) - toUser.map(QPointF(0, 0));
        const double len = std::hypot(dir.x(), dir.y());
        line.direction = len > 0 ? dir / len : QPointF(1, 0);
        QString word;
        QRectF wordRect;
        int wordFirst = -1;
        // Called at each space and at the end of the line, so no word spans two lines; without an
        // open word it adds nothing. For "to  be" with two spaces it gives words at characters 0
        // and 4, each of length 2.
        const auto endWord = [&] {
            if (wordFirst >= 0)
                data->words.append({word, wordRect, wordFirst, int(data->chars.size()) - wordFirst});
            word.clear();
            wordRect = QRectF();
            wordFirst = -1;
        };
        for (int i = rl.first; i < rl.first + rl.count; ++i) {
            TextChar ch;
            ch.unicode = char32_t(raw[size_t(i)].c);
            const QString chText = ch.text();
            ch.rect = quadRect(toUser, raw[size_t(i)].quad);
            // The line is appended only after its characters, so the list's present size is its
            // index.
            ch.line = int(data->lines.size());
            ch.offset = int(data->text.size());
            data->text.append(chText);
            for (qsizetype k = 0; k < chText.size(); ++k)
                data->offsetToChar.append(int(data->chars.size()));
            line.rect = unite(line.rect, ch.rect);
            if (QChar::isSpace(ch.unicode)) {
                // Must run before the space is appended below, or the word's count would include
                // it.
                endWord();
            } else {
                if (wordFirst < 0)
                    wordFirst = int(data->chars.size());
                word += chText;
                wordRect = unite(wordRect, ch.rect);
            }
            data->chars.append(std::move(ch));
        }
        endWord();
        line.charCount = int(data->chars.size()) - line.firstChar;
        data->lines.append(line);
    }
    return data;
}

struct CacheEntry {
    std::weak_ptr<detail::DocumentData> doc;
    int num = 0;
    // Part of the key, so a change to the document makes older entries miss without anyone
    // clearing them; they leave as the cache fills or the document closes.
    quint64 changeCount = 0;
    DataPtr data;
};

std::mutex g_cacheMutex;
std::vector<CacheEntry> g_cache; // most recent last

constexpr size_t kCacheSize = 48;

// Zero inside the rectangle. For x from 10 to 20 and y from 0 to 10, the point (23, 14) is 3 and 4
// away, so the distance is 5.
double distanceTo(const QRectF& r, const QPointF& p)
{
    const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    const double dy = std::max({minY(r) - p.y(), 0.0, p.y() - maxY(r)});
    return std::hypot(dx, dy);
}

// Edges count as inside, and a rectangle without width or height can still match, which
// QRectF::contains() would refuse.
bool contains(const QRectF& r, const QPointF& p)
{
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= minY(r) && p.y() <= maxY(r);
}

// The accessors return references, so a null TextPage needs empty lists that outlive the call.
const QList<TextChar> kNoChars;
const QList<TextLine> kNoLines;
const QList<TextWord> kNoWords;

} // namespace

namespace {

DataPtr cached(const std::shared_ptr<detail::DocumentData>& doc, int num, quint64 change)
{
    std::lock_guard<std::mutex> guard(g_cacheMutex);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        // A closed document's weak pointer locks to null and so can't match a live one, even at a
        // reused address.
        if (it->doc.lock() == doc && it->num == num && it->changeCount == change) {
            // Copied before the erase, which invalidates the iterator; putting it at the back
            // marks it as most recently used.
            CacheEntry hit = *it;
            g_cache.erase(it);
            g_cache.push_back(hit);
            return hit.data;
        }
    }
    return nullptr;
}

void remember(const std::shared_ptr<detail::DocumentData>& doc, int num, quint64 change, DataPtr data)
{
    std::lock_guard<std::mutex> guard(g_cacheMutex);
    // Closed documents go first, so that they don't push out pages still in use. After that the
    // front entry is the one unused for longest.
    std::erase_if(g_cache, [](const CacheEntry& e) { return e.doc.expired(); });
    if (g_cache.size() >= kCacheSize)
        g_cache.erase(g_cache.begin());
    g_cache.push_back({doc, num, change, std::move(data)});
}

} // namespace

namespace detail {

TextPage textPageOf(const Page& page, const RawText& text)
{
    return TextPage(build(page, text));
}

// Call with the lock from extractText() still held, or the text could be stored under a later
// change count. The lock is then taken twice by one thread, so the mutex has to allow that.
TextPage textPageFrom(const Page& page, const RawText& text)
{
    const auto& doc = page.ref()->doc;
    Lock lock(doc->mutex);
    const quint64 change = doc->changeCount;
    // Another thread may have stored the page while this one was reading unlocked. Using its
    // snapshot also keeps duplicates out of the cache.
    if (DataPtr hit = cached(doc, page.ref()->num, change))
        return TextPage(hit);
    DataPtr data = build(page, text);
    remember(doc, page.ref()->num, change, data);
    return TextPage(data);
}

} // namespace detail

TextPage TextPage::load(const Page& page)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to read text from."));
    const auto& doc = page.ref()->doc;
    {
        // Held for the lookup only, so that extractText() can start without it.
        detail::Lock lock(doc->mutex);
        if (DataPtr hit = cached(doc, page.ref()->num, doc->changeCount))
            return TextPage(hit);
    }
    // Read without the document's lock where it can be (see SidePage).
    detail::RawText raw;
    // Looks idle but keeps the document unchanged until textPageFrom() has stored the text.
    const auto lock = detail::extractText(page, raw);
    return detail::textPageFrom(page, raw);
}

TextPage TextPage::ifRead(const Page& page)
{
    if (page.isNull())
        return {};
    const auto& doc = page.ref()->doc;
    detail::Lock lock(doc->mutex);
    // A miss gives a null pointer, and so a null TextPage.
    return TextPage(cached(doc, page.ref()->num, doc->changeCount));
}

Page TextPage::page() const
{
    if (!d)
        return Page();
    // Once the document is closed this returns a null Page, while the text and rectangles remain
    // usable.
    auto doc = d->doc.lock();
    return doc ? Page(std::make_shared<detail::PageRef>(detail::PageRef{doc, d->num})) : Page();
}

QString TextPage::text() const
{
    return d ? d->text : QString();
}

const QList<TextChar>& TextPage::chars() const
{
    return d ? d->chars : kNoChars;
}

const QList<TextLine>& TextPage::lines() const
{
    return d ? d->lines : kNoLines;
}

const QList<TextWord>& TextPage::words() const
{
    return d ? d->words : kNoWords;
}

QString TextPage::textOf(int from, int to) const
{
    if (!d)
        return {};
    from = std::clamp(from, 0, int(d->chars.size()));
    // Clamped to at least `from`, so a reversed range is empty.
    to = std::clamp(to, from, int(d->chars.size()));
    if (from == to)
        return {};
    const int start = d->chars[from].offset;
    const TextChar& last = d->chars[to - 1];
    // The end is the last character's offset plus its UTF-16 length. With lines "ab" and "c" the
    // offsets are 0, 1 and 3, so textOf(1, 3) takes units 1 to 4: "b", the line break and "c".
    return d->text.mid(start, last.offset + (last.unicode > 0xFFFF ? 2 : 1) - start);
}

QList<QRectF> TextPage::lineRects(int from, int to) const
{
    QList<QRectF> out;
    if (!d)
        return out;
    from = std::clamp(from, 0, int(d->chars.size()));
    to = std::clamp(to, from, int(d->chars.size()));
    QRectF current;
    int currentLine = -1;
    for (int i = from; i < to; ++i) {
        const TextChar& ch = d->chars[i];
        // Relies on characters being stored line by line; a new line number closes the rectangle
        // so far, and the last one is closed after the loop.
        if (ch.line != currentLine) {
            if (!current.isEmpty())
                out.append(current);
            current = QRectF();
            currentLine = ch.line;
        }
        if (!ch.rect.isEmpty())
            current = unite(current, ch.rect);
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

int TextPage::charAt(const QPointF& point, bool nearest) const
{
    if (!d)
        return -1;
    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i < d->chars.size(); ++i) {
        const QRectF& r = d->chars[i].rect;
        // The first match in reading order wins where boxes overlap. Among equally near characters
        // the earlier one wins too, because of the strict comparison below.
        if (contains(r, point))
            return i;
        if (nearest) {
            const double dist = distanceTo(r, point);
            if (dist < bestDistance) {
                bestDistance = dist;
                best = i;
            }
        }
    }
    return best;
}

int TextPage::caretAt(const QPointF& point) const
{
    const int i = charAt(point, true);
    if (i < 0)
        return 0;
    const TextChar& ch = d->chars[i];
    const QPointF dir = d->lines[ch.line].direction;
    const QPointF delta = point - ch.rect.center();
    // The sign of the offset along the writing direction picks the side. For a line running right,
    // a point 2 units right of the centre of character 4 gives caret 5; exactly on the centre it
    // stays 4. Where the direction is (-1, 0), left of the centre means after.
    return delta.x() * dir.x() + delta.y() * dir.y() > 0 ? i + 1 : i;
}

int TextPage::wordAt(const QPointF& point) const
{
    if (!d)
        return -1;
    for (int i = 0; i < d->words.size(); ++i) {
        if (contains(d->words[i].rect, point))
            return i;
    }
    return -1;
}

int TextPage::lineAt(const QPointF& point) const
{
    if (!d)
        return -1;
    for (int i = 0; i < d->lines.size(); ++i) {
        if (contains(d->lines[i].rect, point))
            return i;
    }
    return -1;
}

QList<int> TextPage::charsIn(const QRectF& rect) const
{
    QList<int> out;
    if (!d)
        return out;
    for (int i = 0; i < d->chars.size(); ++i) {
        if (contains(rect, d->chars[i].rect.center()))
            out.append(i);
    }
    return out;
}

// For "ab", a line break and "c", offset 2 gives -1 and offset 3 gives character 2. The offset
// just past the end gives -1 as well.
int TextPage::charAtOffset(int offset) const
{
    if (!d || offset < 0 || offset >= d->offsetToChar.size())
        return -1;
    return d->offsetToChar[offset];
}

QString readableTextIn(const Page& page, const QList<QRectF>& areas)
{
    if (page.isNull() || areas.isEmpty())
        return {};
    detail::RawText raw;
    // Held to the end, so the annotation glyphs below come from the same state of the document as
    // this text.
    const auto lock = detail::extractText(page, raw, true);
    const QTransform toUser = page.userToDevice().inverted();
    QString found;
    QString clipped;
    // Text an annotation's box clips away is missing from MuPDF's reading but not from every
    // reader's.
    std::vector<detail::AnnotationGlyph> hidden;
    {
        detail::FreshPage fresh(*page.ref());
        // The identity matrix leaves the centres in the device space that `toUser` maps from.
        hidden = detail::annotationGlyphs(ctx(), fresh.get(), fz_identity);
    }
    for (const detail::AnnotationGlyph& g : hidden) {
        if (std::any_of(areas.begin(), areas.end(), [&](const QRectF& area) {
                return area.normalized().contains(toUser.map(QPointF(g.centre.x, g.centre.y)));
            }))
            clipped += QString::fromUcs4(reinterpret_cast<const char32_t*>(&g.c), 1);
    }
    for (const detail::RawChar& ch : raw.chars) {
        if (QChar::isSpace(char32_t(ch.c)))
            continue;
        const fz_point c = detail::glyphCentre(ch);
        const QPointF centre = toUser.map(QPointF(c.x, c.y));
        for (const QRectF& area : areas) {
            if (area.normalized().contains(centre)) {
                found += QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch.c), 1);
                // A character inside several overlapping areas is added once.
                break;
            }
        }
    }
    // `clipped` holds the visible annotation glyphs too, so joining both would repeat characters.
    // It serves only when the normal reading finds nothing in the areas.
    return found.isEmpty() ? clipped : found;
}

} // namespace parvel::pdf
