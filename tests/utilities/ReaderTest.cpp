// Reading aloud, with a fake speech engine: the text from the current page on, joined by two
// line feeds; scanned pages read nothing; the command stops at once; the one reader answers
// every window; the language from the text's beginning picks an installed voice.
//
// Fixtures: PdfBuilder pages with one text run each, and pages with only a picture.

#include "fixtures/PdfBuilder.h"
#include "utilities/Reader.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

using namespace parvel;
using fixtures::PageSpec;
using fixtures::PdfBuilder;

namespace {

// The tests put this recording engine into the one shared Reader and then call toggle, which
// starts a reading when none is running and stops the current one otherwise. What the Reader sends
// to speak is kept in a list, and stopNow is counted. A test plays the engine's part by emitting
// finished or failed itself. Because the Reader is shared and keeps its state, the order of toggle
// calls within a test matters.
class FakeSpeech : public SpeechEngine {
public:
    struct Said {
        QString text;
        QString language;
    };
    QList<Said> said;
    int stops = 0;

    void speak(const QString& text, const QString& language) override { said << Said{text, language}; }
    void stopNow() override { ++stops; }
};

// Makes one page per string, in order, so a string's place in the list is the page index that
// toggle takes.
pdf::Document textPages(const std::vector<std::string>& texts)
{
    PdfBuilder builder;
    for (const std::string& text : texts) {
        PageSpec page;
        page.texts.push_back({.x = 40, .y = 760, .text = text, .size = 8});
        builder.addPage(page);
    }
    return pdf::Document::openData(builder.build());
}

// The pages hold a grey rectangle and no text run, so there is nothing to extract from them.
pdf::Document scannedPages(int count)
{
    PdfBuilder builder;
    PageSpec page;
    page.rects.push_back({.box = {72, 72, 500, 700}, .r = 0.8, .g = 0.8, .b = 0.8});
    for (int i = 0; i < count; ++i)
        builder.addPage(page);
    return pdf::Document::openData(builder.build());
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto engine = std::make_unique<FakeSpeech>();
        // The pointer is taken before the move, since the Reader owns the engine afterwards.
        fake = engine.get();
        Reader::shared().setEngine(std::move(engine));
    }
    // The shared Reader outlives the test, so the fake is taken out again; its pointer must not be
    // used after this.
    void TearDown() override { Reader::shared().setEngine(nullptr); }

    FakeSpeech* fake = nullptr;
};

TEST_F(ReaderTest, ReadsFromTheCurrentPageToTheEndAndStopsAtOnce)
{
    Reader& reader = Reader::shared();
    QSignalSpy changed(&reader, &Reader::speakingChanged);
    reader.toggle(textPages({"one", "two", "three", "four", "five"}), 2);
    ASSERT_EQ(fake->said.size(), 1);
    // Starting at index 2 skips "one" and "two", and the rest goes to the engine in a single call.
    EXPECT_EQ(fake->said.first().text, "three\n\nfour\n\nfive");
    EXPECT_TRUE(reader.speaking());
    EXPECT_EQ(changed.count(), 1);

    // The same command stops it there and then.
    reader.toggle(textPages({"other"}), 0);
    EXPECT_EQ(fake->stops, 1);
    EXPECT_FALSE(reader.speaking());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(fake->said.size(), 1); // the second document is not read
}

TEST_F(ReaderTest, ScannedPagesReadNothing)
{
    Reader::shared().toggle(scannedPages(3), 0);
    EXPECT_TRUE(fake->said.isEmpty());
    EXPECT_FALSE(Reader::shared().speaking());
    // Text before the current page doesn't count.
    Reader::shared().toggle(textPages({"front"}), 1);
    // "front" is at index 0 and the reading starts at 1, so no page is left to read. The scanned
    // pages started no reading, so this toggle was a start and not a stop.
    EXPECT_TRUE(fake->said.isEmpty());
}

TEST_F(ReaderTest, TheEndOfTheTextEndsTheReading)
{
    Reader& reader = Reader::shared();
    reader.toggle(textPages({"words to say"}), 0);
    ASSERT_TRUE(reader.speaking());
    emit fake->finished();
    QTRY_VERIFY(!reader.speaking());
    // A reading that ends by itself must not also call stopNow.
    EXPECT_EQ(fake->stops, 0);
}

TEST_F(ReaderTest, NothingToSpeakWithSaysWhyAndEndsTheReading)
{
    Reader& reader = Reader::shared();
    QStringList told;
    reader.toggle(textPages({"words to say"}), 0, [&](const QString& why) { told << why; });
    ASSERT_TRUE(reader.speaking());
    emit fake->failed();
    QTRY_VERIFY(!reader.speaking());
    // Comparing the whole list shows that the reason is told exactly once.
    EXPECT_EQ(told, QStringList{Reader::cannotSpeakText()});
    EXPECT_TRUE(Reader::cannotSpeakText().contains("no speech engine"));
}

TEST_F(ReaderTest, TheLanguageOfTheBeginningChoosesTheVoice)
{
    // The accents are written as UTF-8 bytes. The literal is split before "e prochaine" because a
    // hex escape would otherwise take in the "e" as another digit.
    const std::string french =
        "Le rapport annuel de la soci\xc3\xa9t\xc3\xa9 pr\xc3\xa9sente les r\xc3\xa9sultats de "
        "l'exercice et les perspectives pour l'ann\xc3\xa9" "e prochaine dans toutes les r\xc3\xa9gions.";
    const std::string english =
        "The annual report of the company presents the results of the year and the outlook "
        "for the coming year in every region where it operates.";
    // English pages outnumber the French one three to one, and the first page's language still has
    // to win.
    Reader::shared().toggle(textPages({french, english, english, english}), 0);
    ASSERT_EQ(fake->said.size(), 1);
    EXPECT_EQ(fake->said.first().language, "fr");
    // The reading is still on, so this call stops it and ignores its empty document. Without it
    // the next toggle would stop instead of start.
    Reader::shared().toggle({}, 0);

    // Only the first 2,000 characters are looked at.
    std::vector<std::string> pages(14, english);
    // Fourteen pages of 136 characters with two line feeds after each fill 1,932, so at most 68
    // characters of the French come under the limit.
    pages.push_back(french);
    Reader::shared().toggle(textPages(pages), 0);
    ASSERT_EQ(fake->said.size(), 2);
    EXPECT_EQ(fake->said.last().language, "en");
}

TEST(VoiceChoice, AnInstalledVoiceOfTheLanguageOrNone)
{
    // Canada is listed before France, so taking the first French voice would fail the first check.
    // With Canada alone installed, it is accepted.
    const QList<QLocale> installed = {QLocale(QLocale::English, QLocale::UnitedStates),
                                      QLocale(QLocale::French, QLocale::Canada),
                                      QLocale(QLocale::French, QLocale::France)};
    EXPECT_EQ(voiceLocaleFor("fr", installed), QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(voiceLocaleFor("fr", {QLocale(QLocale::French, QLocale::Canada)}),
              QLocale(QLocale::French, QLocale::Canada));
    // A language without a voice gives no value rather than some other installed voice, and so
    // does an empty language.
    EXPECT_EQ(voiceLocaleFor("de", installed), std::nullopt);
    EXPECT_EQ(voiceLocaleFor("", installed), std::nullopt);
}

} // namespace
