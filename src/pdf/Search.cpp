#include "pdf/Search.h"

#include "pdf/AnnotationInternal.h"
#include "pdf/ContentPass.h"
#include "pdf/Redaction.h"
#include "pdf/TextPageInternal.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace parvel::pdf {

namespace {

// Appends the folded form of one code point. MuPDF's own search folds ASCII case only, so
// folding is done here: compatibility decomposition splits off the combining marks (and
// ligatures), which are dropped, and case folding maps "ß" to "ss", "É" to "é" and so on.
void appendFolded(QString& out, char32_t c, const SearchOptions& options)
{
    if (c < 0x80) {
        char16_t ch = char16_t(c);
        if (options.ignoreCase && ch >= 'A' && ch <= 'Z')
            ch = char16_t(ch + ('a' - 'A'));
        out.append(QChar(ch));
        return;
    }
    QString s = QString::fromUcs4(&c, 1);
    if (options.ignoreDiacritics) {
        s = s.normalized(QString::NormalizationForm_KD);
        s.removeIf([](QChar ch) { return ch.isMark(); });
    }
    // Qt's case folding maps one unit to one unit; upper-casing applies the full mapping
    // ("ß" → "SS"), and lower-casing that gives the folded form.
    if (options.ignoreCase)
        s = s.toUpper().toLower();
    out.append(s);
}

// Text that marked content gives for its glyphs (/ActualText): readers read it instead of the
// glyphs, so search does too. For each character of the page, the replacement it belongs to
// (-1: none), and the replacements' texts.
struct Replacements {
    std::vector<int> of;
    std::vector<QString> texts;
    bool empty() const { return texts.empty(); }
};

// How many drawings of forms the reading of a page's replacement texts follows, at most: a form
// that draws forms that draw forms asks for as many as it likes.
constexpr int kMaxFormsRead = 256;
constexpr int kMaxFormDepth = 12;

// Reads the page's content stream, and the forms it draws, for the glyphs drawn inside marked
// content that carries replacement text.
struct ReplacementReader final : detail::ContentRewrite {
    struct Glyph {
        fz_point origin; // page space
        int replacement;
    };
    std::vector<QString> texts;
    std::vector<Glyph> glyphs;
    int formsRead = 0;

    // A form's glyphs are read in a pass of their own, placed where the form is drawn (and
    // inside the marked content around it); what the pass writes is thrown away.
    void drawForm(fz_context* c, detail::ContentPass& pass, const char* name, pdf_obj* form,
                  pdf_obj* pageResources) override
    {
        if (pass.depth < kMaxFormDepth && formsRead < kMaxFormsRead) {
            ++formsRead;
            detail::ContentPass* inner = newPass();
            if (!inner)
                fz_throw(c, FZ_ERROR_MEMORY, "out of memory while searching");
            inner->outer = &pass;
            inner->depth = pass.depth + 1;
            inner->gstates.front() = pass.gstates.back();
            inner->gstates.front().ctm = fz_identity;
            inner->base = fz_concat(pdf_dict_get_matrix(c, form, PDF_NAME(Matrix)), pass.pageCtm());
            pdf_obj* resources = pdf_dict_get(c, form, PDF_NAME(Resources));
            if (!resources)
                resources = pageResources;
            fz_buffer* buffer = nullptr;
            pdf_obj* written = nullptr;
            fz_var(buffer);
            fz_var(written);
            fz_try(c)
            {
                detail::runPass(c, *inner, form, resources, -1, &buffer, &written);
            }
            fz_always(c)
            {
                fz_drop_buffer(c, buffer);
                pdf_drop_obj(c, written);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
        }
        ContentRewrite::drawForm(c, pass, name, form, pageResources);
    }

    void sequenceOpened(fz_context* c, detail::ContentPass& pass, pdf_obj* properties) override
    {
        pdf_obj* text = pdf_dict_get(c, properties, PDF_NAME(ActualText));
        if (!pdf_is_string(c, text) || replacementAround(&pass) >= 0)
            return; // an outer replacement stands for this one's glyphs too
        const char* utf8 = pdf_to_text_string(c, text);
        bool failed = false;
        try {
            texts.push_back(QString::fromUtf8(utf8));
            pass.marked.back().replacement = int(texts.size()) - 1;
        } catch (...) {
            failed = true;
        }
        if (failed)
            fz_throw(c, FZ_ERROR_MEMORY, "out of memory while searching");
    }

    static int replacementAround(const detail::ContentPass* pass)
    {
        for (const detail::ContentPass* p = pass; p; p = p->outer) {
            for (const detail::MarkedSequence& m : p->marked) {
                if (m.replacement >= 0)
                    return m.replacement;
            }
        }
        return -1;
    }
};

int recordReplacedGlyph(fz_context* c, void* opaque, int*, int, fz_matrix trm, fz_matrix ctm,
                        fz_rect)
{
    auto* reader = static_cast<ReplacementReader*>(opaque);
    const int replacement = ReplacementReader::replacementAround(detail::currentPass());
    if (replacement < 0)
        return 0;
    bool failed = false;
    try {
        reader->glyphs.push_back(
            {fz_transform_point_xy(0, 0, fz_concat(trm, ctm)), replacement});
    } catch (...) {
        failed = true;
    }
    if (failed)
        fz_throw(c, FZ_ERROR_MEMORY, "out of memory while searching");
    return 0; // the copy the filter writes is thrown away
}

// Whether a content stream names replacement text.
bool streamMentions(fz_context* c, pdf_obj* stream)
{
    if (!pdf_is_stream(c, stream))
        return false;
    fz_buffer* buffer = pdf_load_stream(c, stream);
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(c, buffer, &data);
    static const char kName[] = "ActualText";
    bool found = false;
    for (size_t k = 0; k + sizeof kName - 1 <= len && !found; ++k)
        found = std::memcmp(data + k, kName, sizeof kName - 1) == 0;
    fz_drop_buffer(c, buffer);
    return found;
}

// The forms looked at so far for replacement text, by object number (a form drawn from many
// places is looked at once).
struct FormsSeen {
    int nums[64];
    int count = 0;
    bool add(int num)
    {
        for (int i = 0; i < count; ++i) {
            if (nums[i] == num)
                return false;
        }
        if (count == int(sizeof nums / sizeof nums[0]))
            return false;
        nums[count++] = num;
        return true;
    }
};

// Whether resources' named property lists, or the forms they give (and theirs), mention
// replacement text.
bool resourcesMention(fz_context* c, pdf_obj* resources, FormsSeen& seen, int depth)
{
    pdf_obj* properties = pdf_dict_get(c, resources, PDF_NAME(Properties));
    for (int i = 0; i < pdf_dict_len(c, properties); ++i) {
        if (pdf_dict_get(c, pdf_dict_get_val(c, properties, i), PDF_NAME(ActualText)))
            return true;
    }
    if (depth >= kMaxFormDepth)
        return false;
    pdf_obj* xobjects = pdf_dict_get(c, resources, PDF_NAME(XObject));
    for (int i = 0; i < pdf_dict_len(c, xobjects); ++i) {
        pdf_obj* form = pdf_dict_get_val(c, xobjects, i);
        if (!pdf_name_eq(c, pdf_dict_get(c, form, PDF_NAME(Subtype)), PDF_NAME(Form)) ||
            !seen.add(pdf_to_num(c, form)))
            continue;
        if (streamMentions(c, form) ||
            resourcesMention(c, pdf_dict_get(c, form, PDF_NAME(Resources)), seen, depth + 1))
            return true;
    }
    return false;
}

// Whether the page's content, its named property lists or the forms it draws mention
// replacement text at all: reading the content once more is only worth it then.
bool mentionsReplacements(fz_context* c, pdf_page* page)
{
    pdf_obj* contents = pdf_page_contents(c, page);
    const int n = pdf_is_array(c, contents) ? pdf_array_len(c, contents) : 1;
    for (int i = 0; i < n; ++i) {
        if (streamMentions(c, pdf_is_array(c, contents) ? pdf_array_get(c, contents, i) : contents))
            return true;
    }
    FormsSeen seen;
    return resourcesMention(c, pdf_page_resources(c, page), seen, 0);
}

// Runs `reader` over the page's content when it mentions replacement text; false when that
// failed. `pageCtm` gets the page's transformation.
bool readReplacedGlyphs(fz_context* c, ReplacementReader& reader, pdf_page* p, fz_matrix* pageCtm)
{
    fz_buffer* buffer = nullptr;
    pdf_obj* resources = nullptr;
    fz_var(buffer);
    fz_var(resources);
    int ok = 1;
    reader.doc = p->doc;
    fz_try(c)
    {
        if (mentionsReplacements(c, p)) {
            pdf_page_transform(c, p, nullptr, pageCtm);
            detail::ContentPass* top = reader.newPass();
            if (!top)
                fz_throw(c, FZ_ERROR_MEMORY, "out of memory while searching");
            detail::runPagePass(c, *top, p, &buffer, &resources);
        }
    }
    fz_always(c)
    {
        fz_drop_buffer(c, buffer);
        pdf_drop_obj(c, resources);
    }
    fz_catch(c)
    {
        ok = 0;
    }
    return ok != 0;
}

// The replacements of the page's characters in `raw`, matched to them by where each glyph
// stands. Empty when the page has none or can't be read for them.
Replacements readReplacements(const Page& page, const detail::RawText& raw)
{
    Replacements out;
    ReplacementReader reader;
    reader.options.opaque = &reader;
    reader.options.text_filter = recordReplacedGlyph;
    reader.options.sanitize = 1;
    fz_matrix pageCtm = fz_identity;
    bool read = false;
    try {
        detail::FreshPage fresh(*page.ref());
        read = readReplacedGlyphs(ctx(), reader, fresh.get(), &pageCtm);
    } catch (const std::exception&) {
        read = false;
    }
    if (!read || reader.glyphs.empty())
        return out;
    out.texts = std::move(reader.texts);
    out.of.assign(raw.chars.size(), -1);
    for (const ReplacementReader::Glyph& g : reader.glyphs) {
        const fz_point at = fz_transform_point(g.origin, pageCtm);
        for (size_t i = 0; i < raw.chars.size(); ++i) {
            const fz_point o = raw.chars[i].origin;
            if (out.of[i] < 0 && std::fabs(o.x - at.x) < 0.01f && std::fabs(o.y - at.y) < 0.01f) {
                out.of[i] = g.replacement;
                break;
            }
        }
    }
    return out;
}

// The folded text of a page with, for each folded UTF-16 unit, the character it came from.
struct Folded {
    QString text;
    std::vector<int> source;
    std::vector<qsizetype> breaks; // the units that stand for a line end
    // Only in the text read as readers read a word broken over two lines (see dehyphenated):
    // the units where such a word was joined, and the hyphens that were left out there.
    std::vector<std::pair<qsizetype, int>> joins;
    // The characters read as a replacement text, for each replacement: a match that takes any
    // of them takes them all.
    std::vector<std::vector<int>> replaced;
    std::vector<int> replacementOf; // per character, -1 for none
};

// A character's extent along its line's direction (device space).
struct Span {
    float from, to;
};

Span spanOf(const detail::RawChar& ch, fz_point dir)
{
    float lo = 1e30f, hi = -1e30f;
    for (const fz_point& p : {ch.quad.ul, ch.quad.ur, ch.quad.ll, ch.quad.lr}) {
        const float t = p.x * dir.x + p.y * dir.y;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    return {lo, hi};
}

float acrossOf(const detail::RawChar& ch, fz_point dir)
{
    return ch.origin.x * dir.y - ch.origin.y * dir.x;
}

// Whether `next` continues `line` on the same baseline: text readers join such pieces, which
// a page draws apart when it places glyphs right to left or splits a word over two streams.
bool continuesLine(const detail::RawText& raw, const detail::RawLine& line,
                   const detail::RawLine& next)
{
    if (line.dir.x * next.dir.x + line.dir.y * next.dir.y < 0.99f)
        return false;
    const detail::RawChar& a = raw.chars[size_t(line.first)];
    const detail::RawChar& b = raw.chars[size_t(next.first)];
    const float size = std::max({a.size, b.size, 1.0f});
    if (std::fabs(acrossOf(a, line.dir) - acrossOf(b, line.dir)) > 0.2f * size)
        return false;
    float lo = 1e30f, hi = -1e30f;
    for (int i = line.first; i < line.first + line.count; ++i) {
        const Span s = spanOf(raw.chars[size_t(i)], line.dir);
        lo = std::min(lo, s.from);
        hi = std::max(hi, s.to);
    }
    for (int i = next.first; i < next.first + next.count; ++i) {
        const Span s = spanOf(raw.chars[size_t(i)], line.dir);
        if (s.to < lo - size || s.from > hi + size)
            return false; // a column or a table cell of its own
    }
    return true;
}

// The folded text in reading order: pieces of one line are joined and their characters read
// along the line, whatever order the page drew them in.
Folded foldPage(const detail::RawText& raw, const SearchOptions& options,
                const Replacements& replacements = {})
{
    Folded f;
    if (!replacements.empty()) {
        f.replaced.resize(replacements.texts.size());
        f.replacementOf = replacements.of;
        for (size_t i = 0; i < replacements.of.size(); ++i) {
            if (replacements.of[i] >= 0)
                f.replaced[size_t(replacements.of[i])].push_back(int(i));
        }
    }
    std::vector<bool> told(replacements.texts.size(), false);
    f.text.reserve(qsizetype(raw.chars.size() + raw.lines.size()));
    f.source.reserve(raw.chars.size() + raw.lines.size());
    const auto appendSpace = [&](int from) {
        if (!f.text.isEmpty() && f.text.back() != QLatin1Char(' ')) {
            f.text.append(QLatin1Char(' '));
            f.source.push_back(from);
        }
    };
    std::vector<int> order;
    for (size_t li = 0; li < raw.lines.size();) {
        const detail::RawLine& first = raw.lines[li];
        order.clear();
        size_t end = li;
        for (const detail::RawLine* last = &first; end < raw.lines.size(); ++end) {
            if (end > li && !continuesLine(raw, *last, raw.lines[end]))
                break;
            last = &raw.lines[end];
            for (int i = last->first; i < last->first + last->count; ++i)
                order.push_back(i);
        }
        if (end > li + 1) {
            std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
                return spanOf(raw.chars[size_t(x)], first.dir).from <
                       spanOf(raw.chars[size_t(y)], first.dir).from;
            });
        }
        appendSpace(first.first - 1); // the line end
        if (!f.text.isEmpty())
            f.breaks.push_back(f.text.size() - 1);
        float previousEnd = 0;
        bool joined = end > li + 1;
        for (size_t k = 0; k < order.size(); ++k) {
            const int i = order[k];
            const detail::RawChar& ch = raw.chars[size_t(i)];
            const Span span = spanOf(ch, first.dir);
            // Joined pieces carry no space of their own where they meet: a gap is one.
            if (joined && k > 0 && span.from - previousEnd > 0.2f * std::max(ch.size, 1.0f))
                appendSpace(order[k - 1]);
            previousEnd = span.to;
            const int replacement = f.replacementOf.empty() ? -1 : f.replacementOf[size_t(i)];
            if (replacement >= 0) {
                // The first of its glyphs reads the whole replacement; the others read nothing.
                if (told[size_t(replacement)])
                    continue;
                told[size_t(replacement)] = true;
                for (char32_t c : replacements.texts[size_t(replacement)].toUcs4()) {
                    if (QChar::isSpace(c)) {
                        appendSpace(i);
                        continue;
                    }
                    appendFolded(f.text, c, options);
                    f.source.resize(size_t(f.text.size()), i);
                }
                continue;
            }
            const char32_t c = char32_t(ch.c);
            if (QChar::isSpace(c)) {
                appendSpace(i);
                continue;
            }
            appendFolded(f.text, c, options);
            f.source.resize(size_t(f.text.size()), i);
        }
        li = end;
    }
    return f;
}

bool isHyphen(QChar c)
{
    return c == QLatin1Char('-') || c == QChar(0x2010) || c == QChar(0x00AD);
}

// The text as readers read a word broken by a hyphen at a line end: the hyphen and the line
// end left out, so "confi-" and "dential" read "confidential". Empty when no line ends so.
Folded dehyphenated(const Folded& f)
{
    Folded out;
    size_t next = 0;
    for (qsizetype k = 0; k < f.text.size(); ++k) {
        while (next < f.breaks.size() && f.breaks[next] < k)
            ++next;
        const bool join = next < f.breaks.size() && f.breaks[next] == k + 1 && k >= 1 &&
                          k + 2 < f.text.size() && isHyphen(f.text[k]) &&
                          f.text[k - 1].isLetter() && f.text[k + 2].isLetter();
        if (join) {
            out.joins.emplace_back(out.text.size(), f.source[size_t(k)]);
            ++k; // the line end goes too
            continue;
        }
        out.text.append(f.text[k]);
        out.source.push_back(f.source[size_t(k)]);
    }
    if (out.joins.empty())
        return {};
    out.replaced = f.replaced;
    out.replacementOf = f.replacementOf;
    return out;
}

// The characters behind folded units [at, at + length), as one selection of runs.
Selection selectionOf(const TextPage& text, const Folded& f, qsizetype at, qsizetype length)
{
    std::vector<int> chars;
    for (qsizetype k = at; k < at + length; ++k) {
        if (f.text[k] != QLatin1Char(' '))
            chars.push_back(f.source[size_t(k)]);
    }
    // A word joined over a line end takes its hyphen along.
    for (const auto& [unit, hyphen] : f.joins) {
        if (unit > at && unit < at + length)
            chars.push_back(hyphen);
    }
    // Text read as a replacement takes every glyph it stands for.
    if (!f.replacementOf.empty()) {
        const size_t direct = chars.size();
        for (size_t k = 0; k < direct; ++k) {
            const int replacement = f.replacementOf[size_t(chars[k])];
            if (replacement >= 0) {
                const std::vector<int>& glyphs = f.replaced[size_t(replacement)];
                chars.insert(chars.end(), glyphs.begin(), glyphs.end());
            }
        }
    }
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    Selection out;
    for (size_t k = 0; k < chars.size();) {
        size_t run = k + 1;
        while (run < chars.size() && chars[run] == chars[run - 1] + 1)
            ++run;
        out.add(Selection::fromRange(text, chars[k], chars[run - 1] + 1));
        k = run;
    }
    return out;
}

// What search read of a page: its content's text, the text its annotations' and form fields'
// appearances show (readers extract that too), and the reading of both that its matches are
// made from, made once it is needed.
struct PageText {
    Page page;
    detail::RawText raw; // the content's characters first, then the appearances'
    size_t contentChars = 0;
    detail::RawText marks; // the appearances' alone, numbered from 0
    TextPage text;
    // Held from the reading until the page's matches are made (see extractText).
    std::unique_lock<detail::DocumentMutex> lock;

    explicit PageText(const Page& p) : page(p)
    {
        lock = detail::extractText(page, raw, detail::TextLayers::ContentsThenMarks, &contentChars);
        if (contentChars == raw.chars.size())
            return;
        marks.chars.assign(raw.chars.begin() + qsizetype(contentChars), raw.chars.end());
        const auto firstMark = std::find_if(raw.lines.begin(), raw.lines.end(), [&](const auto& l) {
            return size_t(l.first) >= contentChars;
        });
        for (auto it = firstMark; it != raw.lines.end(); ++it)
            marks.lines.push_back({it->dir, it->first - int(contentChars), it->count});
        raw.lines.erase(firstMark, raw.lines.end());
        raw.chars.resize(contentChars);
        // The whole reading, for the matches' selections and the appearances' rectangles.
        whole = raw;
        whole.chars.insert(whole.chars.end(), marks.chars.begin(), marks.chars.end());
        for (const detail::RawLine& line : marks.lines)
            whole.lines.push_back({line.dir, line.first + int(contentChars), line.count});
    }

    // The content's characters alone.
    const detail::RawText& content() const { return raw; }

    const TextPage& reading()
    {
        if (text.isNull()) {
            // Without appearances it is the content's own reading, which others share, as long
            // as the document is held as it was read.
            text = marks.chars.empty() && lock.owns_lock() ? detail::textPageFrom(page, raw)
                   : marks.chars.empty()                   ? detail::textPageOf(page, raw)
                                                           : detail::textPageOf(page, whole);
        }
        return text;
    }

private:
    detail::RawText whole;
};

// The appearances' folded text, its characters numbered as in the whole reading.
Folded foldMarks(const PageText& page, const SearchOptions& options)
{
    Folded f = foldPage(page.marks, options);
    for (int& source : f.source)
        source += int(page.contentChars);
    return f;
}

QList<Selection> matchesOn(PageText& page, const Folded& f, const QString& needle)
{
    QList<Selection> out;
    for (qsizetype at = f.text.indexOf(needle); at >= 0;
         at = f.text.indexOf(needle, at + needle.size()))
        out.append(selectionOf(page.reading(), f, at, needle.size()));
    // Words broken by a hyphen at a line end are found as readers read them, whole. Only
    // matches that run over such a join are new; a match that overlaps one found already (in
    // the text as drawn) is left out, as matches never overlap.
    const Folded joined = dehyphenated(f);
    if (joined.joins.empty())
        return out;
    const auto firstChar = [](const Selection& s) {
        return s.ranges().isEmpty() ? -1 : s.ranges().first().from;
    };
    const auto lastChar = [](const Selection& s) {
        return s.ranges().isEmpty() ? -1 : s.ranges().last().to;
    };
    bool added = false;
    for (qsizetype at = joined.text.indexOf(needle); at >= 0;
         at = joined.text.indexOf(needle, at + needle.size())) {
        const bool overJoin =
            std::any_of(joined.joins.begin(), joined.joins.end(), [&](const auto& j) {
                return j.first > at && j.first < at + needle.size();
            });
        if (!overJoin)
            continue;
        const Selection match = selectionOf(page.reading(), joined, at, needle.size());
        const bool overlaps = std::any_of(out.begin(), out.end(), [&](const Selection& s) {
            return firstChar(s) < lastChar(match) && firstChar(match) < lastChar(s);
        });
        if (!overlaps) {
            out.append(match);
            added = true;
        }
    }
    if (added) {
        std::stable_sort(out.begin(), out.end(), [&](const Selection& a, const Selection& b) {
            return firstChar(a) < firstChar(b);
        });
    }
    return out;
}

// The end of the page before, for matches that run over a page break (its content's: the
// appearances' text is read after it).
struct PageTail {
    std::shared_ptr<PageText> page;
    QString text; // its folded text's last units, at most the needle's length less one
    std::vector<int> source;
    int charCount = 0;
};

PageTail tailOf(const std::shared_ptr<PageText>& page, const Folded& f, qsizetype keep)
{
    PageTail tail;
    tail.page = page;
    tail.charCount = int(page->contentChars);
    keep = std::min(keep, f.text.size());
    tail.text = f.text.right(keep);
    tail.source.assign(f.source.end() - keep, f.source.end());
    return tail;
}

// Matches that begin on the page before and end on this one; the page break counts as white
// space. Each gives one selection with a run on both pages.
QList<Selection> matchesAcross(const PageTail& tail, PageText& page, const Folded& f,
                               const QString& needle)
{
    QList<Selection> out;
    if (tail.text.isEmpty() || f.text.isEmpty())
        return out;
    const bool gap = !tail.text.endsWith(QLatin1Char(' ')) && !f.text.startsWith(QLatin1Char(' '));
    const qsizetype headStart = tail.text.size() + (gap ? 1 : 0);
    const QString joint = tail.text + (gap ? QStringLiteral(" ") : QString()) +
                          f.text.left(std::min(needle.size() - 1, f.text.size()));
    for (qsizetype at = joint.indexOf(needle); at >= 0 && at < tail.text.size();
         at = joint.indexOf(needle, at + needle.size())) {
        const qsizetype end = at + needle.size();
        if (end <= headStart)
            continue; // wholly on the page before: found there
        const int from = tail.source[size_t(at)] + (joint[at] == QLatin1Char(' ') ? 1 : 0);
        const int to = f.source[size_t(end - 1 - headStart)] + 1;
        Selection match = Selection::fromRange(tail.page->reading(), from, tail.charCount);
        match.add(Selection::fromRange(page.reading(), 0, to));
        out.append(match);
    }
    return out;
}

} // namespace

QString foldForSearch(const QString& text, const SearchOptions& options)
{
    QString out;
    bool space = true; // drops leading white space
    for (char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c)) {
            if (!space)
                out.append(QLatin1Char(' '));
            space = true;
            continue;
        }
        space = false;
        appendFolded(out, c, options);
    }
    if (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

namespace {

// How far the caller grows each mark (points), and a little more: what a mark must stay clear
// of must stay clear once it is grown.
constexpr double kMarkGrowth = 1.05;

// `box` cut back, one side at a time, until no centre in `others` lies in it grown, keeping
// `own` inside and as much of the box as it can. An upright box around a glyph set at a slant
// reaches over its neighbours, and a narrow neighbour's centre would fall in it: redaction would
// take that glyph too. Once a neighbour's centre is cut off, the box holds no more than half of
// its glyph either (a line through the outside of the box leaves the centre on the other side).
QRectF clearOf(QRectF box, QPointF own, const std::vector<QPointF>& others)
{
    for (const QPointF& p : others) {
        if (!box.adjusted(-kMarkGrowth, -kMarkGrowth, kMarkGrowth, kMarkGrowth).contains(p))
            continue;
        QRectF best;
        const auto consider = [&](QRectF cut) {
            if (cut.contains(own) && cut.width() * cut.height() > best.width() * best.height())
                best = cut;
        };
        if (p.x() - own.x() > kMarkGrowth)
            consider(QRectF(QPointF(box.left(), box.top()), QPointF(p.x() - kMarkGrowth, box.bottom())));
        if (own.x() - p.x() > kMarkGrowth)
            consider(QRectF(QPointF(p.x() + kMarkGrowth, box.top()), QPointF(box.right(), box.bottom())));
        if (p.y() - own.y() > kMarkGrowth)
            consider(QRectF(QPointF(box.left(), box.top()), QPointF(box.right(), p.y() - kMarkGrowth)));
        if (own.y() - p.y() > kMarkGrowth)
            consider(QRectF(QPointF(box.left(), p.y() + kMarkGrowth), QPointF(box.right(), box.bottom())));
        if (!best.isEmpty())
            box = best;
    }
    return box;
}

} // namespace

QList<QRectF> redactionRects(const Selection& match, const Page& page)
{
    QList<QRectF> out;
    if (page.isNull())
        return out;
    detail::RawText raw;
    const auto lock = detail::extractText(page, raw, detail::TextLayers::ContentsThenMarks);
    const QTransform toUser = page.userToDevice().inverted();
    std::vector<bool> matched(raw.chars.size(), false);
    for (const SelectionRange& range : match.ranges()) {
        if (range.page != page)
            continue;
        for (int i = std::max(range.from, 0); i < std::min<int>(range.to, int(raw.chars.size())); ++i)
            matched[size_t(i)] = true;
    }
    // The centres (as redaction judges glyphs) of the characters the match leaves, read once a
    // slanted line needs them.
    std::vector<QPointF> others;
    bool othersRead = false;
    const auto centre = [&](const detail::RawChar& ch) {
        const fz_point c = detail::glyphCentre(ch);
        return toUser.map(QPointF(c.x, c.y));
    };
    for (const SelectionRange& range : match.ranges()) {
        if (range.page != page)
            continue;
        for (const detail::RawLine& line : raw.lines) {
            const int from = std::max(range.from, line.first);
            const int to = std::min(range.to, line.first + line.count);
            // A line at a slant gets a box per glyph (not one per line): one upright box around
            // the whole match would also cover the neighbouring words' glyphs above and below
            // its ends.
            const bool slanted = std::fabs(line.dir.x) > 0.01f && std::fabs(line.dir.y) > 0.01f;
            if (slanted && from < to && !othersRead) {
                for (size_t i = 0; i < raw.chars.size(); ++i) {
                    if (!matched[i] && !QChar::isSpace(char32_t(raw.chars[i].c)))
                        others.push_back(centre(raw.chars[i]));
                }
                othersRead = true;
            }
            QRectF box;
            for (int i = from; i < to; ++i) {
                const detail::RawChar& ch = raw.chars[size_t(i)];
                if (QChar::isSpace(char32_t(ch.c)))
                    continue;
                // Device space runs y down: "up" is the writing direction turned left, unless
                // the quad shows the glyph condensed or slanted.
                const fz_point square{line.dir.y * ch.size, -line.dir.x * ch.size};
                const fz_point up = detail::glyphEmUp(ch).value_or(square);
                const float top = glyphAscender(ch.ascender);
                const float bottom = glyphDescender(ch.descender);
                const fz_quad& q = ch.quad;
                QPolygonF points;
                // The quad as the search shows it, unless the font box it comes from is far
                // taller than glyphs are: that would reach over the lines above and below.
                const fz_point across{line.dir.y, -line.dir.x};
                float low = 1e30f, high = -1e30f;
                for (const fz_point& p : {q.ul, q.ur, q.ll, q.lr}) {
                    const float a = p.x * across.x + p.y * across.y;
                    low = std::min(low, a);
                    high = std::max(high, a);
                }
                const float em = std::fabs(up.x * across.x + up.y * across.y);
                if (high - low <= 1.6f * em) {
                    for (const fz_point& p : {q.ul, q.ur, q.ll, q.lr})
                        points << toUser.map(QPointF(p.x, p.y));
                }
                // The glyph's ends on the baseline, by the ascent and descent redaction measures
                // glyphs with.
                for (const fz_point& p : {q.ll, q.lr}) {
                    fz_point base;
                    if (detail::glyphEmUp(ch)) {
                        base = fz_point{p.x - up.x * ch.descender, p.y - up.y * ch.descender};
                    } else {
                        const float along = (p.x - ch.origin.x) * line.dir.x +
                                            (p.y - ch.origin.y) * line.dir.y;
                        base = fz_point{ch.origin.x + line.dir.x * along,
                                        ch.origin.y + line.dir.y * along};
                    }
                    points << toUser.map(QPointF(base.x + up.x * top, base.y + up.y * top));
                    points << toUser.map(QPointF(base.x + up.x * bottom, base.y + up.y * bottom));
                }
                if (slanted)
                    out.append(clearOf(points.boundingRect(), centre(ch), others));
                else
                    box = box.united(points.boundingRect());
            }
            if (!box.isEmpty())
                out.append(box);
        }
    }
    return out;
}

QList<Selection> findInPage(const Page& page, const QString& query, const SearchOptions& options)
{
    const QString needle = foldForSearch(query, options);
    if (page.isNull() || needle.isEmpty())
        return {};
    PageText text(page);
    QList<Selection> out =
        matchesOn(text, foldPage(text.content(), options, readReplacements(page, text.content())),
                  needle);
    if (options.appearances && !text.marks.chars.empty())
        out += matchesOn(text, foldMarks(text, options), needle);
    return out;
}

SearchResult findInDocument(const Document& document, const QString& query,
                            const SearchOptions& options, const SearchProgress& progress,
                            const SearchFound& found)
{
    SearchResult result;
    const QString needle = foldForSearch(query, options);
    if (document.isNull() || needle.isEmpty())
        return result;
    const int count = document.pageCount();
    PageTail tail;
    for (int i = 0; i < count; ++i) {
        const qsizetype before = result.matches.size();
        {
            // The lock is taken page by page, so that other threads get the document between,
            // and not while the page is read from the side reading.
            Page page;
            {
                detail::Lock lock(document.data()->mutex);
                if (i >= document.pageCount())
                    break;
                page = document.page(i);
            }
            auto text = std::make_shared<PageText>(page);
            const Folded folded =
                foldPage(text->content(), options, readReplacements(page, text->content()));
            result.matches += matchesAcross(tail, *text, folded, needle);
            result.matches += matchesOn(*text, folded, needle);
            if (options.appearances && !text->marks.chars.empty())
                result.matches += matchesOn(*text, foldMarks(*text, options), needle);
            tail = tailOf(text, folded, needle.size() - 1);
            text->lock.unlock();
        }
        document.data()->mutex.stepAside();
        if (found && result.matches.size() > before)
            found(result.matches.mid(before));
        if (progress && !progress(i + 1, count)) {
            result.cancelled = true;
            break;
        }
    }
    return result;
}

} // namespace parvel::pdf
