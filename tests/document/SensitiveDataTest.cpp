#include "document/SensitiveData.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QStringList found(const QString& kind, const QString& text)
{
    QStringList out;
    for (const auto& [start, length] : sensitiveMatches(kind, text))
        out << text.mid(start, length);
    return out;
}

// Each kind finds what it names and its checks drop look-alikes: a card number must pass its
// check digit, an IBAN its checksum, a phone number needs enough digits.
TEST(SensitiveData, KindsFindTheirOwnAndDropLookAlikes)
{
    const struct {
        const char* kind;
        const char* text;
        QStringList expected;
    } cases[] = {
        {"email", "Mail Ann.Lee@Example.co.uk or bob@x", {"Ann.Lee@Example.co.uk"}},
        {"phone", "Call +44 20 7946 0958 or 12-34", {"+44 20 7946 0958"}},
        {"card", "Card 4111 1111 1111 1111, not 4111 1111 1111 1112", {"4111 1111 1111 1111"}},
        {"card",
         "IBAN GB82 WEST 1234 5698 7654 32 or GB00 WEST 1234 5698 7654 32",
         {"GB82 WEST 1234 5698 7654 32"}},
        {"id", "SSN 123-45-6789", {"123-45-6789"}},
        {"nothing", "a@b.cd", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(found(QString::fromLatin1(c.kind), QString::fromLatin1(c.text)), c.expected);
    }
    QStringList ids;
    for (const SensitiveKind& kind : sensitiveKinds())
        ids << kind.id;
    EXPECT_EQ(ids, QStringList({"email", "phone", "card", "id"}));
}

} // namespace
