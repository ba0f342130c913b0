// The bridge's writing operations: what they send, what they answer, and which document the
// engine holds afterwards.
#include "fixtures/PdfBuilder.h"
#include "textengine/AwaitTask.h"
#include "textengine/PageTextEngine.h"
#include "textengine/TextEngine.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

// The change count is fixed at 1, so a held document shows up as revision {docID, 1}. The lambda
// keeps its own copy of the bytes, since the engine may ask for them after the arguments are gone.
TextEngine::Source sourceOf(const QString& docID, const QByteArray& pdf)
{
    return {{docID, 1}, [pdf] { return std::optional<QByteArray>(pdf); }};
}

// One line on each page, so value(0) of a page's lines or blocks is all its text.
QByteArray twoPages()
{
    PageSpec first;
    first.texts.push_back({72, 700, "Alpha line", 12, Font::DejaVuSans});
    PageSpec second;
    second.texts.push_back({72, 700, "Beta line", 12, Font::DejaVuSans});
    return PdfBuilder().addPage(first).addPage(second).build();
}

QString textOf(const QByteArray& pdf, int page)
{
    // A fresh engine reads the answer back, so the check rests on the returned bytes and not on
    // state left in the engine under test.
    PageTextEngine engine;
    engine.run("open", json::array({pdf.toBase64().toStdString()}));
    QStringList out;
    for (const TextLine& l :
         engine_json::decodeLines(engine.run("lines", json::array({page})).toUtf8()))
        out << l.text;
    return out.join('\n');
}

BlockEdit edit(const QString& id, const QString& text)
{
    BlockEdit e;
    e.id = id;
    e.text = text;
    return e;
}

} // namespace

// A write changes the document the engine holds, which then no longer matches the window's
// revision. The revision is therefore dropped, and the next command for the same source sends the
// unchanged original again.
TEST(TextEngineRewrite, AWriteAnswersTheNewPdfAndLetsGoOfTheWindowsDocument)
{
    TextEngine engine;
    const auto source = sourceOf("A", twoPages());
    const TextLine line = waitOrThrow(engine.lines(source, 0)).value(0);
    EXPECT_EQ(engine.documentsSent(), 1);

    // The embedded font has no Omega: the installed file of its family goes along.
    const TextEngine::Rewritten r =
        waitOrThrow(engine.replace(source, 0, line, QString::fromUtf8("Ωmega line")));
    EXPECT_EQ(r.plan, "supplied");
    EXPECT_EQ(textOf(r.pdf, 0), QString::fromUtf8("Ωmega line"));
    EXPECT_FALSE(engine.openedRevision());

    // The window's document crosses again for the next command.
    waitOrThrow(engine.blocks(source, 0));
    EXPECT_EQ(engine.documentsSent(), 2);
    const TextBlock block = waitOrThrow(engine.blocks(source, 1)).value(0);
    const TextEngine::Rewritten b =
        waitOrThrow(engine.replaceBlocks(source, 1, {edit(block.id, "Beta rewritten")}, block));
    // The plan is "own" although "r" and "w" don't occur in "Beta line"; only the Omega above
    // needed a supplied font.
    EXPECT_EQ(b.plan, "own");
    EXPECT_EQ(textOf(b.pdf, 1), "Beta rewritten");

    NewText t;
    t.x = 72;
    t.top = 400;
    t.width = 200;
    t.text = "Added";
    t.size = 12;
    t.family = "sans";
    t.align = "left";
    const QByteArray added = waitOrThrow(engine.addText(source, 0, t));
    // Page 1 reads "Alpha line" and not the Omega text, because the source still gives the
    // original PDF: writes through a source don't build on one another. The added text has its top
    // at 400, below the line at 700, so it reads second.
    EXPECT_EQ(textOf(added, 0), "Alpha line\nAdded");
    EXPECT_FALSE(engine.openedRevision());
}

// These calls work on whatever the engine holds, without a source. The first answer can be ignored
// because the engine keeps the change, and the second PDF contains both. Both ids are read before
// either edit. The document came in through a plain "open", so it never has a window's revision.
TEST(TextEngineRewrite, EditsOfTheHeldDocumentAccumulate)
{
    TextEngine engine;
    waitOrThrow(engine.call("open", json::array({twoPages().toBase64().toStdString()})));
    const TextBlock first = engine.openedBlocks(0).value(0);
    const TextBlock second = engine.openedBlocks(1).value(0);
    waitOrThrow(engine.replaceOpenedBlocks(0, {edit(first.id, "Alpha changed")}, std::nullopt));
    const QByteArray pdf =
        waitOrThrow(engine.replaceOpenedBlocks(1, {edit(second.id, "Beta changed")}, std::nullopt));
    EXPECT_EQ(textOf(pdf, 0), "Alpha changed");
    EXPECT_EQ(textOf(pdf, 1), "Beta changed");
    EXPECT_FALSE(engine.openedRevision());
}

TEST(TextEngineRewrite, FailuresCarryTheEnginesWords)
{
    TextEngine engine;
    const auto source = sourceOf("F", twoPages());
    TextLine ghost;
    ghost.id = "t500-600";
    // These letters cover the new text, so no font is needed and the unknown id is what fails.
    // Page index 0 is page 1 in the message.
    ghost.ownLetters = "abc";
    try {
        waitOrThrow(engine.replace(source, 0, ghost, "abc"));
        ADD_FAILURE() << "no failure";
    } catch (const TextEngine::Failure& e) {
        EXPECT_EQ(e.message(), "There is no line “t500-600” on page 1.");
    }
    // Nothing is opened here: this call relies on the document that the failed replace above sent
    // and left in the engine.
    try {
        waitOrThrow(engine.replaceOpenedBlocks(0, {edit("b9-9", "x")}, std::nullopt));
        ADD_FAILURE() << "no failure";
    } catch (const TextEngine::Failure& e) {
        EXPECT_EQ(e.message(), "There is no paragraph “b9-9” on page 1.");
    }
    // A failed write leaves the window's document held.
    EXPECT_EQ(engine.openedRevision(), (TextEngine::Revision{"F", 1}));
}
