/*
 * Finds personal details in plain text: a kind's id selects one regular expression, its matches
 * are collected in text order, and the loose patterns for cards and phones are narrowed by looking
 * at the digits afterwards. The ids in the public list and in the pattern lookup are the same
 * strings, so a new kind has to be added in both places. The patterns and the list are built on
 * first use and shared by later calls.
 */
#include "mcp/SensitiveData.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace parvel {

namespace {

// Card numbers pass the Luhn check; anything else of that length is more likely a reference.
bool luhn(const QString& match)
{
    int sum = 0;
    bool twice = false;
    int digits = 0;
    // Goes from the last digit backwards, doubling every second one; a doubled value above 9 loses
    // 9, so 8 becomes 16 and then 7. Spaces and hyphens are skipped before the alternation, so
    // grouping doesn't change the sum.
    for (auto it = match.crbegin(); it != match.crend(); ++it) {
        if (!it->isDigit())
            continue;
        int d = it->digitValue();
        if (twice && (d *= 2) > 9)
            d -= 9;
        sum += d;
        twice = !twice;
        ++digits;
    }
    return digits >= 13 && sum % 10 == 0;
}

const QRegularExpression& pattern(const QString& kind)
{
    static const auto options = QRegularExpression::CaseInsensitiveOption;
    static const QRegularExpression email(QStringLiteral("[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}"),
                                          options);
    static const QRegularExpression phone(
        QStringLiteral("(?<![\\w+])\\+?\\(?\\d{1,4}\\)?(?:[ .-]?\\(?\\d{2,4}\\)?){2,5}(?!\\w)"),
        options);
    // Two shapes share this kind: 13 to 19 digits, or two letters and two digits followed by
    // groups of four. Only the first starts with a digit, which is how sensitiveMatches knows
    // where the Luhn check applies.
    static const QRegularExpression card(
        QStringLiteral("(?<!\\w)(?:\\d[ -]?){12,18}\\d(?!\\w)|(?<!\\w)[A-Z]{2}\\d{2}(?: "
                       "?[A-Z0-9]{4}){3,7}(?: ?[A-Z0-9]{1,3})?(?!\\w)"),
        options);
    static const QRegularExpression id(
        QStringLiteral("(?<!\\w)(?:\\d{3}-\\d{2}-\\d{4}|\\d{3} ?\\d{3} ?\\d{3}(?: "
                       "?\\d{5})?|[A-Z]{2}\\d{11})(?!\\w)"),
        options);
    // An empty pattern marks an unknown kind; sensitiveMatches must return before using it, as it
    // would match with zero length at every position.
    static const QRegularExpression none;
    if (kind == u"email")
        return email;
    if (kind == u"phone")
        return phone;
    if (kind == u"card")
        return card;
    if (kind == u"id")
        return id;
    return none;
}

} // namespace

const QList<SensitiveKind>& sensitiveKinds()
{
    // The labels are translated once, on the first call, so a translator installed later doesn't
    // change them.
    static const QList<SensitiveKind> kinds = {
        {QStringLiteral("email"), QCoreApplication::translate("SensitiveData", "Emails")},
        {QStringLiteral("phone"), QCoreApplication::translate("SensitiveData", "Phone numbers")},
        {QStringLiteral("card"),
         QCoreApplication::translate("SensitiveData", "Card and bank numbers")},
        {QStringLiteral("id"), QCoreApplication::translate("SensitiveData", "ID and tax numbers")},
    };
    return kinds;
}

QList<std::pair<int, int>> sensitiveMatches(const QString& kind, const QString& text)
{
    QList<std::pair<int, int>> ranges;
    const QRegularExpression& re = pattern(kind);
    if (re.pattern().isEmpty() || !re.isValid())
        return ranges;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString found = m.captured();
        if (kind == u"card" && found.front().isDigit() && !luhn(found))
            continue;
        // The pattern limits groups, not the total: "12 34 56" fits it but has only 6 digits and
        // is dropped here.
        if (kind == u"phone") {
            int digits = 0;
            for (const QChar c : found)
                digits += c.isDigit();
            if (digits < 8 || digits > 15)
                continue;
        }
        ranges.append({int(m.capturedStart()), int(m.capturedLength())});
    }
    return ranges;
}

} // namespace parvel
