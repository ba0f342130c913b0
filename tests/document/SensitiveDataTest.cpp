#include "document/SensitiveData.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QStringList found(const QString& kind, const QString& text)
{
    QStringList out;
    for (const TextRange& range : sensitiveMatches(kind, text))
        out << text.mid(range.location, range.length);
    return out;
}

// What each kind finds in a line of text, and what its rules leave out.
TEST(SensitiveData, EachKindFindsWhatItNamesAndNothingElse)
{
    const struct {
        const char* kind;
        const char* text;
        QStringList expected;
    } cases[] = {
        // The character classes are upper case; the search ignores case.
        {"email",
         "Write to JOHN.DOE@EXAMPLE.COM or john.doe@example.com.",
         {"JOHN.DOE@EXAMPLE.COM", "john.doe@example.com"}},
        // VAT numbers are case-sensitive inside an otherwise case-blind pattern.
        {"id", "VAT FR12345678901", {"FR12345678901"}},
        {"id", "vat fr12345678901", {}},
        // Nine digits alone are no ID, but they are after the word SIREN in any case.
        {"id", "Company 123456789 registered", {}},
        {"id", "siren: 123456789", {"123456789"}},
        {"id", "SSN 123-45-6789", {"123-45-6789"}},
        // Phone numbers: 9 to 13 numbers, in whatever layout.
        {"phone", "Call +33 1 23 45 67 today", {"+33 1 23 45 67"}},
        {"phone", "Call +49 301 2345 6789 today", {"+49 301 2345 6789"}},
        {"phone", "Call +49 30 12 34 today", {}},       // 8 numbers
        {"phone", "Call +49 3012 2345 6789 today", {}}, // 14 numbers
        {"phone", "06 12 34 56 78 or 0612345678", {"06 12 34 56 78", "0612345678"}},
        {"phone", "Office (555) 123-4567", {"(555) 123-4567"}},
        // Digits of other scripts count as numbers too.
        {"phone",
         "Call +\u0669\u0666\u0666 \u0665\u0660 \u0661\u0662\u0663 \u0664\u0665\u0666\u0667",
         {"+\u0669\u0666\u0666 \u0665\u0660 \u0661\u0662\u0663 \u0664\u0665\u0666\u0667"}},
        // Dates and amounts that the phone pattern takes are left out.
        {"phone", "Le 12.03.2024 12 34", {}},
        {"phone", "On 2024-03-12 1234", {}},
        {"phone", "Total 1234.56 78 90", {}},
        // What the card and ID kinds find is not a phone number.
        {"phone", "SSN 123-45-6789", {}},
        {"phone", "Card 4111 1111 1111 1", {}},
        {"card", "Card 4111 1111 1111 1", {"4111 1111 1111 1"}},
        {"card", "IBAN GB82 WEST 1234 5698 7654 32", {"GB82 WEST 1234 5698 7654 32"}},
        // An unknown kind, and an empty text, give nothing.
        {"nonsense", "john@example.com", {}},
        {"email", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.text);
        EXPECT_EQ(found(QString::fromLatin1(c.kind), QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(SensitiveData, RangesCountUtf16Units)
{
    // The emoji before the address is two units long.
    const QString text = QString::fromUtf8("\xF0\x9F\x98\x80 mail a.b@example.org");
    const QList<TextRange> ranges = sensitiveMatches(QStringLiteral("email"), text);
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges.first(), (TextRange{8, 15}));
}

TEST(SensitiveData, TheTableListsTheKindsInOrderAndGivesTheirPatterns)
{
    QStringList ids;
    QStringList labels;
    for (const SensitiveKind& kind : sensitiveKinds()) {
        ids << kind.id;
        labels << kind.label;
        EXPECT_EQ(sensitivePattern(kind.id), kind.pattern);
    }
    EXPECT_EQ(ids, QStringList({"email", "phone", "card", "id"}));
    EXPECT_EQ(labels, QStringList({"Emails", "Phone numbers", "Card and bank numbers",
                                   "ID and tax numbers"}));
    EXPECT_EQ(sensitivePattern(QStringLiteral("Email")), std::nullopt);
}

TEST(SensitiveData, ThePhoneFilterReadsOnlyItsOwnRange)
{
    const QString text = QStringLiteral("Tel 01 23 45 67 89, on 12/03/2024");
    const TextRange phone{4, 14};
    const std::optional<RegularExpression> dates =
        RegularExpression::compile(dateOrAmountPattern, false);
    ASSERT_TRUE(dates);
    EXPECT_TRUE(isLikelyPhoneNumber(phone, text, &*dates, {}));
    // Sharing one unit with an excluded range is enough; touching it is not.
    EXPECT_FALSE(isLikelyPhoneNumber(phone, text, &*dates, {TextRange{17, 5}}));
    EXPECT_TRUE(isLikelyPhoneNumber(phone, text, &*dates, {TextRange{18, 5}}));
    // A range outside the text is an empty candidate.
    EXPECT_FALSE(isLikelyPhoneNumber(TextRange{30, 14}, text, nullptr, {}));
}

} // namespace
