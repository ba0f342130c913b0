// The engine refuses a scan plan it cannot apply, with the reason, and leaves the page as it
// was. (The round trip from a scan to real text is in ScanTextRoundTripTest.)

#include "textengine/PageTextEngine.h"

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"

#include <gtest/gtest.h>

using namespace parvel;
using nlohmann::json;

namespace {

// What the engine refuses: nothing on the page changes and the reason comes back.
TEST(ScanTextCommand, RefusesPlansItCannotApply)
{
    PageTextEngine engine;
    const QByteArray pdf = fixtures::PdfBuilder().addNumberedPages(1).build();
    engine.run(QStringLiteral("open"), json::array({pdf.toBase64().toStdString()}));
    const json para = {{"x", 72},          {"top", 700},    {"width", 200},
                       {"text", "Hello"},  {"size", 12},    {"color", {0, 0, 0}},
                       {"family", "sans"}, {"bold", false}, {"lineHeight", 1.2}};
    struct Case {
        const char* name;
        json args;
        const char* message;
    } cases[] = {
        {"NoPlan", json::array({0}), "scanText needs the page's text plan."},
        {"NotJson", json::array({0, "covers"}), "The text plan for this page can't be read."},
        {"MissingKey", json::array({0, json{{"covers", json::array()}}.dump()}),
         "The text plan for this page can't be read."},
        {"OddRotation",
         json::array(
             {0, json{{"covers", json::array()}, {"texts", {para}}, {"rotation", 45}}.dump()}),
         "The text plan for this page can't be read."},
        {"NoParagraphs",
         json::array({0, json{{"covers", json::array()}, {"texts", json::array()}}.dump()}),
         "No text was found on this page."},
        {"NoSuchPage", json::array({3, json{{"covers", json::array()}, {"texts", {para}}}.dump()}),
         "Page 4 doesn't exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            engine.run(QStringLiteral("scanText"), c.args);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
    const QString lines = engine.run(QStringLiteral("lines"), json::array({0}));
    EXPECT_EQ(engine_json::decodeLines(lines.toUtf8()).size(), 1); // "Page 1" alone
}

// Recognised text in any script is set so that it reads back as itself: letters of the
// standard encoding in the standard font, others from embedded fonts with a Unicode map.
TEST(ScanTextCommand, EveryRecognisedLetterExtractsAsItself)
{
    PageTextEngine engine;
    engine.run(QStringLiteral("open"),
               json::array({fixtures::PdfBuilder().addPage({}).build().toBase64().toStdString()}));
    const std::vector<std::string> texts = {
        "Café – 5 €\nΚαλημέρα κόσμε", // Latin with accents, then Greek (serif)
        "Привет, мир\nქართული ენა",   // Cyrillic, then Georgian (no standard font has it)
        "中文文字",                   // Han, from a large font of which only these go in
    };
    json plan = {{"covers", json::array()}, {"texts", json::array()}};
    for (size_t i = 0; i < texts.size(); ++i) {
        plan["texts"].push_back({{"x", 72},
                                 {"top", 700 - 100 * double(i)},
                                 {"width", 400},
                                 {"text", texts[i]},
                                 {"size", 14},
                                 {"color", {0, 0, 0}},
                                 {"family", i == 0 ? "serif" : "sans"},
                                 {"bold", i == 1},
                                 {"lineHeight", 1.3}});
    }
    const json answer = json::parse(
        engine.run(QStringLiteral("scanText"), json::array({0, plan.dump()})).toStdString());
    const QByteArray pdf = QByteArray::fromBase64(QByteArray::fromStdString(answer["pdf"]));

    EXPECT_EQ(fixtures::qpdfCheckFailure(pdf), QString());
    // Fonts go in cut down to the letters shown (the Han font alone is megabytes whole).
    EXPECT_LT(pdf.size(), 400 * 1024);
    const QStringList lines = fixtures::pdftotext(pdf).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expected;
    for (const std::string& t : texts)
        expected << QString::fromStdString(t).split(QLatin1Char('\n'));
    QStringList found;
    for (QString l : lines) {
        l = l.remove(QLatin1Char('\f')).trimmed();
        if (!l.isEmpty())
            found << l;
    }
    EXPECT_EQ(found, expected);
    // Latin text needs no font program in the file; the others bring theirs.
    const QString plain = QString::fromLatin1(fixtures::qpdfQdf(pdf));
    EXPECT_TRUE(plain.contains(QLatin1String("/BaseFont /Times-Roman")));
    EXPECT_TRUE(plain.contains(QLatin1String("/ToUnicode")));
}

} // namespace
