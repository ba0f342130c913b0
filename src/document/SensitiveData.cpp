/*
 * Finds personal data in a text with one table of regular expressions, a pattern for each kind.
 * sensitiveMatches looks the kind up and hands back what its pattern finds, except for phone
 * numbers: there the card and ID patterns run over the same text too, and isLikelyPhoneNumber
 * drops a candidate whose count of numbers is out of range, that holds a date or an amount, or
 * that overlaps one of their matches.
 */
#include "document/SensitiveData.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace parvel {

namespace {

// Free functions have no class to give a translation context, so it is named here. The table keeps
// the labels of its first use: a translator installed later does not change them.
QString tr(const char* text)
{
    return QCoreApplication::translate("SensitiveData", text);
}

// How many user-perceived characters of the text are numbers in the Unicode sense: digits of
// any script count, and so does any other character with a numeric value.
int numberCount(const QString& text)
{
    int count = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype at = 0;
    while (at < text.size()) {
        // A character is judged by its first code point, so a surrogate pair is put together
        // before ICU is asked about it.
        const QChar unit = text.at(at);
        const char32_t first = unit.isHighSurrogate() && at + 1 < text.size()
                                   ? QChar::surrogateToUcs4(unit, text.at(at + 1))
                                   : unit.unicode();
        if (u_getIntPropertyValue(UChar32(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            ++count;
        // With no boundary ahead the answer is -1; stopping there keeps `at` from moving back and
        // the loop from running for ever.
        const qsizetype next = graphemes.toNextBoundary();
        if (next <= at)
            break;
        at = next;
    }
    return count;
}

QList<TextRange> matchesOf(const QString& pattern, const QString& text)
{
    const std::optional<RegularExpression> re = RegularExpression::compile(pattern, true);
    return re ? re->matches(text) : QList<TextRange>();
}

} // namespace

const QString dateOrAmountPattern =
    QStringLiteral(R"(\d{4}[-./]\d{1,2}[-./]\d{1,2}|\b\d{1,2}[-./]\d{1,2}[-./](?:19|20)\d{2}\b)"
                   R"(|^\d{1,2}[-./]\d{1,2}[-./]\d{2}$|\d[.,]\d{2}\s+\d)");

// Back-references make the groups of a card number share one separator. `(?-i:` turns case back on
// for the prefixed ID numbers: "DE 12345678" matches, "de 12345678" in running text does not.
const QList<SensitiveKind>& sensitiveKinds()
{
    // The patterns are kept whole, character for character: the redaction marking knows a kind
    // by comparing the pattern it is given with these.
    static const QList<SensitiveKind> kinds{
        {QStringLiteral("email"), tr("Emails"),
         QStringLiteral(R"([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})")},
        {QStringLiteral("phone"), tr("Phone numbers"),
         QStringLiteral(
             R"((?<![\w.-])(?:\+\d{1,3}[ .-]?|0)?\(?\d{1,4}\)?(?:[ .-]\(?\d{2,4}\)?){1,4})"
             R"((?:[ .-]\d{2,4})(?![\w-]|[.,]\d))"
             R"(|(?<![\w.-])\+\d{1,3}[ .-]\d{1,4}[ .-]\d{5,8}(?![\w-]|[.,]\d))"
             R"(|(?<![\w.-])(?:\+\d{9,14}|0\d{9})(?![\w-]|[.,]\d))")},
        {QStringLiteral("card"), tr("Card and bank numbers"),
         QStringLiteral(
             R"(\b\d{13,19}\b|\b\d{4}([ -])\d{4}\1\d{4}\1\d{1,7}\b|\b\d{4}([ -])\d{6}\2\d{4,5}\b)"
             R"(|\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){3,7}(?: ?[A-Z0-9]{1,3})?\b)")},
        {QStringLiteral("id"), tr("ID and tax numbers"),
         QStringLiteral(
             R"((?<=SIREN[\s:]{1,3})\d{3}\s?\d{3}\s?\d{3}(?:\s?\d{5})?\b)"
             R"(|(?<=SIRET[\s:]{1,3})\d{3}\s?\d{3}\s?\d{3}\s?\d{5}\b)"
             R"(|\b\d{3}[- ]\d{3}[- ]\d{3}\b(?![- ]\d)|\b\d{3}-\d{2}-\d{4}\b|(?-i:\b(?:AT|BE|BG|CY)"
             R"(|CZ|DE|DK|EE|EL|ES|FI|FR|HR|HU|IE|IT|LT|LU|LV|MT|NL|PL|PT|RO|SE|SI|SK|GB)"
             R"(|CHE)[- ]?\d[0-9A-Z]{7,11}\b|\bGB ?\d{3} ?\d{4} ?\d{2}(?: ?\d{3})?\b)"
             R"(|\b\d{9}\s?(?:RT|RP|RC|RR)\s?\d{4}\b|\b[ABCDEFGHJNPQRSUVW]\d{7}[0-9A-J]\b)"
             R"(|\b\d{8}[A-HJ-NP-TV-Z]\b))")},
    };
    return kinds;
}

std::optional<QString> sensitivePattern(const QString& id)
{
    for (const SensitiveKind& kind : sensitiveKinds())
        if (kind.id == id)
            return kind.pattern;
    return std::nullopt;
}

QList<TextRange> sensitiveMatches(const QString& kind, const QString& text)
{
    const std::optional<QString> pattern = sensitivePattern(kind);
    if (!pattern)
        return {};
    QList<TextRange> found = matchesOf(*pattern, text);
    if (kind != QLatin1String("phone"))
        return found;

    // A phone pattern loose enough for the world's layouts also takes card numbers, ID numbers,
    // dates and amounts: what those find in the same text is not a phone number.
    QList<TextRange> excluded;
    // Both patterns run over the whole text, so a longer number that a candidate only cuts into
    // still rules it out. "123-45-6789" has nine numbers and passes the count; its id match is
    // what removes it.
    for (const SensitiveKind& other : sensitiveKinds())
        if (other.id == QLatin1String("card") || other.id == QLatin1String("id"))
            excluded += matchesOf(other.pattern, text);
    const std::optional<RegularExpression> dateOrAmount =
        RegularExpression::compile(dateOrAmountPattern, false);
    QList<TextRange> phones;
    for (const TextRange& range : std::as_const(found))
        if (isLikelyPhoneNumber(range, text, dateOrAmount ? &*dateOrAmount : nullptr, excluded))
            phones.append(range);
    return phones;
}

bool isLikelyPhoneNumber(const TextRange& range, const QString& text,
                         const RegularExpression* dateOrAmount, const QList<TextRange>& excluded)
{
    // A range outside the text gives an empty candidate, whose count of 0 fails the next test.
    const bool inside = range.location >= 0 && range.length >= 0 && range.end() <= text.size();
    const QString candidate = inside ? text.mid(range.location, range.length) : QString();
    const int numbers = numberCount(candidate);
    if (numbers < 9 || numbers > 13)
        return false;
    // Searched in the candidate alone, so `^` and `$` in the pattern mean its ends. "2024-03-05
    // 1200" has 12 numbers but is dropped for its date.
    if (dateOrAmount && dateOrAmount->foundIn(candidate))
        return false;
    for (const TextRange& other : excluded)
        if (overlaps(range, other))
            return false;
    return true;
}

} // namespace parvel
