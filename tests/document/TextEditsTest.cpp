/*
 * Runs text edits on a two-page document and checks the page text, the selection, the message line
 * and the undo steps they leave. Edits are coroutines that share one text engine, so a test first
 * waits for a page's blocks to load, builds edits from their ids, and then waits for the task to
 * end. Failures are reported through the edit message rather than thrown. One test holds the
 * engine to see what happens to changes and undo requests made while an edit is still waiting.
 */
#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "pdf/Search.h"
#include "pdf/Selection.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>

using namespace parvel;
using namespace parvel::test;
using fixtures::Font;
using fixtures::PageSpec;

namespace {

// One paragraph per page, in an embedded font that has the letters the tests type.
QByteArray paragraphs(const QStringList& texts)
{
    fixtures::PdfBuilder builder;
    for (const QString& text : texts) {
        PageSpec page;
        page.texts.push_back({72, 700, text.toStdString(), 12, Font::DejaVuSans});
        builder.addPage(page);
    }
    return builder.build();
}

class TextEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }

    // Loading goes on in the background and gives no value until it is done, hence the polling.
    // Call it again after an edit, since a rewrite empties the cache and may change the block. A
    // page with no blocks gives a default TextBlock instead of reading past the list.
    TextBlock blockOf(int page)
    {
        EXPECT_TRUE(waitUntil([&] { return state.loadBlocks(page).has_value(); }));
        return state.loadBlocks(page).value_or(QList<TextBlock>{}).value(0);
    }

    // Names the paragraph by id and gives its whole new text; an empty text deletes it. The box
    // stays unset, so the paragraph is not asked to move.
    static BlockEdit edit(const TextBlock& block, const QString& text)
    {
        BlockEdit e;
        e.id = block.id;
        e.text = text;
        return e;
    }

    DocState state{PDFFile::read(paragraphs({"First paragraph", "Second paragraph"}), "p.pdf")};
    FakeView view;
    UndoManager undo;
};

TEST_F(TextEdits, AMovedParagraphIsSelectedAtItsNewPlace)
{
    const TextBlock block = blockOf(0);
    BlockEdit move = edit(block, block.text);
    // The text is passed unchanged, so only the position differs. The last member of the box is
    // left unset.
    move.box = BlockEdit::Box{block.x + 100, block.top - 200, std::nullopt};
    waitOrThrow(state.editBlocks(0, {move}, "Move Text"));

    EXPECT_EQ(undo.undoActionName(), "Move Text");
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(state.editMessage(), std::nullopt);
    ASSERT_EQ(state.selectedBlocks().size(), 1);
    EXPECT_NEAR(state.selectedBlocks().front().x, block.x + 100, 1);
    EXPECT_NEAR(state.selectedBlocks().front().top, block.top - 200, 1);
}

// A highlight belongs to its words: a rewrite of its paragraph moves it with them, and one whose
// words are gone goes too; undo brings it back where it was.
TEST_F(TextEdits, AHighlightFollowsItsWordsThroughARewrite)
{
    const TextBlock block = blockOf(0);
    const pdf::Page before = state.pdf().page(0);
    const QList<pdf::Selection> word = pdf::findInPage(before, "paragraph");
    ASSERT_EQ(word.size(), 1);
    pdf::Annotation mark = pdf::addAnnotation(before, pdf::AnnotationType::Highlight,
                                              word.front().bounds(before));
    mark.setQuadRects(word.front().lineRects(before));
    // Fetches the page anew on each call, so it sees the result of the latest edit or undo. It
    // gives one string per annotation: an empty list means the highlight itself is gone, not just
    // that it covers no words.
    const auto underMark = [this] {
        const pdf::Page page = state.pdf().page(0);
        QStringList under;
        for (const pdf::Annotation& a : pdf::annotations(page)) {
            pdf::Selection covered;
            for (const QRectF& q : a.quadRects())
                covered.add(pdf::Selection::inRect(page, q));
            under << covered.string().simplified();
        }
        return under;
    };
    ASSERT_EQ(underMark(), QStringList({"paragraph"}));

    waitOrThrow(state.editBlocks(0, {edit(block, "A much longer First paragraph")}, "Edit Text"));
    EXPECT_EQ(underMark(), QStringList({"paragraph"}));

    // The block is loaded again because the first rewrite changed the paragraph.
    waitOrThrow(state.editBlocks(0, {edit(blockOf(0), "Nothing of it left")}, "Edit Text"));
    EXPECT_TRUE(underMark().isEmpty());
    // The first undo brings back the longer sentence, the second the original one. The highlight
    // must return although the edit being undone had removed it.
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(underMark(), QStringList({"paragraph"}));
}

TEST_F(TextEdits, ADeletedParagraphIsGoneAndNothingIsSelected)
{
    const TextBlock block = blockOf(0);
    // Selected beforehand, so that the empty selection below shows the deletion cleared it.
    state.setSelectedBlocks({block});
    waitOrThrow(state.editBlocks(0, {edit(block, "")}, "Delete Text"));
    EXPECT_FALSE(state.pdf().page(0).text().contains("First"));
    EXPECT_TRUE(state.selectedBlocks().isEmpty());
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(state.pdf().page(0).text().contains("First paragraph"));
}

TEST_F(TextEdits, EditsOfTwoPagesInARowAreBothApplied)
{
    const TextBlock first = blockOf(0);
    const TextBlock second = blockOf(1);
    waitOrThrow(state.editBlocks(0, {edit(first, "First rewritten")}, "Edit Text"));
    // The rewrite of the first page emptied the cache the second edit's block came from.
    ASSERT_FALSE(state.textBlocks().contains(1));
    // The block was loaded before the first edit, so its id has to be found again without the
    // cached blocks.
    waitOrThrow(state.editBlocks(1, {edit(second, "Second rewritten")}, "Edit Text"));
    EXPECT_EQ(state.editMessage(), std::nullopt);
    EXPECT_TRUE(state.pdf().page(0).text().contains("First rewritten"));
    EXPECT_TRUE(state.pdf().page(1).text().contains("Second rewritten"));
}

TEST_F(TextEdits, BlocksOfTwoPagesAreDeletedAndRestyledOnTheirOwnPagesInOneStep)
{
    const TextBlock first = blockOf(0);
    const TextBlock second = blockOf(1);
    state.setSelectedBlocks({first, second});
    state.deleteSelection();
    // deleteSelection() returns no task to wait for, so its effect is polled. Waiting for busy()
    // to end as well matters because undo is refused while the engine is still at work.
    ASSERT_TRUE(waitUntil([&] { return !state.pdf().page(1).text().contains("Second"); }));
    ASSERT_TRUE(waitUntil([&] { return !state.busy(); }));
    EXPECT_FALSE(state.pdf().page(0).text().contains("First"));
    EXPECT_EQ(undo.undoActionName(), "Delete Text");
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(state.pdf().page(0).text().contains("First paragraph"));
    EXPECT_TRUE(state.pdf().page(1).text().contains("Second paragraph"));
    // Nothing is left to undo after a single undo restored both pages, which proves the two
    // deletions were one step.
    EXPECT_FALSE(undo.canUndo());

    state.setSelectedBlocks({blockOf(0), blockOf(1)});
    BlockStyle bigger;
    bigger.size = 20;
    waitOrThrow(state.formatText(bigger));
    EXPECT_EQ(undo.undoActionName(), "Format Text");
    for (int page = 0; page < 2; ++page)
        EXPECT_NEAR(blockOf(page).size, 20, 0.5) << "page " << page + 1;
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(undo.canUndo());
}

// Holds the text engine, as another window's request would: this document's engine calls wait
// at their start until the hold is let go.
std::optional<TextEngine::Hold> holdEngine()
{
    std::optional<TextEngine::Hold> hold;
    // The lambda's captures stay valid because waitFor() returns only when the coroutine has
    // finished, before the temporary lambda is destroyed.
    QCoro::waitFor([&]() -> QCoro::Task<> { hold = co_await TextEngine::shared().hold(); }());
    return hold;
}

TEST_F(TextEdits, AnEditMadeWhileTheEngineWorksIsAStepOfItsOwnAndUndoWaitsForTheEngine)
{
    const TextBlock first = blockOf(0);
    // Each case: an edit made while the deletion waits for the engine, and whether the deletion
    // still applies (not when the edit changed the very page being rewritten).
    struct Case {
        const char* name;
        int page;
        bool deletionApplies;
    };
    for (const Case& c : {Case{"the other page", 1, true}, Case{"the same page", 0, false}}) {
        SCOPED_TRACE(c.name);
        std::optional<TextEngine::Hold> hold = holdEngine();
        // The call runs up to its wait for the engine and then returns, so engineEditing() is
        // already true here. The task is kept and awaited once the hold is let go.
        QCoro::Task<> deleting = state.deleteBlocks(first, {first});
        ASSERT_TRUE(state.engineEditing());

        const pdf::Page page = state.pdf().page(c.page);
        state.addAnnotation(pdf::addAnnotation(page, pdf::AnnotationType::Square,
                                               QRectF(100, 100, 80, 40)),
                            page, false);
        ASSERT_EQ(undo.undoActionName(), "Add Rectangle");
        // Undo and Redo are refused while the engine works, and the message line says so.
        state.setEditMessage(std::nullopt);
        // Undo is still offered though it can't be carried out: that lets the request arrive and
        // be answered with a message. The message was cleared just above, so the one found below
        // comes from the refused undo.
        EXPECT_TRUE(undo.offersUndo());
        EXPECT_FALSE(undo.canUndo());
        EXPECT_FALSE(undo.undo());
        ASSERT_TRUE(state.editMessage().has_value());
        EXPECT_TRUE(state.editMessage()->contains("still being changed"));
        EXPECT_EQ(pdf::annotations(page).size(), 1);

        hold.reset();
        waitOrThrow(std::move(deleting));
        EXPECT_FALSE(state.engineEditing());
        EXPECT_EQ(!state.pdf().page(0).text().contains("First"), c.deletionApplies);
        if (c.deletionApplies) {
            // Two steps: the deletion, then the edit made meanwhile.
            EXPECT_EQ(undo.undoActionName(), "Delete Text");
            // The deletion lands after the annotation and so is undone first. Undoing it must
            // leave the annotation on page 1 alone, so it can't simply put the whole document back
            // as it was before the deletion began.
            ASSERT_TRUE(undo.undo());
            EXPECT_TRUE(state.pdf().page(0).text().contains("First paragraph"));
            EXPECT_EQ(pdf::annotations(state.pdf().page(1)).size(), 1);
        } else {
            // The waiting rewrite was asked for before the page gained its annotation, so it is
            // dropped with a message and adds no undo step. The paragraph stays.
            EXPECT_TRUE(state.editMessage().value_or("").contains("changed while"));
        }
        EXPECT_EQ(undo.undoActionName(), "Add Rectangle");
        ASSERT_TRUE(undo.undo());
        EXPECT_TRUE(pdf::annotations(state.pdf().page(c.page)).isEmpty());
        // Each case ends with the text restored and no undo steps left; the second case relies on
        // this, as it deletes the same block again.
        EXPECT_FALSE(undo.canUndo());
    }
}

TEST_F(TextEdits, AParagraphThatIsNotThereIsAReportedFailure)
{
    TextBlock gone = blockOf(0);
    // An id that matches no paragraph on the page. The task still ends normally, and the message
    // counts pages from one, so page index 0 is "page 1".
    gone.id = "b99-99";
    waitOrThrow(state.editBlocks(0, {edit(gone, "x")}, "Edit Text"));
    EXPECT_EQ(state.editMessage(),
              "This text couldn't be changed: the paragraph isn't on page 1 any more.");
    EXPECT_FALSE(state.busy());
    EXPECT_FALSE(undo.canUndo());

    state.setEditMessage(std::nullopt);
    // An empty list of edits is not a failure: it leaves no message.
    waitOrThrow(state.editBlocks(0, {}, "Edit Text"));
    EXPECT_EQ(state.editMessage(), std::nullopt);
}

TEST_F(TextEdits, RestylingKeepsTheParagraphSelected)
{
    // With nothing selected and no style set, there is nothing to do and no undo step may appear.
    waitOrThrow(state.formatText(BlockStyle{}));
    EXPECT_FALSE(undo.canUndo());

    const TextBlock block = blockOf(0);
    state.setSelectedBlocks({block});
    BlockStyle bigger;
    bigger.size = 16;
    waitOrThrow(state.formatText(bigger));
    EXPECT_EQ(undo.undoActionName(), "Format Text");
    ASSERT_EQ(state.selectedBlocks().size(), 1);
    EXPECT_NEAR(state.selectedBlocks().front().size, 16, 0.5);
}

TEST_F(TextEdits, ALineIsRewrittenOnlyWhenItsTextChanges)
{
    ASSERT_TRUE(waitUntil([&] { return state.loadLines(1).has_value(); }));
    const TextLine line = state.loadLines(1)->value(0);
    // Giving a line its own text back must not reach the undo stack, or leaving a line untouched
    // would count as an edit.
    waitOrThrow(state.editLine(line, line.text));
    EXPECT_FALSE(undo.canUndo());

    waitOrThrow(state.editLine(line, "Second line"));
    EXPECT_EQ(undo.undoActionName(), "Edit Text");
    EXPECT_TRUE(state.pdf().page(1).text().contains("Second line"));

    TextLine missing = line;
    missing.id = "t99-99";
    waitOrThrow(state.editLine(missing, "Nothing"));
    ASSERT_TRUE(state.editMessage().has_value());
    EXPECT_TRUE(state.editMessage()->startsWith("This line couldn't be changed: "));
}

TEST_F(TextEdits, AddedTextIsOneUndoStep)
{
    NewText text;
    text.x = 72;
    text.top = 400;
    text.width = 200;
    text.text = "Added words";
    text.size = 12;
    text.family = "sans";
    text.align = "left";
    waitOrThrow(state.addText(0, text));
    EXPECT_EQ(undo.undoActionName(), "Add Text");
    EXPECT_TRUE(state.pdf().page(0).text().contains("Added words"));
}

TEST(FontNotice, NamesTheStandardFontOnlyForAnotherFamily)
{
    DocState state(numberedFile(1));
    const QString notice = "This PDF's font doesn't have every letter you typed, so the new "
                           "text uses %1, the closest standard font.";
    struct Case {
        QString plan, base;
        std::optional<QString> message;
    };
    // Families are compared, not exact names: ArialMT counts as Helvetica and TimesNewRomanPSMT as
    // Times-Roman, so neither gives a notice, while Calibri does. An unknown base font gives none,
    // nor do the plans that name no standard font, such as "own" or "removed".
    const QList<Case> cases = {
        {"Helvetica", "ArialMT", std::nullopt},
        {"Helvetica", "Calibri", notice.arg("Helvetica")},
        {"Times-Roman", "TimesNewRomanPSMT", std::nullopt},
        {"Times-Roman", "Georgia", notice.arg("Times-Roman")},
        {"Helvetica-Bold", "Helvetica-Bold", std::nullopt},
        {"Courier", "", std::nullopt},
        {"own", "Calibri", std::nullopt},
        {"supplied", "Calibri", std::nullopt},
        {"removed", "Calibri", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.plan + " / " + c.base).toStdString());
        // Set before each case so that an expected nullopt proves the old message was cleared, not
        // merely that none was added.
        state.setEditMessage("an earlier message");
        state.fontNotice(c.plan, c.base);
        EXPECT_EQ(state.editMessage(), c.message);
    }
}

} // namespace
