// The engine's rewriting commands, run as the bridge runs them, judged by reading the answered
// PDF again (our reader and pdftotext) and by qpdf --check.
#include "fixtures/FixtureFonts.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/RawPdf.h"
#include "fixtures/PdfTools.h"
#include "support/TestEnvironment.h"
#include "textengine/PageTextEngine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QImage>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

// A file that can't be opened gives an empty array, just as an empty file does, so the font plan
// test asserts that it got bytes before it uses them as a font.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One rewriting command's reply, decoded. plan stays empty unless the reply carried one, and
// hasPlan tells a reply without a plan from one whose plan is empty.
struct Answer {
    QByteArray pdf;
    QString plan;
    bool hasPlan = false;
};

// Drives one PageTextEngine through its JSON commands, on page index 0 throughout. The engine
// holds the open document, so edits made through the same Engine build on each other and a test
// that needs a fresh start makes a new one.
struct Engine {
    PageTextEngine engine;
    explicit Engine(const QByteArray& pdf)
    {
        // A PDF travels as base64 text inside the JSON arguments, both here and in the replies
        // that run() decodes.
        engine.run("open", json::array({pdf.toBase64().toStdString()}));
    }

    Answer run(const char* command, const json& args)
    {
        // at() throws when the reply has no "pdf", so a malformed reply stops the test here and
        // can't pass for an empty document. "plan" is optional because addText answers without
        // one.
        const json out = json::parse(engine.run(command, args).toStdString());
        Answer a;
        a.pdf = QByteArray::fromBase64(QByteArray::fromStdString(out.at("pdf").get<std::string>()));
        if (out.contains("plan")) {
            a.hasPlan = true;
            a.plan = QString::fromStdString(out.at("plan").get<std::string>());
        }
        return a;
    }
    // The default nullptr becomes a JSON null, which stands for "no font file sent"; otherwise
    // font is the file's bytes as a base64 string.
    Answer replace(const QString& id, const QString& text, const json& font = nullptr)
    {
        return run("replace", json::array({0, id.toStdString(), text.toStdString(), font}));
    }
    // The edits go in as a string that itself holds JSON, hence the dump(). They are parsed apart
    // from the arguments around them, so a broken list gets a refusal of its own in
    // RefusalsNameWhatIsWrong.
    Answer replaceBlocks(const QList<BlockEdit>& edits, const json& font = nullptr)
    {
        return run("replaceBlocks", json::array({0, engine_json::toJsonArray(edits).dump(), font}));
    }
    Answer addText(const NewText& t, const json& font = nullptr)
    {
        return run("addText", json::array({0, engine_json::toJson(t).dump(), font}));
    }
    // Reads the engine's current document, earlier edits included. The ids found here are what
    // replace() takes.
    QList<TextLine> lines()
    {
        return engine_json::decodeLines(engine.run("lines", json::array({0})).toUtf8());
    }
    QList<TextBlock> blocks()
    {
        return engine_json::decodeBlocks(engine.run("blocks", json::array({0})).toUtf8());
    }
};

// What a fresh reader finds in an answered PDF.
QList<TextLine> linesOf(const QByteArray& pdf)
{
    // A new engine opens the answered bytes, so the lines come from the PDF alone and not from
    // anything the editing engine still remembers.
    return Engine(pdf).lines();
}

// Matches the whole text of a line and gives the first hit, or null. The pointer leads into the
// list passed in, so callers keep that list in a variable for as long as they use the result.
const TextLine* find(const QList<TextLine>& lines, const QString& text)
{
    for (const TextLine& l : lines) {
        if (l.text == text)
            return &l;
    }
    return nullptr;
}

QString allText(const QList<TextLine>& lines)
{
    QStringList parts;
    for (const TextLine& l : lines)
        parts << l.text;
    return parts.join('\n');
}

// Reports a problem without ending the test, so the checks on the text still run and show what the
// damaged PDF holds.
void expectSound(const QByteArray& pdf)
{
    EXPECT_EQ(qpdfCheckFailure(pdf), QString());
}

json base64Of(const QByteArray& bytes)
{
    return bytes.toBase64().toStdString();
}

// Leaves box and style unset, so a plain edit changes the text alone; tests that move or restyle a
// paragraph fill those in afterwards. With keepLines the lines stay on their own baselines,
// without it the paragraph may be wrapped anew.
BlockEdit edit(const QString& id, const QString& text, bool keepLines = false)
{
    BlockEdit e;
    e.id = id;
    e.text = text;
    e.keepLines = keepLines;
    return e;
}

QByteArray onePage(std::vector<TextRun> runs)
{
    PageSpec page;
    page.texts = std::move(runs);
    return PdfBuilder().addPage(page).build();
}

} // namespace

TEST(TextRewrite, ReplacingALineLeavesTheNewTextAndNoneOfTheOld)
{
    // The first line is dark blue so that a lost colour would show, and the second lies 100 units
    // lower, where the edit has no business.
    const QByteArray pdf = onePage({{72, 700, "Invoice total due", 12, Font::DejaVuSans, 0, 0, 0.5},
                                    {72, 600, "Untouched line", 12, Font::DejaVuSans}});
    Engine e(pdf);
    // value(0) gives a default line when none was read, so a failed read shows up as a refused id
    // and not as an access outside the list.
    const TextLine line = e.lines().value(0);
    const Answer a = e.replace(line.id, "Invoice total paid");
    // The "p" of "paid" occurs nowhere in the old line, so "own" means the font can write the new
    // letter, not that the page had already used it.
    EXPECT_EQ(a.plan, "own");
    expectSound(a.pdf);

    const QList<TextLine> after = linesOf(a.pdf);
    const TextLine* changed = find(after, "Invoice total paid");
    ASSERT_TRUE(changed) << allText(after).toStdString();
    EXPECT_NEAR(changed->x, 72, 0.01);
    EXPECT_NEAR(changed->y, 700, 0.01);
    EXPECT_EQ(changed->size, 12);
    EXPECT_EQ(changed->base, "DejaVuSans");
    EXPECT_EQ(changed->color, (QList<double>{0, 0, 0.5}));
    EXPECT_TRUE(find(after, "Untouched line"));
    EXPECT_FALSE(allText(after).contains("due"));

    // pdftotext reads the file with code that shares nothing with the engine, so a mistake made
    // alike in our writing and our reading would still come out.
    const QString independent = pdftotext(a.pdf);
    EXPECT_TRUE(independent.contains("Invoice total paid")) << independent.toStdString();
    EXPECT_FALSE(independent.contains("due"));
}

TEST(TextRewrite, TheFontPlanFollowsTheLettersTheOwnFontHas)
{
    const QByteArray dejaVu = readFile(dejaVuSansPath());
    // This font has the letters but a restricted licence. Its row must end in the same Helvetica
    // as the row that sends no font at all.
    const QByteArray locked = fixtureFontFile(
        {"Parvel Locked", "Regular", dejaVuSansPath(), FixtureFont::Licence::Restricted});
    ASSERT_FALSE(dejaVu.isEmpty());
    // One row: the line on the page, its new text, the font sent along (null for none) and the
    // plan the engine must answer.
    struct Case {
        TextRun run;
        const char* text;
        json font;
        const char* plan;
    };
    // Greek letters have no code in a WinAnsi font, whatever glyphs it carries.
    const Case cases[] = {
        {{72, 700, "Alpha", 12, Font::DejaVuSans}, "Alpha Beta", nullptr, "own"},
        {{72, 700, "Alpha", 12, Font::DejaVuSans}, "Ωmega", base64Of(dejaVu), "supplied"},
        {{72, 700, "Alpha", 12, Font::DejaVuSans}, "Ωmega", nullptr, "Helvetica"},
        {{72, 700, "Alpha", 12, Font::DejaVuSans}, "Ωmega", base64Of(locked), "Helvetica"},
        {{72, 700, "Alpha", 12, Font::DejaVuSans}, "Ωmega", "not base64 at all!", "Helvetica"},
        {{72, 700, "Alpha", 12, Font::DejaVuSerifItalic}, "Ωmega", nullptr, "Times-Italic"},
        {{72, 700, "Alpha", 12, Font::DejaVuSansBoldSubset}, "Ωmega", nullptr, "Helvetica-Bold"},
        {{72, 700, "Alpha", 12, Font::DejaVuSansMono}, "Ωmega", nullptr, "Courier"},
        {{72, 700, "Alpha", 12, Font::DejaVuSans}, "", nullptr, "removed"},
    };
    // Each row gets its own document. With "Ωmega" the own font drops out, a usable supplied font
    // comes next, and failing that a standard font close to the old one: the italic serif gives
    // Times-Italic, the bold sans Helvetica-Bold, the mono Courier.
    for (const Case& c : cases) {
        // Many rows share the text "Ωmega", so the plan goes into the trace too.
        SCOPED_TRACE(std::string(c.plan) + " " + c.text);
        Engine e(onePage({c.run}));
        const Answer a = e.replace(e.lines().value(0).id, QString::fromUtf8(c.text), c.font);
        EXPECT_EQ(a.plan, c.plan);
        expectSound(a.pdf);
        const QList<TextLine> after = linesOf(a.pdf);
        EXPECT_EQ(allText(after), QString::fromUtf8(c.text));
        // pdftotext ends its output with line and page breaks, which trimmed() takes off before
        // the comparison.
        EXPECT_EQ(pdftotext(a.pdf).trimmed(), QString::fromUtf8(c.text));
    }
}

// A list item drawn in two fonts: its label "α" in the Symbol font and its words in Helvetica,
// the second line indented under the first one's words.
QByteArray listItem()
{
    // Objects are numbered in the order they are added, and the references below rely on it: 1
    // catalogue, 2 page tree, 3 page, 4 content, 5 Helvetica as F1, 6 Symbol as F2. An object put
    // in between would shift the ones after it.
    fixtures::RawPdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>");
    // The label starts at x 72 and the words of both lines at 86, which makes a hanging indent of
    // 14. The baselines, 700 and 686, are 14 apart as well.
    pdf.addStream("", "BT /F2 12 Tf 72 700 Td (a) Tj ET "
                      "BT /F1 12 Tf 86 700 Td (The first item of the list runs on) Tj ET "
                      "BT /F1 12 Tf 86 686 Td (to a second line) Tj ET");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Without an /Encoding the font's built-in one applies, and there the code of "a" draws α.
    // This is what makes the label read as "α" although the content stream says (a).
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");
    return pdf.build();
}

// A paragraph drawn in several fonts keeps each letter in the font of its own that has it, so an
// edit that types no new letter changes no font and says nothing about fonts; and its lines
// after the first keep their hanging indent.
TEST(TextRewrite, AParagraphInSeveralFontsKeepsThemAndItsHangingIndent)
{
    Engine e(listItem());
    const QList<TextBlock> blocks = e.blocks();
    // The label and both lines must be read as a single paragraph, otherwise the edit below
    // wouldn't cross from one font to the other.
    ASSERT_EQ(blocks.size(), 1);
    const QString before = blocks.front().text;
    ASSERT_TRUE(before.startsWith(QString::fromUtf8("α"))) << before.toStdString();
    QString shorter = before;
    // Only a word is taken out, so no letter is new, and the line break stays in the text; the
    // checks below split it there to find each line.
    shorter.remove(QStringLiteral("first "));
    const Answer a = e.replaceBlocks({edit(blocks.front().id, shorter)});
    EXPECT_EQ(a.plan, "own");
    expectSound(a.pdf);
    QProcess listing;
    // pdffonts lists the fonts of the answered file. waitForFinished() also fails when the tool
    // couldn't be started, so a missing tool ends the test here.
    listing.start("pdffonts", {fixtures::writeScratch(a.pdf, "list-item.pdf")});
    ASSERT_TRUE(listing.waitForFinished(30000));
    const QString fonts = QString::fromUtf8(listing.readAllStandardOutput());
    EXPECT_TRUE(fonts.contains("Symbol")) << fonts.toStdString();
    EXPECT_FALSE(fonts.contains("Times")) << fonts.toStdString();
    // Only the changed first line is set again; the second stays where it was.
    const QList<TextLine> after = linesOf(a.pdf);
    const TextLine* first = find(after, shorter.section('\n', 0, 0));
    const TextLine* second = find(after, shorter.section('\n', 1, 1));
    ASSERT_TRUE(first && second) << allText(after).toStdString();
    // The first line still begins at its label, x 72, and the second under the words, x 86. Laying
    // both out from the paragraph's left edge would put the second at 72.
    EXPECT_NEAR(first->x, 72, 0.5);
    EXPECT_NEAR(second->x, 86, 0.5);
    EXPECT_NEAR(second->y, 686, 0.01);
}

TEST(TextRewrite, EditsAddUpInTheEnginesDocumentUntilTheNextOpen)
{
    const QByteArray pdf = onePage({{72, 700, "First line", 12, Font::DejaVuSans},
                                    {72, 600, "Second line", 12, Font::DejaVuSans}});
    Engine e(pdf);
    e.replace(e.lines().value(0).id, "First changed");
    // The engine answers for its changed document: ids are read from it again.
    const QList<TextLine> read = e.lines();
    const TextLine* second = find(read, "Second line");
    ASSERT_TRUE(second);
    // The answer to the second edit must hold the first one too, since each command works on the
    // document the previous one left.
    const Answer a = e.replace(second->id, "Second changed");
    EXPECT_EQ(allText(linesOf(a.pdf)), "First changed\nSecond changed");

    // Opening the original bytes again replaces the engine's document, and both edits are gone
    // with it.
    e.engine.run("open", json::array({pdf.toBase64().toStdString()}));
    EXPECT_EQ(allText(e.lines()), "First line\nSecond line");
}

TEST(TextRewrite, MovingAnUnchangedParagraphDrawsTheSameGlyphsElsewhere)
{
    const QByteArray pdf =
        onePage({{72, 700, "Moved paragraph with", 12, Font::DejaVuSans, 0.2, 0.4, 0},
                 {72, 685, "two lines of text", 12, Font::DejaVuSans, 0.2, 0.4, 0}});
    Engine e(pdf);
    const TextBlock block = e.blocks().value(0);
    const QList<TextLine> before = e.lines();
    // The text goes back unaltered and with its lines kept, so the one thing that differs is the
    // place.
    BlockEdit move = edit(block.id, block.text, true);
    // A box is left edge, top and width, and a value left out isn't changed. y grows upwards, so
    // top - 200 moves the paragraph down: baselines 700 and 685 become 500 and 485, and x 72
    // becomes 172.
    move.box = BlockEdit::Box{block.x + 100, block.top - 200, std::nullopt};
    const Answer a = e.replaceBlocks({move});
    EXPECT_EQ(a.plan, "own");
    expectSound(a.pdf);

    const QList<TextLine> after = linesOf(a.pdf);
    ASSERT_EQ(after.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(after[i].text, before[i].text);
        EXPECT_NEAR(after[i].x, before[i].x + 100, 0.01);
        EXPECT_NEAR(after[i].y, before[i].y - 200, 0.01);
        // Equal widths show that the spacing of the glyphs was carried over along with the
        // letters.
        EXPECT_NEAR(after[i].w, before[i].w, 0.01);
        EXPECT_EQ(after[i].base, "DejaVuSans");
        EXPECT_EQ(after[i].color, before[i].color);
    }
    // The same font object draws them, through its original codes: no font was added.
    EXPECT_EQ(QString::fromLatin1(a.pdf).count("/FontFile2"), 1);

    // A later edit that brings in fonts of its own leaves the moved glyphs' font alone.
    NewText t;
    t.x = 72;
    t.top = 300;
    t.width = 300;
    t.text = "Ωmega added";
    t.size = 12;
    t.family = "serif";
    t.align = "left";
    e.addText(t);
    t.top = 200;
    t.family = "mono";
    // The second addition differs in family, so the two bring in different fonts. If either took
    // the place of the font the moved glyphs refer to, "Moved paragraph with" would no longer read
    // back.
    const QString shown = pdftotext(e.addText(t).pdf);
    EXPECT_TRUE(shown.contains("Moved paragraph with")) << shown.toStdString();
    EXPECT_EQ(shown.count("Ωmega added"), 2);
}

TEST(TextRewrite, KeepLinesKeepsEveryLineOnItsBaseline)
{
    // The middle line starts at 90 and not at 72, so the test can tell whether a line keeps its
    // own left edge or takes the paragraph's.
    const QByteArray pdf = onePage({{72, 700, "alpha beta gamma", 12, Font::DejaVuSans},
                                    {90, 685, "delta epsilon", 12, Font::DejaVuSans},
                                    {72, 670, "zeta eta", 12, Font::DejaVuSans}});
    Engine e(pdf);
    const TextBlock block = e.blocks().value(0);
    ASSERT_EQ(block.lines.size(), 3);
    // Four lines go into a paragraph of three. The first three take over the places of the old
    // ones, however long they have become; the fourth has no old place and is set one line height
    // below the last, at x 72.
    const Answer a = e.replaceBlocks(
        {edit(block.id, "alpha beta gamma\ndelta and a much longer line\nzeta eta\nmore", true)});
    const QList<TextLine> after = linesOf(a.pdf);
    ASSERT_EQ(after.size(), 4) << allText(after).toStdString();
    EXPECT_EQ(after[1].text, "delta and a much longer line");
    EXPECT_NEAR(after[1].x, 90, 0.01);
    EXPECT_NEAR(after[1].y, 685, 0.01);
    EXPECT_NEAR(after[2].y, 670, 0.01);
    EXPECT_NEAR(after[3].y, 670 - block.lineHeight, 0.01);
    EXPECT_NEAR(after[3].x, 72, 0.01);
}

TEST(TextRewrite, ParagraphsWrapToTheirWidthAndAlign)
{
    const QByteArray pdf = onePage({{72, 700, "short", 12, Font::DejaVuSans}});
    const QString text = "one two three four five six seven eight nine ten eleven twelve";
    for (const char* align : {"left", "center", "right", "justify"}) {
        SCOPED_TRACE(align);
        // A new engine for each alignment, because the edit changes the engine's document and the
        // next round needs the short line back.
        Engine e(pdf);
        const TextBlock block = e.blocks().value(0);
        BlockEdit change = edit(block.id, text);
        // Left edge 100 and width 150 put the right edge at 250, which the checks below measure
        // against.
        change.box = BlockEdit::Box{100, 500, 150};
        BlockStyle style;
        style.align = QString::fromLatin1(align);
        // The line height is a multiple of the font size: 1.5 times 12 gives the 18 units checked
        // between baselines.
        style.lineHeight = 1.5;
        change.style = style;
        const Answer a = e.replaceBlocks({change});
        expectSound(a.pdf);
        const QList<TextLine> after = linesOf(a.pdf);
        // With three lines or more, at least two come before the last one, so the justified case
        // really has full lines to measure.
        ASSERT_GE(after.size(), 3);
        QStringList words;
        for (int i = 0; i < after.size(); ++i) {
            const TextLine& l = after[i];
            // The words of all lines are gathered in order and compared with the input after the
            // loop, which shows that wrapping lost, repeated and split none.
            words << l.text.split(' ', Qt::SkipEmptyParts);
            EXPECT_GE(l.x, 100 - 0.01);
            EXPECT_LE(l.x + l.w, 250 + 0.6);
            if (i > 0) {
                EXPECT_NEAR(after[i - 1].y - l.y, 18, 0.01);
            }
            // In justified text the last line is not stretched to the right edge, so it is left
            // out of that check.
            const bool last = i == after.size() - 1;
            const QByteArray how(align);
            if (how == "left") {
                EXPECT_NEAR(l.x, 100, 0.01);
            } else if (how == "right") {
                EXPECT_NEAR(l.x + l.w, 250, 0.05);
            } else if (how == "center") {
                EXPECT_NEAR(l.x - 100, 250 - (l.x + l.w), 0.05);
            } else if (!last) {
                EXPECT_NEAR(l.x + l.w, 250, 0.05);
            }
        }
        EXPECT_EQ(words.join(' '), text);
        // The first baseline keeps its distance below the top.
        EXPECT_NEAR(500 - after[0].y, block.top - block.firstBaseline, 0.01);
    }
}

TEST(TextRewrite, ARestyledParagraphUsesTheStandardFontOfItsNewStyle)
{
    Engine e(onePage({{72, 700, "Plain words", 12, Font::DejaVuSans}}));
    const TextBlock block = e.blocks().value(0);
    // The words are the same as before, so the change of font comes from the style alone. Keeping
    // the lines holds the baseline at 700 although the size grows from 12 to 20.
    BlockEdit change = edit(block.id, "Plain words", true);
    BlockStyle style;
    style.bold = true;
    style.family = "serif";
    style.size = 20;
    style.color = QList<double>{1, 0, 0};
    change.style = style;
    const Answer a = e.replaceBlocks({change});
    EXPECT_EQ(a.plan, "Times-Bold");
    const TextLine l = linesOf(a.pdf).value(0);
    EXPECT_EQ(l.text, "Plain words");
    EXPECT_EQ(l.base, "Times-Bold");
    EXPECT_EQ(l.size, 20);
    EXPECT_EQ(l.color, (QList<double>{1, 0, 0}));
    EXPECT_NEAR(l.y, 700, 0.01);
}

TEST(TextRewrite, SeveralParagraphEditsInOneCall)
{
    Engine e(onePage({{72, 700, "Keep me apart", 12, Font::DejaVuSans},
                      {72, 500, "Delete me", 12, Font::DejaVuSans},
                      {72, 300, "Rewrite me", 12, Font::DejaVuSans}}));
    const QList<TextBlock> blocks = e.blocks();
    ASSERT_EQ(blocks.size(), 3);
    // One call removes a paragraph and rewrites another, and a single plan answers for both. The Ω
    // has no code in the own font and no font was sent, hence Helvetica.
    const Answer a =
        e.replaceBlocks({edit(blocks[1].id, ""), edit(blocks[2].id, "Rewritten Ω", true)});
    EXPECT_EQ(a.plan, "Helvetica");
    EXPECT_EQ(allText(linesOf(a.pdf)), QString::fromUtf8("Keep me apart\nRewritten Ω"));

    // The blocks are read again because the call above changed the document, and the next edits
    // need ids that belong to it.
    const QList<TextBlock> left = e.blocks();
    ASSERT_EQ(left.size(), 2);
    // A text of a single space counts as removal just as an empty one does.
    const Answer emptied = e.replaceBlocks({edit(left[0].id, ""), edit(left[1].id, " ")});
    EXPECT_EQ(emptied.plan, "removed");
    EXPECT_TRUE(linesOf(emptied.pdf).isEmpty());
}

TEST(TextRewrite, AddTextSetsANewParagraph)
{
    Engine e(onePage({{72, 700, "Existing", 12, Font::DejaVuSans}}));
    NewText t;
    t.x = 100;
    t.top = 400;
    t.width = 300;
    t.text = "Added words\nsecond line";
    t.size = 14;
    t.family = "serif";
    t.italic = true;
    t.align = "center";
    const Answer a = e.addText(t);
    EXPECT_FALSE(a.hasPlan);
    expectSound(a.pdf);
    const QList<TextLine> after = linesOf(a.pdf);
    ASSERT_EQ(after.size(), 3);
    const TextLine* added = find(after, "Added words");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->base, "Times-Italic");
    EXPECT_EQ(added->color, (QList<double>{0, 0, 0})); // the empty colour list is black
    // The box runs from 100 to 400, so a centred line has equal space on both sides of it.
    EXPECT_NEAR(added->x - 100, 400 - (added->x + added->w), 0.05);
    // The baseline lies below the box's top by less than the font size, that is between 386 and
    // 400.
    EXPECT_LT(added->y, 400);
    EXPECT_GT(added->y, 400 - 14);
    // No line height was given, so the lines are 1.2 times the size apart: 14 * 1.2 = 16.8.
    EXPECT_NEAR(find(after, "second line")->y, added->y - 14 * 1.2, 0.01);
    EXPECT_TRUE(pdftotext(a.pdf).contains("Added words"));

    // A colour of three numbers; a font file sent along draws what it can.
    t.text = "Red Ωmega";
    t.top = 200;
    t.color = {1, 0, 0};
    t.family = "sans";
    t.italic = false;
    t.align = "left";
    // t keeps its left edge, width and size from the first addition. The supplied font has all of
    // "Red Ωmega", so the whole line is drawn in it, the plain letters too.
    const Answer b = e.addText(t, base64Of(readFile(dejaVuSansPath())));
    const QList<TextLine> withRed = linesOf(b.pdf);
    const TextLine* red = find(withRed, "Red Ωmega");
    ASSERT_TRUE(red);
    EXPECT_EQ(red->color, (QList<double>{1, 0, 0}));
    EXPECT_EQ(red->base, "DejaVuSans");
    EXPECT_NEAR(red->x, 100, 0.01);
    // Both additions are in the engine's document.
    EXPECT_EQ(linesOf(b.pdf).size(), 4);
}

TEST(TextRewrite, TextIsFoundWhateverOperatorsDrewIt)
{
    PageSpec page;
    page.texts.push_back({72, 100, "Anchor", 12, Font::DejaVuSans});
    // Scaled by the graphics state, kerned in a TJ array, and painted twice (fill, then stroke).
    page.content =
        "q 2 0 0 2 10 20 cm BT /F4 6 Tf 1 0 0 1 31 340 Tm [(Sc)20(aled) -300 (kerned)] TJ ET Q\n"
        "BT /F4 12 Tf 2 Tr 72 600 Td (Twice painted) Tj ET\n"
        "BT /F1 12 Tf 72 500 Td (Line one) Tj 0 -14 TD (Line two) ' ET\n";
    Engine e(PdfBuilder().addPage(page).build());
    const QList<TextLine> before = e.lines();
    for (const char* text : {"Scaled kerned", "Twice painted", "Line two"}) {
        SCOPED_TRACE(text);
        // Read anew in each round, since the edits of the round before changed the document the
        // ids belong to.
        const QList<TextLine> current = e.lines();
        const TextLine* line = find(current, QString::fromLatin1(text));
        ASSERT_TRUE(line) << allText(current).toStdString();
        const TextLine was = *line;
        const Answer a = e.replace(was.id, "New words");
        expectSound(a.pdf);
        const QList<TextLine> after = linesOf(a.pdf);
        EXPECT_FALSE(find(after, QString::fromLatin1(text))) << allText(after).toStdString();
        EXPECT_FALSE(pdftotext(a.pdf).contains(QString::fromLatin1(text)));
        const TextLine* added = find(after, "New words");
        ASSERT_TRUE(added) << allText(after).toStdString();
        EXPECT_NEAR(added->x, was.x, 0.01);
        EXPECT_NEAR(added->y, was.y, 0.01);
        EXPECT_EQ(added->size, was.size);
        // The next edit starts from this one.
        e.replace(added->id, QString("Done ") + text);
    }
    const QList<TextLine> last = e.lines();
    // Each edit puts one line in the place of one, so the count is the same as at the start.
    EXPECT_EQ(last.size(), before.size());
    // "Line one" shares its text object with the rewritten "Line two", so it would be the first to
    // suffer if an edit took out too much.
    EXPECT_TRUE(find(last, "Line one"));
    EXPECT_TRUE(find(last, "Anchor"));
}

TEST(TextRewrite, GlyphsDrawnAfterARestoreGoBackInTheRestoredFont)
{
    PageSpec page;
    page.texts.push_back({72, 100, "Anchor", 12, Font::DejaVuSans});
    // The font chosen inside q ... Q is forgotten at Q: the last line is drawn in F4 again.
    page.content = "BT /F4 12 Tf ET\n"
                   "q BT /F1 12 Tf 72 400 Td (Inner words) Tj ET Q\n"
                   "BT 72 600 Td (Outer font words) Tj ET\n";
    Engine e(PdfBuilder().addPage(page).build());
    TextBlock outer;
    // The block is copied out because the list lives no longer than the loop.
    for (const TextBlock& b : e.blocks()) {
        if (b.text == "Outer font words")
            outer = b;
    }
    ASSERT_FALSE(outer.id.isEmpty());
    // Unchanged text is drawn again through its original codes, so the engine must know which font
    // was current at that point. The last text object names none itself: it uses the F4 set in the
    // first one, since a font choice outlasts ET.
    BlockEdit move = edit(outer.id, outer.text, true);
    move.box = BlockEdit::Box{outer.x + 50, outer.top - 100, std::nullopt};
    const Answer a = e.replaceBlocks({move});
    expectSound(a.pdf);
    const QList<TextLine> after = linesOf(a.pdf);
    const TextLine* moved = find(after, "Outer font words");
    ASSERT_TRUE(moved) << allText(after).toStdString();
    EXPECT_EQ(moved->base, "DejaVuSans");
    EXPECT_TRUE(find(after, "Inner words"));
}

TEST(TextRewrite, AnUnpaintedTextLayerStaysUnpainted)
{
    PageSpec page;
    // The anchor is white, so it leaves no mark on the rendered page and whatever ink is found
    // below must come from the hidden text.
    page.texts.push_back({72, 100, "Anchor", 12, Font::DejaVuSans, 1, 1, 1});
    // Text rendering mode 3 neither fills nor strokes: the words can be read and searched but
    // don't show.
    page.content = "BT /F4 12 Tf 3 Tr 72 600 Td (Hidden words) Tj ET\n"
                   "BT /F4 12 Tf 3 Tr 72 400 Td (Hidden paragraph) Tj ET\n";
    Engine e(PdfBuilder().addPage(page).build());
    const QList<TextLine> lines = e.lines();
    const TextLine* hidden = find(lines, "Hidden words");
    ASSERT_TRUE(hidden);
    e.replace(hidden->id, "Still hidden");
    const QList<TextBlock> blocks = e.blocks();
    // Blocks are listed from the top of the page down, so the second one is the paragraph at 400,
    // after the line at 600.
    BlockEdit move = edit(blocks.value(1).id, "Hidden paragraph", true);
    // Only the left edge is given; top and width stay as they are.
    move.box = BlockEdit::Box{200, std::nullopt, std::nullopt};
    const Answer a = e.replaceBlocks({move});
    EXPECT_TRUE(pdftotext(a.pdf).contains("Still hidden"));

    const QString pdf = writeScratch(a.pdf, "hidden.pdf");
    const QString png = PdfBuilder::tempPath("hidden");
    // With -singlefile the tool adds no page number to the name, so the picture is exactly the
    // given path plus ".png".
    ASSERT_EQ(test::runTool("pdftoppm", {"-r", "20", "-gray", "-png", "-singlefile", pdf, png}), 0);
    QImage image(png + ".png");
    ASSERT_FALSE(image.isNull());
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Each pixel darker than 250 of 255 adds one. The limit is this close to white because
        // thin letters at 20 dpi would leave no more than a pale grey.
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 250;
    }
    EXPECT_EQ(inked, 0);
}

TEST(TextRewrite, ARotatedLineIsRewrittenAlongItsBaseline)
{
    TextRun turned{300, 100, "Turned text", 12, Font::DejaVuSans};
    turned.angle = 90;
    Engine e(onePage({turned}));
    const TextLine before = e.lines().value(0);
    const TextLine after = linesOf(e.replace(before.id, "Turned again").pdf).value(0);
    EXPECT_EQ(after.text, "Turned again");
    // The angle is compared with the one read before the edit, so the test doesn't depend on how
    // the reader expresses a quarter turn.
    EXPECT_EQ(after.angle, before.angle);
    // A line's x and y are where its baseline starts, and that point stays put whatever the new
    // text's length.
    EXPECT_NEAR(after.x, 300, 0.01);
    EXPECT_NEAR(after.y, 100, 0.01);
}

TEST(TextRewrite, RefusalsNameWhatIsWrong)
{
    Engine e(onePage({{72, 700, "Some text", 12, Font::DejaVuSans}}));
    // Gives the refusal's message, or a fixed text when the command went through, so an accepted
    // command shows up as a plain mismatch.
    const auto error = [&](const char* command, const json& args) {
        try {
            e.engine.run(command, args);
        } catch (const EngineError& err) {
            return err.message();
        }
        return QStringLiteral("(no error)");
    };
    // Pages count from 0 in the arguments and from 1 in the messages: index 0 is "page 1" here,
    // and index 3 is "Page 4" below.
    EXPECT_EQ(error("replace", json::array({0, "t99-100", "x", nullptr})),
              "There is no line “t99-100” on page 1.");
    EXPECT_EQ(
        error("replaceBlocks", json::array({0, "[{\"id\":\"b9-9\",\"text\":\"x\"}]", nullptr})),
        "There is no paragraph “b9-9” on page 1.");
    EXPECT_EQ(error("replaceBlocks", json::array({0, "{not json", nullptr})),
              "The engine needs the list of paragraph edits as JSON.");
    // "{}" is valid JSON but holds none of the new text's fields, so this refusal is about the
    // content and not about the syntax.
    EXPECT_EQ(error("addText", json::array({0, "{}", nullptr})), "The new text isn't valid.");
    EXPECT_EQ(error("replace", json::array({3, "t0-8", "x", nullptr})), "Page 4 doesn't exist.");
    // Nothing changed.
    EXPECT_EQ(allText(e.lines()), "Some text");
}
