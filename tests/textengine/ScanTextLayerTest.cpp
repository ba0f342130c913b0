// A scanned page becomes real text: painted words are recognised into a plan, the engine sets
// the plan over the scan, and an independent reader finds the words where the scan showed them,
// whichever way the page is stored and turned.

#include "textengine/PageTextEngine.h"
#include "textengine/ScanText.h"
#include "textengine/TextEngine.h"

#include "AwaitTask.h"
#include "SyntheticScan.h"

#include "fixtures/PdfTools.h"
#include "pdf/Document.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace parvel;
using nlohmann::json;

namespace {

const QStringList kLines = {QStringLiteral("Quarterly report on harbour traffic"),
                            QStringLiteral("Vessels arriving before noon were counted"),
                            QStringLiteral("and the totals checked against the ledger.")};

struct Word {
    QString text;
    QRectF box; // as a reader shows the page: top-left origin, y down, points
};

// The words pdftotext finds, with their boxes on the page as shown (rotation applied).
QList<Word> wordsOf(const QByteArray& pdf)
{
    const QString path = fixtures::writeScratch(pdf, QStringLiteral("scan-layer.pdf"));
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<Word> out;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        out.push_back({m.captured(5), QRectF(x0, y0, m.captured(3).toDouble() - x0,
                                             m.captured(4).toDouble() - y0)});
    }
    return out;
}

struct LayerCase {
    const char* name;
    int rotate;
    bool recognise; // through the recognizer, or from the lines as painted (quicker)
};

// The painted lines as the recognizer reports them: boxes as fractions of the upright raster,
// origin at the lower left.
QList<ScanText::RecognizedLine> paintedLines(QSizeF upright)
{
    QList<ScanText::RecognizedLine> out;
    for (int i = 0; i < kLines.size(); ++i) {
        const double baseline = upright.height() - (60 + 20 * i);
        const QRectF box(50, baseline - 6, 365, 20);
        out.push_back(
            {kLines[i], QRectF(box.x() / upright.width(), box.y() / upright.height(),
                               box.width() / upright.width(), box.height() / upright.height())});
    }
    return out;
}

class ScanTextLayer : public ::testing::TestWithParam<LayerCase> {};

TEST_P(ScanTextLayer, WordsComeBackWhereTheScanShowedThem)
{
    const QSizeF upright(420, 160);
    const int rotate = GetParam().rotate;
    const auto [picture, media] =
        testscan::storedForRotation(testscan::scannedText(upright, kLines), upright, rotate);
    const QByteArray scan = testscan::scanPdf(picture, media, rotate);
    ASSERT_TRUE(wordsOf(scan).isEmpty()); // a picture only

    const auto bitmap = ScanText::bitmap(pdf::Document::openData(scan).page(0), 300);
    ASSERT_TRUE(bitmap);
    const auto plan = GetParam().recognise
                          ? waitOrThrow(ScanText::plan(*bitmap))
                          : ScanText::planFromLines(*bitmap, paintedLines(upright));
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->rotation, rotate);

    TextEngine engine;
    const TextEngine::Source source{{QStringLiteral("scan"), 1},
                                    [scan] { return std::optional(scan); }};
    const QByteArray out = waitOrThrow(engine.scanText(source, 0, *plan));
    EXPECT_FALSE(engine.openedRevision()); // the engine holds the rewritten file now
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());

    const QList<Word> words = wordsOf(out);
    const QStringList expected = kLines.join(QLatin1Char(' ')).split(QLatin1Char(' '));
    QStringList found;
    for (const Word& w : words)
        found << w.text;
    ASSERT_EQ(found, expected);
    // Each line's words sit on the line the scan painted them on (baselines 60, 80 and 100 pt
    // from the top), the first word 54 pt from the left, every line reading left to right.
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

    // The new text is the engine's own page text: editable paragraphs.
    const auto blocks = engine.invoke(QStringLiteral("blocks"), json::array({0}));
    ASSERT_TRUE(blocks);
    const QList<TextBlock> parsed = engine_json::decodeBlocks(blocks->toUtf8());
    ASSERT_FALSE(parsed.isEmpty());
    EXPECT_TRUE(parsed.front().editable);
    EXPECT_TRUE(parsed.front().text.startsWith(QStringLiteral("Quarterly")));
}

INSTANTIATE_TEST_SUITE_P(Rotations, ScanTextLayer,
                         ::testing::Values(LayerCase{"Recognised", 0, true},
                                           LayerCase{"Upright", 0, false},
                                           LayerCase{"Sideways", 90, false},
                                           LayerCase{"UpsideDown", 180, false},
                                           LayerCase{"Turned270", 270, false}),
                         [](const auto& info) { return std::string(info.param.name); });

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

} // namespace
