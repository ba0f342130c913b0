// Installed fonts for page text, against fonts this test installs for itself.
#include "textengine/PageFonts.h"
#include "fixtures/FixtureFonts.h"
#include "fixtures/PdfBuilder.h"
#include "textengine/FontEmbedding.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TextLine lineOf(const QString& base, bool bold = false, bool italic = false)
{
    TextLine l;
    l.base = base;
    l.size = 10;
    l.bold = bold;
    l.italic = italic;
    return l;
}

class PageFonts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!regular.isEmpty())
            return;
        regular = installFixtureFont({"Parvel Serif Test", "Regular", dejaVuSansPath()},
                                     "ParvelSerifTest-Regular.ttf");
        bold = installFixtureFont({"Parvel Serif Test", "Bold", dejaVuSansBoldPath()},
                                  "ParvelSerifTest-Bold.ttf");
        installFixtureFont(
            {"Parvel Locked", "Regular", dejaVuSansPath(), FixtureFont::Licence::Restricted},
            "ParvelLocked-Regular.ttf");
        installFixtureFont({"Parvel Collected", "Regular", dejaVuSansPath(),
                            FixtureFont::Licence::Installable, FixtureFont::Container::Collection},
                           "ParvelCollected-Regular.ttc");
        upper = installFixtureFont({"Parvel Upper", "Regular", dejaVuSansPath()},
                                   "ParvelUpper-Regular.TTF");
    }
    static inline QString regular, bold, upper;
};

} // namespace

TEST_F(PageFonts, FamilyOfAPageFontName)
{
    EXPECT_EQ(pageFontFamily("TimesNewRoman,Bold"), "TimesNewRoman");
    EXPECT_EQ(pageFontFamily("Arial-BoldMT"), "Arial");
    EXPECT_EQ(pageFontFamily("A,B-C"), "A");
    EXPECT_EQ(pageFontFamily("Plain"), "Plain");
}

TEST_F(PageFonts, FamiliesMatchWithoutSpacesButWithCase)
{
    // No font is named exactly so; the installed family "Parvel Serif Test" matches once its
    // spaces are gone, in the bold face for bold text.
    const auto matched = matchSystemFont(lineOf("ParvelSerifTest,Bold", true));
    ASSERT_TRUE(matched);
    EXPECT_EQ(matched->family(), "Parvel Serif Test");
    EXPECT_EQ(matched->styleName(), "Bold");
    EXPECT_EQ(matched->pointSizeF(), 12);
    EXPECT_EQ(loadFontFileData(lineOf("ParvelSerifTest,Bold", true)), readFile(bold));
    EXPECT_EQ(loadFontFileData(lineOf("ParvelSerifTest-Italic")), readFile(regular));

    EXPECT_FALSE(matchSystemFont(lineOf("parvelseriftest,Bold", true)));
    EXPECT_FALSE(loadFontFileData(lineOf("parvelseriftest,Bold", true)));
    EXPECT_FALSE(matchSystemFont(lineOf("NoSuchFamilyAnywhere-Bold")));
}

TEST_F(PageFonts, TheScreenFontFallsBackByStyle)
{
    // An exact PostScript name wins.
    EXPECT_EQ(lineOf("ParvelSerifTest-Bold").font().family(), "Parvel Serif Test");
    EXPECT_EQ(lineOf("ParvelSerifTest-Bold").font().pointSizeF(), 10);

    // The family as written ("ParvelSerifTest") is no installed family: style decides.
    TextLine line = lineOf("ParvelSerifTest,Bold", true);
    EXPECT_EQ(line.font().family(), "Helvetica");
    EXPECT_TRUE(line.font().bold());
    line.serif = true;
    EXPECT_EQ(line.font().family(), "Times");
    line.mono = true; // tested before serif
    EXPECT_EQ(line.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

TEST_F(PageFonts, OnlyEmbeddableTrueTypeAndOpenTypeFilesAreHandedOver)
{
    struct Case {
        QString base;
        bool found;
    };
    const Case cases[] = {
        {"DejaVuSans-Bold", true},          // an installed font's exact name
        {"ParvelUpper-Regular", true},      // extension "TTF": compared in lower case
        {"ParvelLocked-Regular", false},    // its licence forbids embedding
        {"ParvelLocked", false},            // the same font through its family
        {"ParvelCollected-Regular", false}, // only inside a collection file
        {dejaVuSansPath(), false},          // a path is a name like any other: it matches nothing
        {"ParvelUpper:file=" + regular, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        EXPECT_EQ(loadFontFileData(lineOf(c.base)).has_value(), c.found);
    }
    EXPECT_EQ(loadFontFileData(lineOf("ParvelUpper-Regular")), readFile(upper));
    // A font in a collection is still installed: it is matched, only its file isn't sent.
    EXPECT_TRUE(matchSystemFont(lineOf("ParvelCollected")));
}

TEST_F(PageFonts, ABlockStandsInAsALine)
{
    TextBlock b;
    b.id = "b0-4";
    b.page = 2;
    b.text = "Block";
    b.x = 10;
    b.firstBaseline = 700;
    b.width = 80;
    b.size = 11;
    b.base = "ParvelSerifTest";
    b.color = {0, 0, 1};
    b.bold = true;
    b.ownLetters = "Blck";
    const TextLine l = lineForBlock(b);
    EXPECT_EQ(l.y, 700);
    EXPECT_EQ(l.w, 80);
    EXPECT_EQ(l.h, 11);
    EXPECT_EQ(l.angle, 0);
    EXPECT_EQ(l.base, b.base);
    EXPECT_EQ(l.ownLetters, b.ownLetters);
    EXPECT_EQ(loadFontFileData(l), readFile(bold));
}

TEST_F(PageFonts, EmbeddingFollowsTheLicenceBits)
{
    const QByteArray font = fixtureFontFile({"Parvel Bits", "Regular", dejaVuSansPath()});
    // Where the OS/2 table keeps fsType.
    qsizetype fsType = -1;
    for (int i = 0; i < ((uchar(font[4]) << 8) | uchar(font[5])); ++i) {
        const qsizetype rec = 12 + qsizetype(i) * 16;
        if (font.mid(rec, 4) == "OS/2") {
            const auto* p = reinterpret_cast<const uchar*>(font.constData()) + rec + 8;
            fsType = ((qsizetype(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]) + 8;
        }
    }
    ASSERT_GT(fsType, 0);
    struct Case {
        quint16 bits;
        bool allowed;
    };
    for (const Case c :
         {Case{0x0000, true}, Case{0x0002, false}, Case{0x0004, true}, Case{0x0008, true},
          Case{0x0006, true}, Case{0x0200, false}, Case{0x0204, false}}) {
        QByteArray patched = font;
        patched[fsType] = char(c.bits >> 8);
        patched[fsType + 1] = char(c.bits & 0xFF);
        EXPECT_EQ(fontAllowsEmbedding(patched), c.allowed) << c.bits;
    }
    EXPECT_FALSE(fontAllowsEmbedding("not a font at all"));
    EXPECT_FALSE(fontAllowsEmbedding(font.left(30)));
}

// A PDF embeds one font, never a collection: the first font of a .ttc comes out as the very
// file it would be on its own, and its licence bits are the ones that count.
TEST_F(PageFonts, TheFirstFontOfACollectionStandsAlone)
{
    using Container = FixtureFont::Container;
    using Licence = FixtureFont::Licence;
    for (const Licence licence : {Licence::Installable, Licence::Restricted}) {
        const QByteArray single = fixtureFontFile(
            {"Parvel Pair", "Regular", dejaVuSansPath(), licence, Container::Single});
        const QByteArray collection = fixtureFontFile(
            {"Parvel Pair", "Regular", dejaVuSansPath(), licence, Container::Collection});
        ASSERT_TRUE(collection.startsWith("ttcf"));
        EXPECT_EQ(singleFont(collection), std::optional<QByteArray>(single));
        EXPECT_EQ(singleFont(single), std::optional<QByteArray>(single));
        EXPECT_EQ(fontAllowsEmbedding(collection), licence == Licence::Installable);
    }
    EXPECT_FALSE(singleFont("not a font at all"));
    QByteArray cut = fixtureFontFile(
        {"Parvel Pair", "Regular", dejaVuSansPath(), Licence::Installable, Container::Collection});
    cut.truncate(cut.size() / 2); // its tables run past the end
    EXPECT_FALSE(singleFont(cut));
}
