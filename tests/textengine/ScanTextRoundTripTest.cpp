// A page made in code is drawn as a scan (text painted into pixels), wrapped as an image-only PDF,
// rendered back and read by the recognizer: the words must come back. Set as real text over the
// scan by the engine, they must read back where the scan showed them, however the page is turned.

#include "textengine/ScanText.h"
#include "textengine/TextEngine.h"

#include "AwaitTask.h"
#include "QtPrinters.h"
#include "SyntheticScan.h"

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

const QStringList kLines = {QStringLiteral("Quarterly report on harbour traffic"),
                            QStringLiteral("Vessels arriving before noon were counted"),
                            QStringLiteral("and the totals checked against the ledger.")};

QStringList expectedWords()
{
    return kLines.join(QLatin1Char(' ')).split(QLatin1Char(' '));
}

// Each line's words sit on the line the scan painted them on (baselines 60, 80 and 100 pt from
// the top), the first word 54 pt from the left, every line reading left to right.
void expectWordsWhereScanned(const QByteArray& pdf, QSizeF upright)
{
    const QList<testscan::ReadWord> words = testscan::wordsOf(pdf);
    QStringList found;
    for (const testscan::ReadWord& w : words)
        found << w.text;
    ASSERT_EQ(found, expectedWords());
    int index = 0;
    for (int line = 0; line < kLines.size(); ++line) {
        const int count = int(kLines[line].split(QLatin1Char(' ')).size());
        double lastX = -1;
        for (int k = 0; k < count; ++k, ++index) {
            const QRectF& box = words[index].box;
            SCOPED_TRACE(words[index].text.toStdString());
            EXPECT_LT(box.top(), 60 + 20 * line);
            EXPECT_GT(box.bottom(), 60 + 20 * line - 4);
            EXPECT_NEAR(box.height(), 14 * 1.2, 6);
            EXPECT_GT(box.left(), lastX);
            EXPECT_LT(box.right(), upright.width());
            lastX = box.right();
        }
        EXPECT_NEAR(words[index - count].box.left(), 54, 3);
    }
}

struct RoundTripCase {
    const char* name;
    int rotate;
};

class ScanRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ScanRoundTrip, RecognisedWordsMatchThePaintedText)
{
    const QSizeF upright(420, 160);
    const int rotate = GetParam().rotate;
    const auto [picture, media] =
        testscan::storedForRotation(testscan::scannedText(upright, kLines), upright, rotate);
    const QByteArray scan = testscan::scanPdf(picture, media, rotate);
    const auto doc = pdf::Document::openData(scan);

    const auto bitmap = ScanText::bitmap(doc.page(0), 300);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 1750);
    EXPECT_EQ(bitmap->height, 667);
    EXPECT_EQ(bitmap->rotation, rotate);

    // Recognised and measured line by line, in the upright frame of the page.
    const auto plan = waitOrThrow(ScanText::plan(*bitmap));
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->covers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) // covers in reading order, each around its line of ink
        EXPECT_NEAR(plan->covers[i].y + plan->covers[i].height / 2, upright.height() - 60 - 20 * double(i) + 5, 4);
    ASSERT_EQ(plan->texts.size(), 1u);
    const ScanText::Para& para = plan->texts[0];
    EXPECT_EQ(para.text.split(QRegularExpression(QStringLiteral("\\s+"))), expectedWords());
    EXPECT_EQ(para.family, QStringLiteral("sans"));
    EXPECT_FALSE(para.bold);
    EXPECT_NEAR(para.size, 14, 1.5);
    EXPECT_NEAR(para.lineHeight * para.size, 20, 0.5);
    EXPECT_NEAR(para.x, 54, 1.5);
    EXPECT_NEAR(para.top, upright.height() - 60 + 0.8 * para.size, 2);
    EXPECT_EQ(plan->rotation, rotate);

    // The frame maps back onto the page's media box.
    const QRectF onPage = bitmap->frameToPage().mapRect(bitmap->frame());
    EXPECT_NEAR(onPage.width(), media.width(), 1e-6);
    EXPECT_NEAR(onPage.height(), media.height(), 1e-6);
    EXPECT_NEAR(onPage.x(), 0, 1e-6);
    EXPECT_NEAR(onPage.y(), 0, 1e-6);

    const auto json = nlohmann::json::parse(ScanText::planJSON(*plan).toStdString());
    EXPECT_EQ(json["texts"].size(), 1u);
    EXPECT_EQ(json.contains("rotation"), rotate != 0);

    TextEngine engine;
    const TextEngine::Source source{{QStringLiteral("scan"), 1}, [scan] { return std::optional(scan); }};
    const QByteArray out = waitOrThrow(engine.scanText(source, 0, *plan));
    expectWordsWhereScanned(out, upright);
    EXPECT_FALSE(engine.openedRevision()); // the engine holds the rewritten file now
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());
    // The new text is the engine's own page text: an editable paragraph.
    const auto blocks = engine.invoke(QStringLiteral("blocks"), nlohmann::json::array({0}));
    ASSERT_TRUE(blocks);
    const QList<TextBlock> parsed = engine_json::decodeBlocks(blocks->toUtf8());
    ASSERT_FALSE(parsed.isEmpty());
    EXPECT_TRUE(parsed.front().editable);
    EXPECT_TRUE(parsed.front().text.startsWith(QStringLiteral("Quarterly")));
}

INSTANTIATE_TEST_SUITE_P(Rotations, ScanRoundTrip,
                         ::testing::Values(RoundTripCase{"Upright", 0}, RoundTripCase{"Sideways", 90},
                                           RoundTripCase{"UpsideDown", 180}, RoundTripCase{"Turned270", 270}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
