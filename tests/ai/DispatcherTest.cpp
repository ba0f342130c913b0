/*
 * Hands lists of actions straight to AIAssistant, without a reply from the service, and checks how
 * they are ordered, grouped into one undo step, counted, logged or skipped. SetUp() reads the text
 * blocks once, and apply() passes that same list each time, with a document revision if the test
 * is about stale answers. turnWith() also stores the outcome in the chat, because bringing changes
 * back starts from a turn's id and its undo step. The hooks record opened tools and confirmation
 * questions in the fixture, and answerYes decides what a confirmation returns.
 */
#include "AssistantTestSupport.h"

#include "ai/Assist.h"

#include <QCoroTimer>

using namespace parvel;
using namespace parvel::test;

namespace {

AIAction action(const QString& kind)
{
    AIAction a;
    a.kind = kind;
    return a;
}

// Only the id ties the action to the block; the blocks themselves reach applyAIActions() as a
// separate list.
AIAction onBlock(const QString& kind, const TextBlock& block)
{
    AIAction a = action(kind);
    a.id = block.id;
    return a;
}

// Pages in actions count from 1, while pageText() and the document count from 0: page 1 here is
// pageText(0).
AIAction onPage(const QString& kind, int page)
{
    AIAction a = action(kind);
    a.page = page;
    return a;
}

class Dispatcher : public AssistantTest {
protected:
    // A document of two paragraphs and an assistant whose tools are recorded.
    void SetUp() override
    {
        // The base goes first: it resets the emulator and points the cloud environment at it.
        AssistantTest::SetUp();
        AIAssistant::Hooks hooks = signedInHooks();
        hooks.openInApp = [this](const QString& slug, DocState&) {
            opened << slug;
            return true;
        };
        // The message is a value parameter, so the coroutine keeps its own copy for as long as it
        // runs.
        hooks.confirm = [this](QString message) -> QCoro::Task<bool> {
            questions << message;
            co_return answerYes;
        };
        assistant = std::make_unique<AIAssistant>(open.state, hooks);
        // One paragraph per page gives one block per page: blocks[0] is on page index 0 and
        // blocks[1] on page index 1. The list is a snapshot and keeps the old positions after an
        // edit.
        blocks = waitOrThrow(ensureTextBlocks(&open.state));
        ASSERT_EQ(blocks.size(), 2);
    }

    // Without a revision no action is dropped as out of date, which lets turnWith() apply several
    // answers in a row to a document that each of them changes.
    AIAssistant::Outcome apply(QList<AIAction> actions, std::optional<int> revision = {})
    {
        return waitOrThrow(assistant->applyAIActions(actions, blocks, revision));
    }

    // A turn as the ask flow leaves it, with the outcome of applying its actions.
    QUuid turnWith(QList<AIAction> actions)
    {
        AIChat::Turn t;
        t.q = QStringLiteral("q");
        const int index = assistant->chat().append(t);
        const AIAssistant::Outcome outcome = apply(actions);
        // The step id is what later lets bringBackChanges() tell this turn's edits from steps made
        // after it.
        assistant->chat().update(index,
                                 [&](AIChat::Turn& turn) { turn.undoStep = outcome.undoStep; });
        assistant->finishAssistantTurn(index, outcome.count, outcome.log);
        return assistant->chat().turns()[index].id;
    }

    QString pageText(int page) { return open.state.pdf().page(page).text(); }

    // Declared before the assistant, so the assistant goes first on destruction and never outlives
    // the state it was given.
    OpenState open{paragraphPages({"First paragraph", "Second paragraph"})};
    std::unique_ptr<AIAssistant> assistant;
    QList<TextBlock> blocks;
    QStringList opened;
    QStringList questions;
    bool answerYes = false;
};

TEST_F(Dispatcher, PhasesRunInTheirOwnOrderAndOneUndoRevertsTheWholeAnswer)
{
    AIAction blank = action("insertBlankPage");
    AIAction compress = action("openTool");
    compress.tool = "compress-pdf";
    AIAction second = action("openTool");
    second.tool = "merge-pdf";
    // Zero means that the history starts empty. Only then does canUndo() being false after a
    // single undo prove that the answer made one step.
    const int stepsBefore = open.undo.canUndo() ? 1 : 0;

    // Given as page, block, tool, tool, but carried out as block, page, tool, as the log shows.
    const AIAssistant::Outcome outcome =
        apply({blank, onBlock("deleteText", blocks[0]), compress, second});

    // The deleted text and the blank page count; the opened tool is logged but not counted, and
    // the second openTool is not carried out at all.
    EXPECT_EQ(outcome.count, 2);
    EXPECT_EQ(outcome.log,
              "deleted [" + blocks[0].id + "]; blank page after 2; opened compress-pdf");
    EXPECT_EQ(opened, QStringList{"compress-pdf"});
    EXPECT_EQ(open.state.pageCount(), 3);
    EXPECT_FALSE(pageText(0).contains("First"));
    EXPECT_EQ(open.undo.undoActionName(), "AI Edit");
    EXPECT_EQ(outcome.undoStep, open.undo.undoStepId());
    EXPECT_EQ(stepsBefore, 0);

    ASSERT_TRUE(open.undo.undo());
    EXPECT_FALSE(open.undo.canUndo()); // it was one step
    EXPECT_EQ(open.state.pageCount(), 2);
    EXPECT_TRUE(pageText(0).contains("First paragraph"));
}

TEST_F(Dispatcher, BlockChangesAddUpAndReachTheEngineOncePerPage)
{
    AIAction right = onBlock("moveText", blocks[0]);
    right.dx = 10.7;
    AIAction more = onBlock("moveText", blocks[0]);
    more.dx = 5;
    more.dy = -3.9;
    AIAction rewrite = onBlock("replaceText", blocks[1]);
    rewrite.text = "Rewritten";
    // Built on a real block, then given an id that matches none, so it must add nothing to the
    // count or the log.
    AIAction unknown = onBlock("deleteText", blocks[0]);
    unknown.id = "no-such-block";

    const AIAssistant::Outcome outcome = apply({right, more, rewrite, unknown});

    EXPECT_EQ(outcome.count, 3);
    // The log cuts each distance towards zero, so 10.7 becomes 10 and -3.9 becomes -3. The move
    // itself keeps the fractions: 10.7 + 5 = 15.7, checked below.
    EXPECT_EQ(outcome.log, "moved [" + blocks[0].id + "] by 10, 0; moved [" + blocks[0].id +
                               "] by 5, -3; rewrote [" + blocks[1].id + "]");
    // Read again from the state, since the fixture's list still has the positions from before the
    // move.
    const QList<TextBlock> after = open.state.textBlocks().value(0);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_NEAR(after.front().x, blocks[0].x + 15.7, 1);
    EXPECT_TRUE(pageText(1).contains("Rewritten"));
    ASSERT_TRUE(open.undo.undo());
    EXPECT_FALSE(open.undo.canUndo());
    EXPECT_TRUE(pageText(1).contains("Second paragraph"));
}

TEST_F(Dispatcher, AnUndoOnlyReplyBringsBackTheLatestTurnWithChangesAndOpensNoGroup)
{
    const QUuid first = turnWith({onBlock("deleteText", blocks[0])});
    const QUuid second = turnWith({action("insertBlankPage"), action("insertBlankPage")});
    assistant->chat().append(AIChat::Turn{}); // the turn whose reply asks to undo
    ASSERT_EQ(open.state.pageCount(), 4);
    const quint64 stepBefore = open.undo.undoStepId();
    const int revision = open.state.revision();

    // Two undo actions in one reply still bring back one turn. If each took one back, the first
    // turn's deletion would be reverted too.
    const AIAssistant::Outcome outcome = apply({action("undo"), action("undo")});

    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(outcome.log, "undid the previous change");
    // 0 stands for no step: the undo used the history and added nothing to it.
    EXPECT_EQ(outcome.undoStep, 0u);
    EXPECT_EQ(open.state.pageCount(), 2);
    // Going back still raises the revision, although the page count is the same as before the
    // second turn.
    EXPECT_GT(open.state.revision(), revision);
    const auto& turns = assistant->chat().turns();
    EXPECT_TRUE(turns[assistant->chat().indexOf(second)].undone);
    EXPECT_FALSE(turns[assistant->chat().indexOf(first)].undone);
    EXPECT_NE(open.undo.undoStepId(), stepBefore);
    EXPECT_FALSE(pageText(0).contains("First")); // the older turn stays
}

TEST_F(Dispatcher, AnUndoWithNothingToBringBackReportsNoChange)
{
    assistant->chat().append(AIChat::Turn{});
    const AIAssistant::Outcome outcome = apply({action("undo")});
    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(outcome.log, "");
}

TEST_F(Dispatcher, BringingBackUndoesOnlyTheTurnsOwnStepAndAsksBeforeLaterOnes)
{
    const QUuid id = turnWith({action("insertBlankPage")});
    ASSERT_EQ(open.state.pageCount(), 3);
    open.state.addBookmark("Mine", 0); // the person's own step, after the turn's

    // The bookmark lies on top of the turn's step, so reaching that step means undoing the
    // bookmark too. A no must leave both in place.
    answerYes = false;
    waitOrThrow(assistant->bringBackChanges(id));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(open.state.pageCount(), 3);
    EXPECT_EQ(open.undo.undoActionName(), "Add Bookmark");
    EXPECT_FALSE(assistant->chat().turns().front().undone);

    answerYes = true;
    waitOrThrow(assistant->bringBackChanges(id));
    EXPECT_EQ(open.state.pageCount(), 2);
    // With a yes both steps are gone, the bookmark and the blank page, so the history is empty.
    EXPECT_FALSE(open.undo.canUndo());
    EXPECT_TRUE(assistant->chat().turns().front().undone);

    // Brought back once, it does nothing more, and the toast's Undo of it is harmless too.
    open.state.addBookmark("Again", 0);
    waitOrThrow(assistant->bringBackChanges(id));
    EXPECT_EQ(open.undo.undoActionName(), "Add Bookmark");
}

TEST_F(Dispatcher, ATurnWhoseStepIsGoneUndoesNothing)
{
    const QUuid id = turnWith({action("insertBlankPage")});
    ASSERT_TRUE(open.undo.undo()); // the person undid it from the menu
    open.state.addBookmark("Mine", 0);
    waitOrThrow(assistant->bringBackChanges(id));
    EXPECT_EQ(open.undo.undoActionName(), "Add Bookmark");
    // No question either: the turn's step is no longer in the history, so there is nothing to
    // confirm.
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(Dispatcher, ADocumentChangedSinceTheQuestionKeepsItsBlocksAndPages)
{
    // Taken before the bookmark, which raises the revision, so the actions arrive with an outdated
    // number.
    const int sent = open.state.revision();
    open.state.addBookmark("Changed meanwhile", 1);
    AIAction compress = action("openTool");
    compress.tool = "compress-pdf";

    const AIAssistant::Outcome outcome =
        apply({onBlock("deleteText", blocks[0]), onPage("deletePage", 2), compress}, sent);

    // The block deletion and the page deletion are skipped because their targets may have shifted.
    // Opening a tool depends on neither and still happens.
    EXPECT_EQ(outcome.skipped, 2);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(outcome.log, "opened compress-pdf");
    EXPECT_EQ(open.state.pageCount(), 2);
    EXPECT_TRUE(pageText(0).contains("First"));
    // The bookmark is still the latest step, so skipped actions leave no empty "AI Edit" step
    // behind.
    EXPECT_EQ(open.undo.undoActionName(), "Add Bookmark");
}

TEST_F(Dispatcher, ActionsThatChangeNothingAreNeitherCountedNorLogged)
{
    // A document of one page is needed here: with the fixture's two pages, deleting page 1 would
    // be a real change.
    OpenState single(paragraphPages({"Alone"}));
    AIAssistant lone(single.state, signedInHooks());
    AIAction turn = onPage("rotatePage", 1);
    turn.degrees = 45;
    AIAction moveNowhere = onPage("movePage", 1);
    moveNowhere.to = 5;
    AIAction far = onPage("duplicatePage", 9);
    // In turn: the only page cannot be deleted, 45 is not a quarter turn, there is no position 5
    // and no page 9, and the last two kinds change nothing.
    const AIAssistant::Outcome outcome = waitOrThrow(lone.applyAIActions(
        {onPage("deletePage", 1), turn, moveNowhere, far, action("Undo"), action("noSuchKind")},
        {}));
    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(outcome.log, "");
    EXPECT_EQ(single.state.pageCount(), 1);
    EXPECT_EQ(single.state.pdf().page(0).rotation(), 0);
}

TEST_F(Dispatcher, TheWindowTakesNoEditWhileAnAnswerIsApplied)
{
    // The person's own rewrite of the second paragraph is still with the engine.
    BlockEdit mine;
    mine.id = blocks[1].id;
    mine.text = "Mine";
    // Not awaited here, so the edit is still running when the answer is applied; the task is kept
    // to be waited for afterwards.
    auto personal = open.state.editBlocks(1, {mine}, "Edit Text");
    ASSERT_TRUE(open.state.engineEditing());

    // Each flag starts at the value that fails the test, so a signal that never comes cannot pass
    // for success.
    bool heldDuring = false, undoDuring = true;
    QObject::connect(&open.state, &DocState::editsHeldChanged, &open.state, [&] {
        if (open.state.editsHeld()) {
            heldDuring = true;
        }
    });
    QObject::connect(&open.state, &DocState::busyChanged, &open.state, [&] {
        if (open.state.editsHeld() && open.state.busy())
            undoDuring = open.undo.canUndo() || open.state.canDeleteSelection();
    });
    // Gives canDeleteSelection() something to delete, so that a false result comes from the hold
    // and not from an empty selection.
    open.state.setSelectedBlocks({blocks[0]});

    const AIAssistant::Outcome outcome = apply({onBlock("deleteText", blocks[0])});
    waitOrThrow(std::move(personal));

    EXPECT_TRUE(heldDuring);
    EXPECT_FALSE(undoDuring);
    EXPECT_FALSE(open.state.editsHeld());
    EXPECT_EQ(outcome.count, 1);
    // The person's step stayed its own: undoing the answer leaves their rewrite.
    EXPECT_EQ(open.undo.undoActionName(), "AI Edit");
    ASSERT_TRUE(open.undo.undo());
    EXPECT_TRUE(pageText(0).contains("First"));
    EXPECT_TRUE(pageText(1).contains("Mine"));
    // After the answer is undone, the person's rewrite is the next step to undo, with its own
    // name.
    EXPECT_EQ(open.undo.undoActionName(), "Edit Text");
}

} // namespace
