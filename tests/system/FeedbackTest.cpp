/*
 * Drives the feedback sheet against an emulated cloud service and checks what it sends, how it
 * reports the reply, and when it makes no request. The sheet reaches the account through callbacks
 * that read the fixture's own members, so a test signs out by changing a member before it sends.
 * Sending is asynchronous: a click starts it, and finishedSending marks the moment when the
 * outcome can be read from the sheet. What went over the wire is then read back from the
 * emulator's list of requests.
 */
#include "cloud/CloudEmulator.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"
#include "system/Feedback.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSysInfo>

#include <nlohmann/json.hpp>

using namespace parvel;
using namespace parvel::test;
using json = nlohmann::json;

namespace {

class FeedbackTest : public EmulatorTest {
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        token = emulatorAccessToken();
        // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
        // the token unchecked.
        ASSERT_TRUE(token);
        emulator().reset();
    }

    // The callbacks capture the fixture and read its members when called, so a later change of
    // signedIn still takes effect. A sheet built from this must not outlive the fixture.
    FeedbackSheet::Account account()
    {
        FeedbackSheet::Account a;
        a.signedIn = [this] { return signedIn; };
        a.signIn = [this] { ++signIns; };
        // A coroutine lambda reaches its captures through the lambda object, which must therefore
        // be alive while the body runs. The body awaits nothing, so it reads the token without
        // suspending in between.
        a.bearer = [this]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> copy = token; // a member named in co_return is moved from
            co_return copy;
        };
        return a;
    }
    // Filtered by path, so other traffic to the emulator doesn't upset the counts.
    std::vector<json> feedbackRequests()
    {
        std::vector<json> out;
        for (const json& r : emulator().requests())
            if (r["path"] == "/api/app/feedback")
                out.push_back(r);
        return out;
    }
    // Sends `text` from a new sheet and waits for the outcome.
    std::unique_ptr<FeedbackSheet> sendFrom(const QString& text)
    {
        auto sheet = std::make_unique<FeedbackSheet>(nullptr, account());
        sheet->editor()->setPlainText(text);
        // Has to listen before the click: a send that ends within the click would otherwise go
        // unnoticed.
        QSignalSpy finished(sheet.get(), &FeedbackSheet::finishedSending);
        sheet->sendButton()->click();
        EXPECT_TRUE(sheet->sending() || finished.count() == 1);
        // QSignalSpy::wait() waits for a further signal, so calling it after the outcome has come
        // would run out the ten seconds and fail.
        if (finished.isEmpty()) {
            EXPECT_TRUE(finished.wait(10000));
        }
        return sheet;
    }

    std::optional<QString> token;
    bool signedIn = true;
    int signIns = 0;
};

} // namespace

TEST_F(FeedbackTest, SendNeedsThreeCharactersAfterTrimming)
{
    FeedbackSheet sheet(nullptr, account());
    // White space counts only inside the text: "  ab \n\n" trims to two characters, one too few,
    // while "a b" keeps its space and reaches three.
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {{"", false}, {"  ab \n\n", false}, {"\tabc", true}, {"a b", true}};
    for (const auto& c : cases) {
        sheet.editor()->setPlainText(QString::fromUtf8(c.text));
        EXPECT_EQ(sheet.sendButton()->isEnabled(), c.enabled) << c.text;
    }
    sheet.setKind(QStringLiteral("problem"));
    EXPECT_EQ(sheet.editor()->placeholderText(),
              QStringLiteral("What happened, and what did you expect?"));
}

TEST_F(FeedbackTest, TheMessageGoesUntrimmedWithTheAppsDetailsUnderTheAccount)
{
    auto sheet = std::make_unique<FeedbackSheet>(nullptr, account());
    sheet->setKind(QStringLiteral("love"));
    sheet->editor()->setPlainText(QStringLiteral("\n  Lovely tool!  \n"));
    QSignalSpy finished(sheet.get(), &FeedbackSheet::finishedSending);
    sheet->sendButton()->click();
    // Checked before the event loop runs again, so the reply can't have been handled yet; the
    // disabled button blocks a second send meanwhile.
    EXPECT_TRUE(sheet->sending());
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(sheet->sent());
    EXPECT_FALSE(sheet->error());

    const auto requests = feedbackRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(QString::fromStdString(requests[0]["headers"]["authorization"].get<std::string>()),
              QStringLiteral("Bearer ") + *token);
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    // Comparing parsed objects ignores the order of the keys, but a missing or additional field
    // still fails.
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
              json({{"kind", "love"},
                    {"message", "\n  Lovely tool!  \n"},
                    {"app", "pdf"},
                    {"version", "3.2.1 (417)"},
                    {"os", QSysInfo::prettyProductName().toStdString()},
                    {"lang", "en"}}));
}

TEST_F(FeedbackTest, TheOutcomeOfEachReply)
{
    const QString connection =
        QStringLiteral("Couldn't send it. Check your connection and try again.");
    const struct {
        const char* name;
        json fault;
        bool sent;
        std::optional<QString> error;
    } cases[] = {
        {"the daily limit", {{"status", 429}, {"body", {{"error", "tooMany"}}}}, false,
         QStringLiteral("That's a lot of suggestions for one day. Try again tomorrow.")},
        {"any success counts", {{"status", 201}, {"body", ""}}, true, std::nullopt},
        {"no content counts too", {{"status", 204}, {"body", ""}}, true, std::nullopt},
        {"a server error", {{"status", 500}, {"body", ""}}, false, connection},
        // Twice: the network layer may try a dropped request once more by itself.
        {"a dropped connection", {{"drop", true}, {"times", 2}}, false, connection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json fault = c.fault;
        // The path is added here for all the cases, which limits the fault to the feedback
        // request.
        fault["path"] = "/api/app/feedback";
        emulator().addFault(fault);
        auto sheet = sendFrom(QStringLiteral("An idea"));
        EXPECT_EQ(sheet->sent(), c.sent);
        EXPECT_EQ(sheet->error(), c.error);
        EXPECT_FALSE(sheet->sending());
        // After a failure the message stays, ready to send again.
        EXPECT_EQ(sheet->sendButton()->isEnabled(), !c.sent);
    }
}

TEST_F(FeedbackTest, TheServiceTakesTenSuggestionsADayPerAccount)
{
    // Sent "yesterday", on a clock a day and an hour behind: the account's day is whole again
    // for the tests after this one, once the next reset puts the clock right.
    emulator().control("POST", QStringLiteral("clock"),
                       QByteArray::fromStdString(json{{"skewMs", -25 * 3600 * 1000}}.dump()));
    const json stored = emulator().stored();
    const json kept = stored.contains("feedback") ? stored["feedback"].value("user-1", json::array())
                                                  : json::array();
    // Counts from what the service already holds: with 3 kept, i runs from 3 to 9 and sends seven,
    // so the next one is the eleventh.
    for (std::size_t i = kept.size(); i < 10; ++i)
        ASSERT_TRUE(sendFrom(QStringLiteral("Idea %1").arg(i))->sent());
    auto sheet = sendFrom(QStringLiteral("One more"));
    EXPECT_EQ(sheet->error(),
              QStringLiteral("That's a lot of suggestions for one day. Try again tomorrow."));
}

TEST_F(FeedbackTest, SignedOutNoRequestIsMadeAndSignInStarts)
{
    signedIn = false;
    auto sheet = sendFrom(QStringLiteral("Please add this"));
    EXPECT_EQ(sheet->error(), QStringLiteral("Sign in to send a suggestion."));
    // The refused send itself starts the sign-in, once, and the text stays in the editor for
    // another try.
    EXPECT_EQ(signIns, 1);
    EXPECT_FALSE(sheet->sent());
    EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("Please add this"));
    EXPECT_TRUE(feedbackRequests().empty());
}
