/*
 * Works AIPanel as a person would: it fills the field, clicks the buttons and reads the labels,
 * which are found by object name, while the emulator plays the service. Questions run
 * asynchronously, so the tests wait for the chat to stop being busy before they look at results.
 * Opening and closing go through the state's setShowAI(), which the panel reacts to. The sign-in
 * gate, the settings, the document registry and the installed window parts are shared by the whole
 * process, so what one test sets there can reach the next.
 */
#include "AssistantTestSupport.h"

#include "ai/AIPanel.h"
#include "canvas/CanvasServices.h"
#include "cloud/PDFAccount.h"
#include "support/LayoutProbe.h"
#include "window/DocumentLayout.h"
#include "window/WindowParts.h"

#include "document/DocRegistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

using namespace parvel;
using namespace parvel::test;

namespace {

// The first page is blank and the text field is on the second, so looking at the first page alone
// would not recognise the form.
QByteArray formPdf()
{
    fixtures::PdfBuilder builder;
    builder.addPage(fixtures::PageSpec{});
    fixtures::PageSpec page;
    page.annotations.push_back(fixtures::Annotation::textField({100, 600, 300, 620}, "name"));
    builder.addPage(page);
    return builder.build();
}

class Panel : public AssistantTest {
protected:
    void TearDown() override
    {
        // The gate is shared and the signed-out test raises it; left up, it would break that
        // test's own check that it starts lowered.
        PDFAccount::shared().setGate(false);
        AssistantTest::TearDown();
    }

    static AIAssistant::Hooks signedOutHooks()
    {
        // Only signedIn differs. The token hook stays in place, so it is the sign-in answer alone
        // that holds a question back.
        AIAssistant::Hooks hooks = signedInHooks();
        hooks.signedIn = [] { return false; };
        return hooks;
    }

    // Keeps the order of the buttons, so comparing the lists checks the order of the prompts as
    // well as their words.
    static QStringList texts(const QList<QAbstractButton*>& buttons)
    {
        QStringList out;
        for (QAbstractButton* b : buttons)
            out << b->text();
        return out;
    }

    OpenState open{paragraphPages({"First paragraph", "Second page"})};
};

TEST_F(Panel, ExamplePromptsOfferTheFormPromptFirstOnlyForAForm)
{
    const QStringList common{
        "Check this contract: key dates, amounts, cancellation terms and anything unusual",
        "Summarize this in 3 points", "Fix the spelling mistakes", "Move the title 30 points lower",
        "Delete the last page"};
    AIPanel plain(open.state, signedOutHooks());
    EXPECT_EQ(texts(plain.exampleButtons()), common);

    // The only widget sits on the second page.
    OpenState form(formPdf());
    AIPanel withForm(form.state, signedOutHooks());
    // The form prompt is put in front and the common ones follow unchanged.
    EXPECT_EQ(texts(withForm.exampleButtons()),
              QStringList{"Explain this form: what each field asks for, in plain words"} + common);
}

TEST_F(Panel, TheOtherDocumentsToggleShowsOnlyWithASecondDocumentOpen)
{
    DocRegistry::registerState(&open.state);
    {
        AIPanel alone(open.state, signedOutHooks());
        // With one document the toggle is not built at all, rather than built and hidden.
        EXPECT_EQ(alone.othersToggle(), nullptr);
    }
    OpenState other(paragraphPages({"Another document"}));
    DocRegistry::registerState(&other.state);
    // A second panel is made after the other document is registered; the test does not ask an open
    // panel to notice it.
    AIPanel panel(open.state, signedOutHooks());
    ASSERT_NE(panel.othersToggle(), nullptr);
    // Off to begin with, because the fixture's SetUp() removes the stored setting. The click then
    // has to write it.
    EXPECT_FALSE(panel.othersToggle()->isChecked());
    panel.othersToggle()->click();
    EXPECT_TRUE(Settings::shared().value(QStringLiteral("aiOtherTabs")).toBool());
}

TEST_F(Panel, SendIsEnabledOnlyForVisibleTextAndIgnoresLineBreaks)
{
    AIPanel panel(open.state, signedInHooks());
    struct Case {
        QString input;
        bool enabled;
    };
    // Spaces and tabs alone disable the button, but a lone line break does not, so send() has to
    // turn down blank text by itself.
    for (const Case& c : {Case{"", false}, Case{"   \t ", false}, Case{"a", true},
                          Case{"  a  ", true}, Case{"\n", true}}) {
        panel.setInput(c.input);
        EXPECT_EQ(panel.sendButton()->isEnabled(), c.enabled) << c.input.toStdString();
    }
    // A line break alone leaves the button enabled, and a click asks nothing.
    panel.sendButton()->click();
    EXPECT_TRUE(panel.assistant().chat().turns().isEmpty());
    // A refused question stays in the field; only one that is sent clears it.
    EXPECT_EQ(panel.input(), "\n");
}

TEST_F(Panel, SignedOutAnExamplePromptStaysInTheFieldAndRaisesTheSignInPrompt)
{
    AIPanel panel(open.state, signedOutHooks());
    // The width matters for the check of clipped texts at the end, and the panel has to be shown
    // because a child of a hidden window never reports itself visible.
    panel.resize(DocumentLayout::aiPanelWidth, 700);
    panel.show();
    // Makes sure that it is the click below that raises the gate.
    ASSERT_FALSE(PDFAccount::shared().gate());
    const QList<QAbstractButton*> examples = panel.exampleButtons();
    ASSERT_FALSE(examples.isEmpty());
    examples.back()->click();
    EXPECT_EQ(panel.input(), "Delete the last page");
    EXPECT_TRUE(panel.assistant().chat().turns().isEmpty());
    EXPECT_TRUE(PDFAccount::shared().gate());
    // The sign-in is checked before anything goes out, so the emulator has seen no request.
    EXPECT_EQ(emulator().requests().size(), 0u);
    // The panel says why nothing was sent.
    auto* note = panel.findChild<QLabel*>(QStringLiteral("signInNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith("Sign in to ask the assistant")) << note->text().toStdString();
    // At the panel's width in the window the note and every prompt show all their words.
    EXPECT_EQ(test::clippedTexts(&panel), QStringList());
}

TEST_F(Panel, AQuestionBecomesATurnWhoseChangesCanBeBroughtBack)
{
    AIPanel panel(open.state, signedInHooks());
    panel.show();
    panel.setInput(QStringLiteral("  Please rewrite the title \n"));
    panel.sendButton()->click();
    EXPECT_TRUE(panel.input().isEmpty());
    ASSERT_EQ(panel.assistant().chat().turns().size(), 1);
    // The turn holds the question without the spaces and line break around it.
    EXPECT_EQ(panel.assistant().chat().turns().front().q, "Please rewrite the title");
    EXPECT_FALSE(panel.sendButton()->isEnabled());

    // Typed while the answer is pending: Return adds no turn and keeps the text.
    panel.setInput(QStringLiteral("And now?"));
    // Called directly, since a click on a disabled button would do nothing and prove nothing about
    // send().
    panel.send();
    EXPECT_EQ(panel.assistant().chat().turns().size(), 1);
    EXPECT_EQ(panel.input(), "And now?");

    ASSERT_TRUE(waitUntil([&] { return !panel.assistant().chat().busy(); }, 60000));
    auto* changes = panel.findChild<QLabel*>(QStringLiteral("changes"));
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(changes->text(), "1 change made");
    auto* bring = panel.findChild<QAbstractButton*>(QStringLiteral("bringBack"));
    ASSERT_NE(bring, nullptr);
    bring->click();
    // The label takes the place of the button once the undo is done, so its arrival is the sign
    // that the page can be checked.
    ASSERT_TRUE(waitUntil([&] { return panel.findChild<QLabel*>("broughtBack") != nullptr; }));
    EXPECT_EQ(panel.findChild<QAbstractButton*>(QStringLiteral("bringBack")), nullptr);
    EXPECT_TRUE(open.state.pdf().page(0).text().contains("First paragraph"));

    // Closing the panel forgets the conversation.
    open.state.setShowAI(true);
    open.state.setShowAI(false);
    EXPECT_TRUE(panel.assistant().chat().turns().isEmpty());
    // With no turns left the example prompts are offered again.
    EXPECT_FALSE(panel.exampleButtons().isEmpty());
}

// A question long enough to wrap gets a bubble tall enough for all its lines.
TEST_F(Panel, AQuestionThatWrapsShowsEveryLine)
{
    AIPanel panel(open.state, signedInHooks());
    panel.resize(320, 700);
    panel.show();
    panel.setInput(QStringLiteral("Could you please rewrite the title of this document so that it "
                                  "reads more clearly, and then tell me what else you changed?"));
    panel.sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel.findChild<QLabel*>(QStringLiteral("question")); }));
    auto* question = panel.findChild<QLabel*>(QStringLiteral("question"));
    // Running the event loop lets the layout give the label its final width. Measured earlier, the
    // wrapping would be worked out for the wrong width.
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return question->isVisible() && question->width() > 0;
    }));
    // Every line inside the bubble, less its padding of 7 points above and below and 10 on
    // either side.
    const QRect text = question->fontMetrics().boundingRect(
        QRect(0, 0, question->width() - 20, 100000), Qt::TextWordWrap, question->text());
    // Taller than two line spacings means at least three lines, so a bubble sized for one or two
    // would fail the next check.
    EXPECT_GT(text.height(), 2 * question->fontMetrics().lineSpacing()); // it does wrap
    EXPECT_GE(question->height(), text.height() + 14);
    EXPECT_LE(question->width(), 320);
    // Lets the answer arrive while the panel still exists, so no question is left running when the
    // test ends.
    ASSERT_TRUE(waitUntil([&] { return !panel.assistant().chat().busy(); }, 60000));
}

TEST_F(Panel, TheMessageLinesUndoStillWorksOnceThePanelIsClosed)
{
    AIPanel panel(open.state, signedInHooks());
    panel.show();
    open.state.setShowAI(true);
    panel.setInput(QStringLiteral("Please rewrite the title"));
    panel.sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !panel.assistant().chat().busy(); }, 60000));
    // The capitals come from the emulator's rewrite and show that there is an edit to undo.
    ASSERT_TRUE(open.state.pdf().page(0).text().contains("FIRST PARAGRAPH"));
    ASSERT_TRUE(open.state.toastUndo().has_value());

    // Closing the panel lets its assistant go; the toast's Undo stays behind.
    QPointer<AIAssistant> first(&panel.assistant());
    open.state.setShowAI(false);
    // Objects passed to deleteLater() go only when their event is handled. Sending those events
    // now makes sure that the Undo below runs without the assistant.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(first.isNull());
    open.state.toastUndo()->run();
    ASSERT_TRUE(
        waitUntil([&] { return open.state.pdf().page(0).text().contains("First paragraph"); }));
}

TEST_F(Panel, TheCanvasHandOffsReachThePanelOnceItIsInstalled)
{
    // Starts from a known state: the part may still be installed, and then the first check below
    // would fail.
    WindowParts::uninstall(WindowPart::aiPanel);
    CanvasServices::Hooks hooks;
    // Asks the registry at each call, so installing the panel later makes the hand-off available
    // without installing the hooks again.
    hooks.aiPanel = [] { return WindowParts::has(WindowPart::aiPanel); };
    CanvasServices::install(hooks);
    EXPECT_FALSE(CanvasServices::available(CanvasServices::HandOff::askAI));
    AIPanel::install(signedInHooks());
    EXPECT_TRUE(CanvasServices::available(CanvasServices::HandOff::askAI));

    // Handed over while the panel is closed: both are taken when it shows, the prompt asked,
    // then the draft left in the field.
    open.state.setAiPrompt(QStringLiteral("Summarize page 1 in a few clear points."));
    open.state.setAiDraft(QStringLiteral("About “First”: "));
    open.state.setShowAI(true);
    // Made without a parent, so the unique_ptr is the sole owner.
    std::unique_ptr<QWidget> made(
        WindowParts::make(WindowPart::aiPanel, open.state, QStringLiteral("test"), nullptr));
    auto* panel = qobject_cast<AIPanel*>(made.get());
    ASSERT_NE(panel, nullptr);
    panel->show();
    // Both are cleared once taken; a prompt left in the state could be asked again the next time
    // the panel opens.
    EXPECT_FALSE(open.state.aiPrompt().has_value());
    EXPECT_FALSE(open.state.aiDraft().has_value());
    ASSERT_EQ(panel->assistant().chat().turns().size(), 1);
    EXPECT_EQ(panel->assistant().chat().turns().front().q,
              "Summarize page 1 in a few clear points.");
    EXPECT_EQ(panel->input(), "About “First”: ");
    ASSERT_TRUE(waitUntil([&] { return !panel->assistant().chat().busy(); }, 60000));

    // While shown, a draft fills the field without asking.
    open.state.setAiDraft(QStringLiteral("About “Second”: "));
    EXPECT_EQ(panel->input(), "About “Second”: ");
    EXPECT_EQ(panel->assistant().chat().turns().size(), 1);

    // The panel goes before the part is uninstalled, and the empty hooks then replace the ones set
    // above, so later tests do not see them.
    made.reset();
    WindowParts::uninstall(WindowPart::aiPanel);
    CanvasServices::install({});
}

} // namespace
