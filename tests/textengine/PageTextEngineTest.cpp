// The engine's reading commands, run as the bridge runs them: "open" with base64, then page
// commands answering JSON, on PDFs whose content is known.
#include "fixtures/PdfBuilder.h"
#include "support/TestEnvironment.h"
#include "textengine/PageTextEngine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

// Opens a PDF once and turns each page command's JSON answer back into typed values, so the tests
// compare lines, blocks and pictures rather than strings. Page arguments count from 0. An
// EngineError from "open" or from a page command isn't caught here, so it ends the test; refusals
// are tested through engineError instead.
struct OpenEngine {
    PageTextEngine engine;
    explicit OpenEngine(const QByteArray& pdf) { engine.run("open", json::array({pdf.toBase64().toStdString()})); }
    QList<TextLine> lines(int page)
    {
        return engine_json::decodeLines(engine.run("lines", json::array({page})).toUtf8());
    }
    QList<TextBlock> blocks(int page)
    {
        return engine_json::decodeBlocks(engine.run("blocks", json::array({page})).toUtf8());
    }
    QList<PageImage> images(int page)
    {
        return engine_json::decodeImages(engine.run("images", json::array({page})).toUtf8());
    }
};

// The result refers into the list passed in, so that list must outlive it: passing e.lines(0)
// directly and keeping the reference would leave it dangling. The first line with exactly this
// text wins. When there is none, the test is marked failed but runs on with an empty line, which
// is static so that the reference stays valid.
const TextLine& lineWith(const QList<TextLine>& lines, const QString& text)
{
    for (const TextLine& l : lines) {
        if (l.text == text)
            return l;
    }
    ADD_FAILURE() << "no line " << text.toStdString();
    static const TextLine none;
    return none;
}

// Only EngineError becomes a message; another kind of exception still escapes and fails the test.
// A command that succeeds gives "(no error)", so a missing refusal shows up as a readable
// mismatch.
QString engineError(PageTextEngine& engine, const char* command, json args)
{
    try {
        engine.run(command, args);
    } catch (const EngineError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace

TEST(PageTextEngine, LinesCarryTextGeometryFontAndStyle)
{
    struct Case {
        TextRun run;
        const char* base;
        bool bold, italic, serif, mono;
    };
    // Results are matched to these rows by index. The runs are drawn from y 700 down to 500, so
    // drawing order and top-to-bottom order are the same here. A row without colour values relies
    // on the defaults of TextRun, and the check below reads them back from the run itself.
    const Case cases[] = {
        {{72, 700, "Plain Helvetica", 12, Font::Helvetica}, "Helvetica", false, false, false, false},
        {{72, 650, "Subset bold", 14, Font::DejaVuSansBoldSubset, 1, 0, 0}, "DejaVuSans-Bold", true, false, false, false},
        {{90, 600, "Serif italic", 10, Font::DejaVuSerifItalic}, "DejaVuSerif-Italic", false, true, true, false},
        {{72, 550, "Mono code", 9, Font::DejaVuSansMono, 0, 0.5, 0}, "DejaVuSansMono", false, false, false, true},
        {{72, 500, "Times roman", 11, Font::TimesRoman}, "Times-Roman", false, false, true, false},
    };
    PageSpec page;
    for (const Case& c : cases)
        page.texts.push_back(c.run);
    OpenEngine e(PdfBuilder().addPage(page).build());
    const QList<TextLine> lines = e.lines(0);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const TextLine& l = lines[qsizetype(i)];
        SCOPED_TRACE(c.run.text);
        EXPECT_EQ(l.text.toStdString(), c.run.text);
        EXPECT_EQ(l.page, 0);
        EXPECT_NEAR(l.x, c.run.x, 0.01);
        EXPECT_NEAR(l.y, c.run.y, 0.01);
        EXPECT_EQ(l.angle, 0);
        EXPECT_EQ(l.size, c.run.size);
        EXPECT_GT(l.h, c.run.size * 0.8);
        EXPECT_EQ(l.base.toStdString(), c.base);
        // Compared exactly, like the size: 0, 0.5 and 1 have exact binary values, so no rounding
        // is expected. A colour such as 0.1 might need a tolerance.
        EXPECT_EQ(l.color, (QList<double>{c.run.r, c.run.g, c.run.b}));
        EXPECT_EQ(l.bold, c.bold);
        EXPECT_EQ(l.italic, c.italic);
        EXPECT_EQ(l.serif, c.serif);
        EXPECT_EQ(l.mono, c.mono);
        EXPECT_TRUE(l.editable);
        for (QChar ch : l.text)
            EXPECT_TRUE(l.ownLetters.contains(ch)) << QString(ch).toStdString();
        // A WinAnsi font has no code for Greek letters, whatever its glyphs.
        EXPECT_FALSE(l.ownLetters.contains(QChar(0x03A9)));
    }
    // Ids are distinct and name the glyph ranges in drawing order.
    EXPECT_EQ(lines[0].id, "t0-14");
    // Both ends are inclusive and spaces count: "Plain Helvetica" has 15 glyphs, 0 to 14, so the
    // 11 of "Subset bold" take 15 to 25. Changing the text of an early row shifts the ids of the
    // later ones.
    EXPECT_EQ(lines[1].id, "t15-25");
}

TEST(PageTextEngine, LineWidthAgreesWithAnIndependentReader)
{
    PageSpec page;
    page.texts.push_back({100, 400, "Measure this line of text", 13, Font::DejaVuSans});
    const QByteArray pdf = PdfBuilder().addPage(page).build();
    const QString path = PdfBuilder::tempPath("measure.pdf");
    // The same page is built a second time because pdftotext reads a file, while the engine takes
    // the bytes.
    PdfBuilder().addPage(page).writeTo(path);
    QByteArray html;
    ASSERT_EQ(test::runTool("pdftotext", {"-bbox-layout", path, "-"}, &html), 0);
    // Captures only the left and right edges. The tool measures y down from the top of the page
    // and the engine up from the bottom, so the vertical values can't be compared directly.
    const QRegularExpression lineBox(QStringLiteral("<line xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\""));
    const auto m = lineBox.match(QString::fromUtf8(html));
    ASSERT_TRUE(m.hasMatch());

    OpenEngine e(pdf);
    const TextLine l = e.lines(0).value(0);
    EXPECT_NEAR(l.x, m.captured(1).toDouble(), 0.5);
    EXPECT_NEAR(l.x + l.w, m.captured(2).toDouble(), 0.5);
}

TEST(PageTextEngine, WordsJoinIntoLinesAndGapsSplitThem)
{
    PageSpec page;
    // Two runs on one baseline with a word gap, as producers that draw no spaces write them.
    page.texts.push_back({72, 700, "Hello", 12, Font::DejaVuSans});
    // Starts at x = 108, a few points after the end of "Hello". Neither run holds a space, so the
    // one in the expected "Hello world" can only come from the gap.
    page.texts.push_back({72 + 32 + 4, 700, "world", 12, Font::DejaVuSans});
    // Far to the right on the same baseline: another column.
    page.texts.push_back({400, 700, "Column", 12, Font::DejaVuSans});
    // A space glyph of its own at the start of a run never starts a line.
    page.texts.push_back({72, 650, " Indented", 12, Font::DejaVuSans});
    OpenEngine e(PdfBuilder().addPage(page).build());
    const QList<TextLine> lines = e.lines(0);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].text, "Hello world");
    EXPECT_EQ(lines[1].text, "Column");
    EXPECT_EQ(lines[2].text, "Indented");
    // The line's x is that of the "I", past the width of the leading space, and not the 72 where
    // the run starts.
    EXPECT_GT(lines[2].x, 72);
}

TEST(PageTextEngine, BlocksGroupParagraphLines)
{
    PageSpec page;
    page.texts.push_back({72, 720, "A bold heading", 16, Font::DejaVuSansBoldSubset});
    page.texts.push_back({72, 690, "First line of the paragraph", 12, Font::DejaVuSans});
    page.texts.push_back({72, 675, "second line of it", 12, Font::DejaVuSans});
    page.texts.push_back({72, 660, "and the last.", 12, Font::DejaVuSans});
    page.texts.push_back({72, 500, "Far below: a paragraph of its own", 12, Font::DejaVuSans});
    OpenEngine e(PdfBuilder().addPage(page).build());
    const QList<TextBlock> blocks = e.blocks(0);
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0].text, "A bold heading");
    EXPECT_TRUE(blocks[0].bold);
    // A block of one line has no second baseline to measure from, so its line height is 1.2 times
    // its size, here 19.2. The paragraph below uses its real spacing instead: 690 - 675 = 15.
    EXPECT_EQ(blocks[0].lineHeight, 16 * 1.2);

    const TextBlock& p = blocks[1];
    EXPECT_EQ(p.lines, (QList<QString>{"First line of the paragraph", "second line of it", "and the last."}));
    EXPECT_EQ(p.text, "First line of the paragraph\nsecond line of it\nand the last.");
    EXPECT_EQ(p.firstBaseline, 690);
    EXPECT_EQ(p.lineHeight, 15);
    EXPECT_EQ(p.size, 12);
    EXPECT_EQ(p.base, "DejaVuSans");
    EXPECT_NEAR(p.x, 72, 0.01);
    // The box runs from above the first baseline to below the last one.
    EXPECT_GT(p.top, 690 + 8);
    EXPECT_LT(p.top, 690 + 12);
    // y grows upwards, so the bottom edge is top minus height. It must fall between 656 and 660,
    // just under the last baseline.
    EXPECT_GT(p.top - p.height, 660 - 4);
    EXPECT_LT(p.top - p.height, 660);
    const QList<TextLine> lines = e.lines(0);
    // The block is as wide as its widest line, which is the first of these three.
    EXPECT_NEAR(p.width, lineWith(lines, "First line of the paragraph").w, 0.01);
    EXPECT_TRUE(p.editable);
    EXPECT_EQ(p.ownLetters, lines[1].ownLetters);
    // A block's id spans the glyphs of its first to its last line.
    EXPECT_TRUE(p.id.startsWith(QStringLiteral("b") + lines[1].id.mid(1).section('-', 0, 0) + "-"));
    EXPECT_TRUE(p.id.endsWith("-" + lines[3].id.section('-', 1)));
    EXPECT_EQ(blocks[2].lines.size(), 1);
}

TEST(PageTextEngine, GeometryIsUserSpaceOnRotatedPages)
{
    // The page is not square, so a mix-up of width and height under rotation would change the
    // results. The turned run has its own angle of 90, apart from the page's rotation.
    const auto pageWith = [](int rotate) {
        PageSpec page;
        page.mediaBox = {0, 0, 400, 600};
        page.rotate = rotate;
        page.texts.push_back({50, 500, "Upright in user space", 12, Font::DejaVuSans});
        TextRun turned{300, 100, "Turned a quarter", 12, Font::DejaVuSans};
        turned.angle = 90;
        page.texts.push_back(turned);
        page.images.push_back({{20, 30, 120, 80}, 40, 20});
        return page;
    };
    OpenEngine flat(PdfBuilder().addPage(pageWith(0)).build());
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        OpenEngine rotated(PdfBuilder().addPage(pageWith(rotate)).build());
        // Whole lists are compared without tolerance, so page rotation may not leave even a
        // rounding difference in the coordinates.
        EXPECT_EQ(rotated.lines(0), flat.lines(0));
        EXPECT_EQ(rotated.images(0), flat.images(0));
    }
    const QList<TextLine> lines = flat.lines(0); // kept: `turned` refers into it
    const TextLine& turned = lineWith(lines, "Turned a quarter");
    EXPECT_EQ(turned.angle, 90);
    EXPECT_NEAR(turned.x, 300, 0.01);
    EXPECT_NEAR(turned.y, 100, 0.01);
    // The width runs along the baseline. Measured across the page, a line turned upright would be
    // only about as wide as its 12-point letters are high.
    EXPECT_GT(turned.w, 80);
}

TEST(PageTextEngine, ImagesGiveFramesAndPixelSizes)
{
    PageSpec page;
    // The first four numbers are corners, the last two the pixel size: 100 to 300 and 200 to 250
    // give a frame of 200 by 50, whatever the 64 by 16 pixels.
    page.images.push_back({{100, 200, 300, 250}, 64, 16});
    page.images.push_back({{50, 50, 60, 70}, 3, 5});
    OpenEngine e(PdfBuilder().addPage(page).build());
    const QList<PageImage> images = e.images(0);
    ASSERT_EQ(images.size(), 2);
    const PageImage& a = images[0];
    EXPECT_EQ(a.id, "i0");
    EXPECT_EQ(a.kind, "image");
    EXPECT_EQ(a.x, 100);
    EXPECT_EQ(a.y, 200);
    EXPECT_EQ(a.width, 200);
    EXPECT_EQ(a.height, 50);
    EXPECT_EQ(a.angle, 0);
    EXPECT_EQ(a.pixelWidth, 64);
    EXPECT_EQ(a.pixelHeight, 16);
    EXPECT_TRUE(a.editable);
    EXPECT_EQ(images[1].id, "i1");
    EXPECT_EQ(images[1].pixelWidth, 3);
    EXPECT_EQ(images[1].pixelHeight, 5);
}

TEST(PageTextEngine, RefusesWhatItCannotAnswer)
{
    PageTextEngine engine;
    EXPECT_EQ(engineError(engine, "lines", json::array({0})), "No PDF is open in the text engine.");

    engine.run("open", json::array({PdfBuilder().addNumberedPages(2).build().toBase64().toStdString()}));
    // Commands count pages from 0 but messages from 1: with two pages, index 2 is reported as page
    // 3 and -1 as page 0. The string "0" is refused, not converted.
    EXPECT_EQ(engineError(engine, "blocks", json::array({2})), "Page 3 doesn't exist.");
    EXPECT_EQ(engineError(engine, "blocks", json::array({-1})), "Page 0 doesn't exist.");
    EXPECT_EQ(engineError(engine, "images", json::array({"0"})), "images needs a page number.");
    EXPECT_EQ(engineError(engine, "warp", json::array()), "The text engine has no command “warp”.");

    // A PDF that can't be opened leaves nothing behind: the previous one must not answer for it.
    const quint64 before = engine.generation();
    const QString damaged = engineError(engine, "open", json::array({QByteArray("%PDF-1.7\n" + QByteArray(500, 'x')).toBase64().toStdString()}));
    EXPECT_TRUE(damaged.contains("damaged")) << damaged.toStdString();
    EXPECT_EQ(engine.generation(), before + 1);
    // After a failed open, page commands repeat that open's error instead of saying that no PDF is
    // open. The generation has gone up by one all the same.
    EXPECT_EQ(engineError(engine, "lines", json::array({0})), damaged);
    EXPECT_EQ(engineError(engine, "open", json::array({"not base64 at all!"})), "The PDF couldn't be read.");
}

TEST(PageTextEngine, SerialisedDocumentReadsTheSame)
{
    PageSpec page;
    page.texts.push_back({72, 700, "Kept across a save", 12, Font::DejaVuSansBoldSubset});
    page.images.push_back({});
    OpenEngine first(PdfBuilder().addPage(page).addNumberedPages(1).build());
    const QString base64 = first.engine.documentBase64();
    EXPECT_FALSE(base64.contains('\n'));
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    ASSERT_TRUE(bytes.startsWith("%PDF-"));

    const QString path = PdfBuilder::tempPath("engine-saved.pdf");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    // Closing writes out what is still buffered, so qpdf, a separate process, sees the whole file.
    out.close();
    QByteArray check;
    EXPECT_EQ(test::runTool("qpdf", {"--check", path}, &check), 0) << check.constData();

    OpenEngine second(bytes);
    EXPECT_EQ(second.lines(0), first.lines(0));
    EXPECT_EQ(second.images(0), first.images(0));
    // The numbered page follows the one built from the spec, so index 1 reads "Page 2". This shows
    // that a page other than the first also survives the save.
    EXPECT_EQ(second.lines(1).value(0).text, "Page 2");
}
