#include "pdf/Search.h"

#include "pdf/TextPageInternal.h"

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

// The folded text of a page with, for each folded UTF-16 unit, the character it came from.
struct Folded {
    QString text;
    std::vector<int> source;
};

Folded foldPage(const detail::RawText& raw, const SearchOptions& options)
{
    Folded f;
    f.text.reserve(qsizetype(raw.chars.size() + raw.lines.size()));
    f.source.reserve(raw.chars.size() + raw.lines.size());
    const auto appendSpace = [&](int from) {
        if (!f.text.isEmpty() && f.text.back() != QLatin1Char(' ')) {
            f.text.append(QLatin1Char(' '));
            f.source.push_back(from);
        }
    };
    for (const detail::RawLine& line : raw.lines) {
        appendSpace(line.first - 1); // the line end
        for (int i = line.first; i < line.first + line.count; ++i) {
            const char32_t c = char32_t(raw.chars[size_t(i)].c);
            if (QChar::isSpace(c)) {
                appendSpace(i);
                continue;
            }
            const qsizetype before = f.text.size();
            appendFolded(f.text, c, options);
            f.source.resize(size_t(f.text.size()), i);
            (void)before;
        }
    }
    return f;
}

QList<Selection> matchesOn(const Page& page, const detail::RawText& raw, const QString& needle,
                           const SearchOptions& options)
{
    QList<Selection> out;
    if (needle.isEmpty() || raw.chars.empty())
        return out;
    const Folded f = foldPage(raw, options);
    TextPage text;
    for (qsizetype at = f.text.indexOf(needle); at >= 0; at = f.text.indexOf(needle, at + needle.size())) {
        if (text.isNull())
            text = detail::textPageFrom(page, raw);
        const int from = f.source[size_t(at)] + (f.text[at] == QLatin1Char(' ') ? 1 : 0);
        const int to = f.source[size_t(at + needle.size() - 1)] + 1;
        out.append(Selection::fromRange(page, from, to));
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

QList<Selection> findInPage(const Page& page, const QString& query, const SearchOptions& options)
{
    const QString needle = foldForSearch(query, options);
    if (page.isNull() || needle.isEmpty())
        return {};
    detail::Lock lock(page.ref()->doc->mutex);
    detail::RawText raw;
    detail::extractText(page, raw);
    return matchesOn(page, raw, needle, options);
}

SearchResult findInDocument(const Document& document, const QString& query,
                            const SearchOptions& options, const SearchProgress& progress)
{
    SearchResult result;
    const QString needle = foldForSearch(query, options);
    if (document.isNull() || needle.isEmpty())
        return result;
    const int count = document.pageCount();
    for (int i = 0; i < count; ++i) {
        {
            // The lock is taken page by page, so that other threads get the document between.
            detail::Lock lock(document.data()->mutex);
            if (i >= document.pageCount())
                break;
            const Page page = document.page(i);
            detail::RawText raw;
            detail::extractText(page, raw);
            result.matches += matchesOn(page, raw, needle, options);
        }
        if (progress && !progress(i + 1, count)) {
            result.cancelled = true;
            break;
        }
    }
    return result;
}

} // namespace parvel::pdf
