#include "document/RegularExpression.h"

#include <unicode/uregex.h>

namespace parvel {
namespace {

const UChar* units(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

struct Closer {
    void operator()(URegularExpression* re) const { uregex_close(re); }
};
using Matcher = std::unique_ptr<URegularExpression, Closer>;

// A matcher of its own set on `text`, which must outlive it; none when ICU can't make one.
Matcher matcherOn(URegularExpression* compiled, const QString& text)
{
    UErrorCode error = U_ZERO_ERROR;
    Matcher matcher(uregex_clone(compiled, &error));
    if (U_FAILURE(error) || !matcher)
        return {};
    uregex_setText(matcher.get(), units(text), int32_t(text.size()), &error);
    if (U_FAILURE(error))
        return {};
    return matcher;
}

} // namespace

bool overlaps(const TextRange& a, const TextRange& b)
{
    return std::max(a.location, b.location) < std::min(a.end(), b.end());
}

RegularExpression::RegularExpression(std::shared_ptr<URegularExpression> compiled)
    : m_compiled(std::move(compiled))
{
}

std::optional<RegularExpression> RegularExpression::compile(const QString& pattern, bool ignoreCase)
{
    UErrorCode error = U_ZERO_ERROR;
    UParseError where;
    URegularExpression* re = uregex_open(units(pattern), int32_t(pattern.size()),
                                         ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, &where, &error);
    if (U_FAILURE(error) || !re) {
        if (re)
            uregex_close(re);
        return std::nullopt;
    }
    return RegularExpression(std::shared_ptr<URegularExpression>(re, Closer()));
}

QList<TextRange> RegularExpression::matches(const QString& text) const
{
    QList<TextRange> out;
    const Matcher matcher = matcherOn(m_compiled.get(), text);
    if (!matcher)
        return out;
    UErrorCode error = U_ZERO_ERROR;
    while (uregex_findNext(matcher.get(), &error) && U_SUCCESS(error)) {
        const int32_t start = uregex_start(matcher.get(), 0, &error);
        const int32_t end = uregex_end(matcher.get(), 0, &error);
        if (U_FAILURE(error))
            break;
        if (end > start)
            out.append(TextRange{start, end - start});
    }
    return out;
}

bool RegularExpression::foundIn(const QString& text) const
{
    const Matcher matcher = matcherOn(m_compiled.get(), text);
    UErrorCode error = U_ZERO_ERROR;
    return matcher && uregex_find(matcher.get(), 0, &error) && U_SUCCESS(error);
}

QString RegularExpression::escaped(const QString& text)
{
    // Every ASCII character that is neither a letter, a digit nor a space gets a backslash:
    // that makes it literal in ICU, whereas a backslash before a letter or digit has a meaning.
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (c.unicode() < 0x80 && !c.isLetterOrNumber() && c != QLatin1Char(' '))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace parvel
