/*
 * Checks the table of languages that documents are translated into: how a code finds its entry,
 * which target is suggested, how a document's own language is detected, and how entries are named
 * and drawn as flags. Detection runs first with a detector written in the test, which records the
 * passage it is handed and so shows the limits on length and pages, and then with the bundled
 * detector on real sentences. A detected code such as pt-PT comes back as the table's pt.
 */
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "translate/Languages.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

std::optional<QString> idOf(const std::optional<Lang>& lang)
{
    return lang ? std::optional(lang->id) : std::nullopt;
}

TEST(Languages, FindTakesTheFirstEntryThatMatches)
{
    // Matching works both ways: a longer code finds a shorter entry (pt-BR gives pt) and a shorter
    // code finds a longer one (zh gives zh-Hans). Two different scripts don't match, and letter
    // case counts. The empty code gives the table's first entry, English.
    const struct {
        const char* code;
        const char* id; // nullptr: none
    } cases[] = {{"en", "en"},       {"pt-BR", "pt"},       {"zh", "zh-Hans"}, {"zh-Hans", "zh-Hans"},
                 {"zh-Hant", nullptr}, {"uk", "uk"},        {"nb", nullptr},   {"EN", nullptr},
                 {"en-GB", "en"},    {"", "en"}};
    for (const auto& c : cases) {
        const std::optional<QString> want = c.id ? std::optional(QString::fromLatin1(c.id)) : std::nullopt;
        EXPECT_EQ(idOf(Lang::find(QString::fromLatin1(c.code))), want) << c.code;
    }
    EXPECT_EQ(Lang::find(QStringLiteral("uk"))->flag, "ua");
    EXPECT_EQ(Lang::all().size(), 17);
    EXPECT_EQ(Lang::all().front(), Lang::english());
}

TEST(Languages, SuggestionFollowsTheFirstPreferredLanguageOnly)
{
    // English is the fallback when the first preference is not in the table or is the document's
    // own language, and French takes over when the document is English. zh-Hant-TW still gives
    // zh-Hans here, although zh-Hant finds nothing in the lookup above.
    const struct {
        QStringList preferred;
        std::optional<QString> pdf;
        const char* want;
    } cases[] = {
        {{"de-DE", "en-US"}, QStringLiteral("en"), "de"},
        {{"en-US"}, QStringLiteral("en"), "fr"},
        {{"fr-CA"}, QStringLiteral("fr"), "en"},
        {{"nb-NO", "de-DE"}, std::nullopt, "en"},
        {{"zh-Hant-TW"}, std::nullopt, "zh-Hans"},
        {{"pt-BR"}, std::nullopt, "pt"},
        {{}, std::nullopt, "en"},
        {{}, QStringLiteral("en"), "fr"},
        {{"C"}, QStringLiteral("de"), "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(suggestedTargetLanguage(c.pdf, c.preferred).id, c.want) << c.preferred.join(u',').toStdString();
}

TEST(Languages, DetectionNeedsFortyOneCharactersOfTheFirstFourPages)
{
    int asked = 0;
    QString seen;
    const PassageDetector detector = [&](const QString& passage) -> std::optional<QString> {
        ++asked;
        seen = passage;
        return QStringLiteral("pt-PT");
    };
    // Graphemes, not code units: "é" written as e and a combining accent is one character.
    const QString forty = QString(39, u'a') + QStringLiteral("e\u0301");
    // 39 letters and one accented e are 40 characters in 41 code units, so a count of code units
    // would have let this text through to the detector. One more letter makes 41 characters, and
    // it is asked.
    EXPECT_FALSE(detectLanguageOfText(forty, detector));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(idOf(detectLanguageOfText(forty + u'b', detector)), "pt");
    EXPECT_EQ(asked, 1);

    // At most 4,000 characters reach the detector.
    detectLanguageOfText(QString(5000, u'x'), detector);
    EXPECT_EQ(seen.size(), 4000);

    // Two pages of 30 characters: 61 with the space between them.
    fixtures::PdfBuilder two;
    for (int i = 0; i < 2; ++i) {
        fixtures::PageSpec page;
        page.texts.push_back({72, 700, std::string(30, char('a' + i)), 12, fixtures::Font::Helvetica});
        two.addPage(page);
    }
    asked = 0;
    EXPECT_TRUE(detectLanguage(pdf::Document::openData(two.build()), detector));
    // Neither page's 30 characters would be enough alone, so the pages must be joined, in page
    // order, before the length is tested.
    EXPECT_EQ(seen, QString(30, u'a') + u' ' + QString(30, u'b'));

    // Text only on page 5 of ten is never read.
    fixtures::PdfBuilder ten;
    for (int i = 0; i < 10; ++i) {
        fixtures::PageSpec page;
        if (i == 4)
            page.texts.push_back({72, 700, std::string(80, 'z'), 12, fixtures::Font::Helvetica});
        ten.addPage(page);
    }
    asked = 0;
    EXPECT_FALSE(detectLanguage(pdf::Document::openData(ten.build()), detector));
    // The 80 letters on the fifth page would have been enough, so a count of 0 shows that the page
    // was not read, not that detection failed.
    EXPECT_EQ(asked, 0);
}

TEST(Languages, TheBundledDetectorTellsTableLanguagesOnly)
{
    const QString portuguese = QStringLiteral(
        "O relatório anual mostra que a empresa cresceu muito durante o último ano, graças ao "
        "trabalho de todos os colaboradores e à confiança dos nossos clientes em todo o país.");
    EXPECT_EQ(idOf(detectLanguageOfText(portuguese)), "pt");
    const QString traditional = QStringLiteral(
        "這份年度報告顯示，公司在過去一年中有了很大的成長，這要歸功於所有員工的努力工作以及客戶對我們的信任。"
        "我們將繼續為您提供優質的服務與產品，並且不斷地改進我們的技術。");
    EXPECT_FALSE(detectLanguageOfText(traditional));
    const QString norwegian = QStringLiteral(
        "Årsrapporten viser at selskapet har vokst mye i løpet av det siste året, takket være "
        "arbeidet til alle medarbeiderne og tilliten fra kundene våre over hele landet.");
    EXPECT_FALSE(detectLanguageOfText(norwegian));
}

TEST(Languages, NamesComeInTheInterfaceLanguage)
{
    const Lang english = Lang::english();
    EXPECT_EQ(Lang::localizedName(english, QStringLiteral("fr_FR")), "anglais");
    EXPECT_EQ(Lang::localizedName(*Lang::find(QStringLiteral("de")), QStringLiteral("en_US")), "German");
    // No name for the code: the table's English name.
    const Lang unknown{QStringLiteral("qq"), QStringLiteral("Made-up"), QStringLiteral("Made-up"), QStringLiteral("xx")};
    EXPECT_EQ(Lang::localizedName(unknown, QStringLiteral("fr_FR")), "Made-up");
}

TEST(Languages, EveryFlagOfTheTableIsDrawnAndOthersAreNot)
{
    for (const Lang& lang : Lang::all()) {
        const std::optional<QImage> image = flagImage(lang.flag);
        // ASSERT ends the test here, because the lines below dereference the image.
        ASSERT_TRUE(image) << lang.flag.toStdString();
        // A disc on a transparent square.
        EXPECT_EQ(qAlpha(image->pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image->pixel(image->width() / 2, image->height() / 2)), 255);
    }
    EXPECT_FALSE(flagImage(QStringLiteral("xx")));
}

} // namespace
