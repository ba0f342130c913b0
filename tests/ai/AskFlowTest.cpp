/*
 * Runs whole questions through AIAssistant against the cloud emulator and checks what they leave
 * behind: the turn, the document, the edit message and the toast's Undo. ask() blocks until the
 * chat is no longer busy, so a turn can be read right after it, while tests that need a pending
 * answer queue a delay and call send() themselves. Faults and fixed replies have to be queued
 * before the question they are meant for; otherwise the emulator answers by its own rules. The
 * fixture builds a new two-page document for each test, so page counts are measured from 2.
 */
#include "AssistantTestSupport.h"

using namespace parvel;
using namespace parvel::test;

namespace {

class AskFlow : public AssistantTest {
protected:
    OpenState open{paragraphPages({"First paragraph", "Second paragraph"})};
};

TEST_F(AskFlow, AChangedTurnIsReportedBroughtBackAndToldToTheService)
{
    AIAssistant assistant(open.state, signedInHooks());

    // The emulator's own rules: "rewrite" rewrites the first block of the outline.
    ask(assistant, QStringLiteral("Please rewrite the title"));
    // Copied, because the log is compared again further down, after the undo and a second question
    // have changed the chat.
    const AIChat::Turn turn = assistant.chat().turns().front();
    EXPECT_FALSE(turn.failed);
    EXPECT_EQ(turn.a, "I rewrote the first paragraph.");
    EXPECT_EQ(turn.changes, 1);
    EXPECT_TRUE(turn.log.startsWith("rewrote ["));
    EXPECT_TRUE(open.state.pdf().page(0).text().contains("FIRST PARAGRAPH"));
    EXPECT_EQ(open.state.editMessage(), "1 change made");
    ASSERT_TRUE(open.state.toastUndo().has_value());
    EXPECT_EQ(open.state.toastUndo()->message, "1 change made");

    // The message line's Undo brings the turn back.
    open.state.toastUndo()->run();
    // The turn's flag is polled because run() may return before the undo has finished; the page is
    // read only after that.
    ASSERT_TRUE(waitUntil([&] { return assistant.chat().turns().front().undone; }));
    EXPECT_TRUE(open.state.pdf().page(0).text().contains("First paragraph"));

    nextReply({{"answer", "Noted."}});
    ask(assistant, QStringLiteral("And now?"));
    const nlohmann::json history = lastAssistantBody()["history"];
    // The history holds finished turns only: the question being asked is not in it, so the size is
    // 1 and not 2.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["q"], "Please rewrite the title");
    EXPECT_EQ(history[0]["a"],
              "I rewrote the first paragraph.\n[Changes made: " + turn.log.toStdString() +
                  "]\n[The user brought these changes back: they are undone.]");
}

TEST_F(AskFlow, SeveralChangesAreCountedInTheMessage)
{
    AIAssistant assistant(open.state, signedInHooks());
    // A braced list of pairs that each start with a string becomes a JSON object, so an action
    // with a single field still needs its own inner braces.
    nextReply({{"answer", "Three pages."},
               {"actions",
                {{{"kind", "insertBlankPage"}},
                 {{"kind", "insertBlankPage"}},
                 {{"kind", "duplicatePage"}, {"page", 1}}}}});
    ask(assistant, QStringLiteral("Add pages"));
    EXPECT_EQ(assistant.chat().turns().front().changes, 3);
    EXPECT_EQ(open.state.editMessage(), "3 changes made");
    // Two pages at the start, two blank ones and one duplicate make 5.
    EXPECT_EQ(open.state.pageCount(), 5);
}

TEST_F(AskFlow, EveryFailureEndsTheTurnTheSameWay)
{
    // A fault here leaves out its path; the loop adds the same one to each case.
    struct Case {
        const char* name;
        nlohmann::json fault;
    };
    const std::string path = "/api/app/pdf-assistant";
    const std::vector<Case> cases{
        {"error beside an answer",
         {{"status", 200}, {"body", R"({"answer":"Secret","error":"quota"})"}}},
        {"failed status without answer", {{"status", 502}, {"body", R"({"actions":[]})"}}},
        {"not JSON", {{"status", 200}, {"body", "<html>oops</html>"}}},
        {"an action of the wrong type",
         {{"status", 200},
          {"body", R"({"answer":"x","actions":[{"kind":"deletePage","page":"1"}]})"}}},
        // Qt sends again once on a new connection when a kept-alive one closes: drop both.
        {"dropped connection", {{"drop", true}, {"times", 2}}},
    };
    // One assistant serves all the cases, so failed turns pile up in its chat and each pass has to
    // look at the last one.
    AIAssistant assistant(open.state, signedInHooks());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json fault = c.fault;
        fault["path"] = path;
        emulator().addFault(fault);
        ask(assistant, QStringLiteral("Delete the last page"));
        const AIChat::Turn& turn = assistant.chat().turns().back();
        EXPECT_TRUE(turn.failed);
        // The fixed text replaces whatever the service sent: in the first case the answer "Secret"
        // must not show, although the status is 200.
        EXPECT_EQ(turn.a, AIAssistant::failureText());
        EXPECT_EQ(turn.changes, 0);
        EXPECT_EQ(turn.log, "");
        // A deletion that got through would leave 1 page. The fourth case does name a page, but as
        // the string "1", and that spoils the whole reply.
        EXPECT_EQ(open.state.pageCount(), 2);
        EXPECT_EQ(open.state.editMessage(), std::nullopt);
    }
}

TEST_F(AskFlow, SendIgnoresEmptyQuestionsRunningQuestionsAndSignedOutPeople)
{
    bool signedIn = false;
    AIAssistant::Hooks hooks = signedInHooks();
    // The hook reads the local by reference, so setting it later signs the person in without a new
    // assistant. It is declared before the assistant and so outlives it.
    hooks.signedIn = [&] { return signedIn; };
    AIAssistant assistant(open.state, hooks);

    // The person is signed out here and still gets empty: the text is checked before the sign-in.
    EXPECT_EQ(assistant.send(QStringLiteral(" \n\t")), AIAssistant::SendResult::empty);
    EXPECT_EQ(assistant.send(QStringLiteral("Hello")), AIAssistant::SendResult::signInNeeded);
    EXPECT_TRUE(assistant.chat().turns().isEmpty());
    EXPECT_FALSE(assistant.chat().busy());

    signedIn = true;
    // Half a second of delay keeps the first question pending while the second send() is tried.
    emulator().addFault({{"path", "/api/app/pdf-assistant"}, {"delay", 0.5}});
    EXPECT_EQ(assistant.send(QStringLiteral("Summarise")), AIAssistant::SendResult::sent);
    EXPECT_TRUE(assistant.chat().busy());
    EXPECT_EQ(assistant.send(QStringLiteral("Again")), AIAssistant::SendResult::busy);
    ASSERT_TRUE(waitUntil([&] { return !assistant.chat().busy(); }));
    // The refused "Again" left no turn behind.
    ASSERT_EQ(assistant.chat().turns().size(), 1);
    EXPECT_TRUE(assistant.chat().turns().front().a.startsWith("This document has 2 pages"));
    EXPECT_EQ(open.state.editMessage(), std::nullopt); // no changes, no message
}

// A document opened with its password is read and asked about like any other.
TEST_F(AskFlow, AProtectedDocumentIsSummarizedToo)
{
    // OpenState reads its bytes without a password, so the file, state, view and undo manager are
    // set up by hand here.
    fixtures::PdfBuilder builder;
    for (const char* text : {"Quarterly figures rose.", "Costs fell in spring."}) {
        fixtures::PageSpec page;
        page.texts.push_back({72, 700, text, 12, fixtures::Font::DejaVuSans});
        builder.addPage(page);
    }
    const QString path = fixtures::PdfBuilder::tempPath(QStringLiteral("protected-summary.pdf"));
    builder.writeTo(path, fixtures::Encryption{"open-me", "owner-only"});
    DocState protectedState(PDFFile::readFile(path, QStringLiteral("open-me")));
    FakeView view;
    UndoManager undo;
    protectedState.setView(&view);
    protectedState.setUndo(&undo);

    AIAssistant assistant(protectedState, signedInHooks());
    ask(assistant, QStringLiteral("Summarize this in 3 points"));
    EXPECT_FALSE(assistant.chat().turns().front().failed) << assistant.chat().turns().front().a.toStdString();
    const nlohmann::json body = lastAssistantBody();
    // Null means that no assistant request arrived; stopping here keeps the lookups below from
    // running on a null value.
    ASSERT_FALSE(body.is_null());
    EXPECT_NE(body["outline"].dump().find("Quarterly figures rose."), std::string::npos) << body.dump();
    EXPECT_NE(body["outline"].dump().find("Costs fell in spring."), std::string::npos);
}

TEST_F(AskFlow, AnAnswerToAnOlderDocumentSaysItsEditsWereNotMade)
{
    AIAssistant assistant(open.state, signedInHooks());
    emulator().addFault({{"path", "/api/app/pdf-assistant"}, {"delay", 0.5}});
    ASSERT_EQ(assistant.send(QStringLiteral("Add a blank page")), AIAssistant::SendResult::sent);
    // The person edits while the service thinks.
    ASSERT_TRUE(waitUntil([&] { return !emulator().requests().empty(); }));
    // The wait above puts this edit after the request has gone out, and the delay puts it before
    // the answer. Both are needed for the answer to refer to an older document.
    open.state.addBookmark("Meanwhile", 0);
    ASSERT_TRUE(waitUntil([&] { return !assistant.chat().busy(); }));

    const AIChat::Turn turn = assistant.chat().turns().front();
    // Only the edit is dropped: the answer itself stands, and the blank page is counted as skipped
    // rather than changed.
    EXPECT_FALSE(turn.failed);
    EXPECT_EQ(turn.changes, 0);
    EXPECT_EQ(turn.skipped, 1);
    EXPECT_EQ(open.state.pageCount(), 2);
    ASSERT_TRUE(open.state.editMessage().has_value());
    EXPECT_TRUE(open.state.editMessage()->contains("changed while the AI was answering"));
}

} // namespace
