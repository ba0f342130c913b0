// The cloud and e-mail tools as an AI app calls them, against the local cloud emulator signed in
// as its account: signature requests, share links and the e-mail draft (with a stand-in
// xdg-email on the PATH). The person's answers come from a watcher that answers each approval
// alert as it comes up.

#include "MCPTestSupport.h"
#include "platform/AppPaths.h"

#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"
#include "fixtures/PdfBuilder.h"
#include "mcp/MCPCloudTools.h"
#include "mcp/MCPJsonForm.h"
#include "signrequests/SignRequest.h"
#include "signrequests/SignRequests.h"
#include "sharing/ShareLinkItem.h"
#include "sharing/ShareLinks.h"
#include "support/RecordingProgram.h"

#include <QFileInfo>
#include <QTimeZone>

namespace parvel {
namespace {

using fixtures::PdfBuilder;
using nlohmann::json;

// Answers every approval alert that comes up, whenever it comes (after the tool's network
// calls), and notes what each said.
class Approver {
public:
    // Polls rather than hooking the alert: the tool blocks inside the alert's own event loop, and
    // the timer still fires there. The default answer declines, so a test that names no answer
    // gets a refusal. The answer must equal a button's text exactly, since an alert without such a
    // button is noted but left open.
    explicit Approver(QString answer = QStringLiteral("Don't Allow")) : m_answer(std::move(answer))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A box can still be the active modal widget at the next tick, 5 ms later. The
            // property marks it as dealt with, so one alert adds one entry to the lists and gets
            // one click.
            if (!box || box->property("answered").toBool())
                return;
            // Set before the click, because the click can run further code before this handler
            // returns.
            box->setProperty("answered", true);
            titles << box->text();
            messages << box->informativeText();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == m_answer) {
                    button->click();
                    return;
                }
            }
        });
        m_timer.start();
    }
    // The timer's handler reads m_answer when an alert appears, so a new label applies from the
    // next alert on and one Approver can first decline and then agree.
    void answer(const QString& label) { m_answer = label; }

    // The handler appends to both lists together, so the same index means the same alert as long
    // as a test clears neither. The texts are noted before the click and stay readable after the
    // box is gone.
    QStringList titles, messages;

private:
    QString m_answer;
    // Owned by the Approver, whose address the handler captures. Destroying the timer ends the
    // connection, so the handler can't run on an Approver that has gone out of scope.
    QTimer m_timer;
};

// The message part of an alert, without the line naming who asked.
QString asked(const QString& informative)
{
    // Section 0 is what stands before the first separator. A text without the separator comes back
    // whole, so a missing "Asked by" line doesn't fail a comparison made through this.
    return informative.section(QStringLiteral("\n\nAsked by "), 0, 0);
}

// The value with its keys in sorted order, to compare with a literal.
json plain(const MCPJson& value)
{
    // nlohmann::json keeps object keys in a sorted map, so writing the value out and parsing it
    // again drops the insertion order. The order of arrays still counts.
    return json::parse(value.dump());
}

// The emulator records a request's body as base64. A request without that field gives an empty
// array, but a null value, as lastCallTo returns for no match, makes value() throw.
QByteArray bodyOf(const json& request)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(request.value("bodyBase64", "")));
}

// Runs the tools against one emulator shared by the tests, with the host's bearer and the cloud
// environment replaced for the length of a test. The base gets an empty tool list because the real
// one can be made only after SetUp has set the environment.
class CloudToolsTest : public test::MCPToolsTest {
protected:
    CloudToolsTest() : MCPToolsTest("cloud", {}) {}

    void SetUp() override
    {
        MCPToolsTest::SetUp();
        emulator().reset();
        // Must come before the tool list is made and before a tool runs, since both take the
        // service's address from this environment.
        setCloudEnvironment(test::testEnvironment(emulator().baseURL()));
        token = test::emulatorAccessToken();
        // Without a token the tests would fail later with misleading sign-in replies, so the setup
        // stops here.
        ASSERT_TRUE(token);
        // The lambda reads signedIn at the moment a tool asks for the token. A test can therefore
        // sign the person out or back in between two calls by flipping the flag, without touching
        // the token itself.
        MCPHost::shared().bearer = [this]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> given = signedIn ? token : std::nullopt;
            co_return given;
        };
        // The descriptions name the service's host as it is when the list is made.
        m_tools = makeMCPToolList();
        host = emulator().baseURL().host();
    }
    // Undoes SetUp before the base cleans up. The bearer has to go because it captures this
    // fixture, while the host object is shared and outlives it.
    void TearDown() override
    {
        MCPHost::shared().bearer = nullptr;
        setCloudEnvironment(CloudEnvironment());
        MCPToolsTest::TearDown();
    }
    static test::CloudEmulator& emulator() { return test::CloudEmulator::shared(); }

    QString pdf(const QString& name, int pages = 1)
    {
        return write(name, PdfBuilder().addNumberedPages(pages));
    }
    // Cuts off as many characters as "after" has, without checking that they match, so the caller
    // checks the start first. With "Sent. Each signer gets an email.\n" parsing begins at index
    // 33. An error reply isn't JSON, and parse then throws, which fails the test.
    MCPJson jsonBody(const QString& text, const QString& after = {})
    {
        return MCPJson::parse(text.mid(after.size()).toStdString());
    }
    // Requests of the account made straight through the client, newest last.
    QStringList makeRequests(int count, const QString& title)
    {
        // The same one-page PDF serves for each request; the tests tell requests apart by id.
        const QByteArray bytes = PdfBuilder().addNumberedPages(1).build();
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            SignPerson ann;
            ann.name = QStringLiteral("Ann");
            ann.email = QStringLiteral("ann@example.com");
            SignPerson bob;
            bob.name = QStringLiteral("Bob");
            bob.email = QStringLiteral("bob@example.com");
            SignPerson cy;
            cy.name = QStringLiteral("Cy");
            cy.email = QStringLiteral("cy@example.com");
            // Waits for each request to finish before making the next, so the ids are in order of
            // creation and the last one is the newest.
            const auto made = test::wait(SignRequests::create(bytes, title, {ann, bob, cy}, {},
                                                              false, false, 1, 14, token));
            // An ASSERT can't be used in a function that returns a value. A failed request is
            // reported here and leaves an empty id, which keeps the list as long as the count
            // asked for.
            EXPECT_TRUE(made.value);
            ids << (made.value ? made.value->id : QString());
        }
        return ids;
    }
    // Changes the emulator's state directly, past the client and the tools. This is how a test
    // makes a signer sign, which no tool can do.
    void control(const char* name, const json& body)
    {
        emulator().control("POST", QString::fromLatin1(name),
                           QByteArray::fromStdString(body.dump()));
    }
    // Gives the log in its encoded form, so one text search covers whichever encoded field a
    // secret might have slipped into.
    QString activityLog() const
    {
        return QString::fromUtf8(MCPActivity::encode(m_activity.entries()));
    }
    // Goes through the whole record and keeps overwriting, which leaves the latest match. The
    // result is null when nothing matched.
    json lastCallTo(const char* method, const char* path)
    {
        json last;
        for (const json& request : emulator().requests())
            if (request["method"] == method && request["path"] == path)
                last = request;
        return last;
    }
    // Each comparison adds 0 or 1. Tests use a count of 0 to show that a declined or refused call
    // sent nothing to the service.
    int callsTo(const char* method, const char* path)
    {
        int n = 0;
        for (const json& request : emulator().requests())
            n += request["method"] == method && request["path"] == path;
        return n;
    }

    // Fetched once per test and kept while signedIn is false, so makeRequests and the direct
    // uploads can use it whatever the tools are told.
    std::optional<QString> token;
    bool signedIn = true;
    QString host;
};

TEST_F(CloudToolsTest, TheGroupsComeLastWithTheirFlagsAndTheHostInTheirDescriptions)
{
    QStringList names;
    for (const MCPTool& tool : m_tools)
        names << tool.name;
    // An ASSERT, because the code below indexes the list by position. The cloud and e-mail tools
    // take the last nine places: 28 to 36 of 37.
    ASSERT_EQ(names.size(), 37);
    EXPECT_EQ(names.mid(28),
              (QStringList{"request_signatures", "list_signature_requests", "remind_signer",
                           "cancel_signature_request", "download_signed", "create_share_link",
                           "list_share_links", "revoke_share_link", "email_draft"}));
    struct Flags {
        bool readOnly, destructive, online;
    };
    // One row per tool in the order of the names above, each as read-only, destructive, online.
    // The fourth row is cancel_signature_request, which changes things for good and needs the
    // service; the last is email_draft, the one tool here that stays offline.
    const std::vector<Flags> flags = {{false, true, true},  {true, false, true},
                                      {false, false, true}, {false, true, true},
                                      {false, false, true}, {false, true, true},
                                      {true, false, true},  {false, true, true},
                                      {false, false, false}};
    // Row i belongs to the tool at 28 + i, so a tool added before this group shifts the checks and
    // means changing 28 here, in mid() and in the descriptor indexes below.
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const MCPTool& tool = m_tools[28 + i];
        EXPECT_EQ(tool.readOnly, flags[i].readOnly) << tool.name.toStdString();
        EXPECT_EQ(tool.destructive, flags[i].destructive) << tool.name.toStdString();
        EXPECT_EQ(tool.online, flags[i].online) << tool.name.toStdString();
    }

    // Takes the position in the whole list, not in the group: 28 is request_signatures and 36 is
    // email_draft.
    const auto descriptor = [&](int index) { return toolDescriptorJSON(m_tools[index], host); };
    // The closing sentence depends on the online flag: an online tool names the host and says the
    // document is sent, while email_draft below ends with "Runs on this computer."
    EXPECT_EQ(descriptor(33)["description"],
              "Uploads the PDF to " + host.toStdString() +
                  " and returns a link to it. Options: password, days it works, view only, public "
                  "(search engines may list it) or private, email the link to people, be told "
                  "when it's opened. Asks the person first. Uses " +
                  host.toStdString() + " (the document is sent to Ambrel's servers).");
    EXPECT_EQ(descriptor(35)["description"],
              "Stops a link at once and deletes the PDF from " + host.toStdString() +
                  ". Asks the person first. Uses " + host.toStdString() +
                  " (the document is sent to Ambrel's servers).");
    EXPECT_EQ(descriptor(36)["description"],
              "Opens a new email in your mail app with the PDF attached, for the person to check "
              "and send. Nothing is sent by this tool. Runs on this computer.");
    // Checks the nested schema of a list of objects: both fields are required for each signer,
    // which the tool's own check of the signers enforces again.
    const MCPJson signers = descriptor(28)["inputSchema"]["properties"]["signers"];
    EXPECT_EQ(plain(signers), json::parse(R"({"type": "array", "description": "Who signs", "items":
        {"type": "object", "properties": {"name": {"type": "string"}, "email": {"type": "string"}},
         "required": ["name", "email"]}})"));
    // A tool without arguments still has a "properties" object, an empty one, rather than leaving
    // it out.
    EXPECT_EQ(descriptor(29)["inputSchema"]["properties"], MCPJson::object());
    EXPECT_EQ(descriptor(32)["inputSchema"]["properties"]["output"]["description"],
              "Optional: a .pdf path or a folder (default Documents/Parvel)");
}

TEST(MCPJsonForm, PrettySortedSlashesKeptAndEmptyWhenNotUTF8)
{
    // In the result the slash stays unescaped and é is written as itself, while the quote, the
    // newline and the control character keep their escapes.
    const MCPJson value = json::parse(
        R"({"b": [1, {"z": true, "a": null}], "a": "x/y \"q\"\n\u0001é", "c": [], "d": {}})");
    // Pins the exact layout: two spaces per level, a space on both sides of the colon, and empty
    // arrays and objects closed on the same line.
    EXPECT_EQ(mcpJSONText(value), QStringLiteral("{\n"
                                                 "  \"a\" : \"x/y \\\"q\\\"\\n\\u0001é\",\n"
                                                 "  \"b\" : [\n"
                                                 "    1,\n"
                                                 "    {\n"
                                                 "      \"a\" : null,\n"
                                                 "      \"z\" : true\n"
                                                 "    }\n"
                                                 "  ],\n"
                                                 "  \"c\" : [],\n"
                                                 "  \"d\" : {}\n"
                                                 "}"));
    // These two bytes can't occur in UTF-8, and nlohmann's dump throws on such a string by
    // default. The function must give an empty object instead of letting that reach its caller.
    EXPECT_EQ(mcpJSONText(MCPJson{{"bad", std::string("\xff\xfe")}}), QStringLiteral("{}"));

    // The zone is 3600 seconds ahead of UTC, so 15:05:09.870 becomes 14:05:09Z. The milliseconds
    // are cut, not rounded: rounding would give second 10.
    const QDateTime paris(QDate(2025, 3, 7), QTime(15, 5, 9, 870), QTimeZone(3600));
    EXPECT_EQ(mcpDateFormat(paris), QStringLiteral("2025-03-07T14:05:09Z"));
}

TEST(MCPCloudJSON, RequestsAndLinksLeaveOutWhatTheyDoNotHave)
{
    // No expiry is set, and the expected object below has no "expires" key. A signer who hasn't
    // signed is treated differently: "signed_at" is there as an empty string.
    SignRequest request;
    request.id = QStringLiteral("sr-1");
    request.title = QStringLiteral("Lease");
    request.status = QStringLiteral("sent");
    request.createdAt = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), QTimeZone::utc());
    request.manage = QStringLiteral("https://cloud.example/sign/manage/sr-1?k=s");
    SignRequest::Signer ann;
    ann.idx = 0;
    ann.name = QStringLiteral("Ann");
    ann.email = QStringLiteral("ann@example.com");
    ann.status = QStringLiteral("sent");
    ann.canRemind = true;
    request.signers = {ann};
    // Compares the complete object, so a key added to the output fails here until it is listed
    // too.
    EXPECT_EQ(plain(signatureRequestJSON(request)), json::parse(R"({"id": "sr-1", "title": "Lease",
        "status": "sent", "created": "2025-03-07T14:05:09Z", "ordered": false,
        "tracking_link": "https://cloud.example/sign/manage/sr-1?k=s",
        "signers": [{"index": 0, "name": "Ann", "email": "ann@example.com", "status": "sent",
                     "signed_at": "", "can_remind": true}]})"));

    ShareLinkItem link;
    link.id = QStringLiteral("l1");
    link.url = QStringLiteral("https://cloud.example/s/l1");
    // A day in the past, relative to now, so "live" is false whenever the test runs.
    link.expiresAt = QDateTime::currentDateTimeUtc().addDays(-1);
    link.fileName = QStringLiteral("Report.pdf");
    EXPECT_EQ(shareLinkJSON(link)["name"], "Report.pdf");
    EXPECT_EQ(shareLinkJSON(link)["live"], false);
    // The name falls back step by step. With neither a title nor a file name, the link's own URL
    // is used, so the name isn't empty.
    link.fileName.reset();
    EXPECT_EQ(shareLinkJSON(link)["name"], "https://cloud.example/s/l1");
    // With a title set, the title is used in place of the URL.
    link.title = QStringLiteral("Q3");
    EXPECT_EQ(shareLinkJSON(link)["name"], "Q3");
}

TEST_F(CloudToolsTest, SignersAreCheckedInOrderBeforeTheAccountAndBeforeAsking)
{
    const QString path = pdf(QStringLiteral("Lease.pdf"));
    // Being signed out makes the order visible: signers that pass the check get the sign-in reply,
    // and signers that fail get the signer reply, though both calls lack an account.
    signedIn = false;
    Approver person;
    const QString refused = QStringLiteral("Each signer needs a name and a valid email.");
    const QString guard = QStringLiteral(
        "Parvel isn't signed in to a Ambrel account. The person can sign in from Parvel's sidebar "
        "(it's free).");
    struct Case {
        const char* signers;
        // A reference to one of the two strings above, which outlive the loop.
        const QString& expected;
    };
    // One bad entry refuses the whole list, whether it is a bare string, lacks an email or has a
    // number for one. The domain's last part needs two letters: "example.c" fails and "example.co"
    // passes. Blanks around an email are ignored, but a comma or semicolon inside it is refused. A
    // name of spaces counts as empty, while a name holding just a newline passes.
    for (const Case& c : {
             Case{R"([])", refused},
             Case{R"([{"name": "Ann", "email": "ann@example.com"}, "bob@example.com"])", refused},
             Case{R"([{"name": "Ann", "email": "ann@example.c"}])", refused},
             Case{R"([{"name": "Ann", "email": "ann@example.co"}])", guard},
             Case{R"([{"name": "Ann", "email": "  ann@example.com\t"}])", guard},
             Case{R"([{"name": "Ann", "email": "a,nn@example.com"}])", refused},
             Case{R"([{"name": "Ann", "email": "a;nn@example.com"}])", refused},
             Case{R"([{"name": "   ", "email": "ann@example.com"}])", refused},
             Case{R"([{"name": "\n", "email": "ann@example.com"}])", guard},
             Case{R"([{"name": "Ann", "email": "ann@example.com"}, {"name": "Bob"}])", refused},
             Case{R"([{"name": "Ann", "email": 7}])", refused},
         }) {
        MCPJson arguments{{"path", path.toStdString()}, {"signers", json::parse(c.signers)}};
        EXPECT_EQ(text("request_signatures", arguments), c.expected) << c.signers;
    }
    // Neither reply may come after a question: the person isn't bothered with a call that can't go
    // ahead.
    EXPECT_TRUE(person.titles.isEmpty());
    EXPECT_EQ(callsTo("POST", "/api/app/sign"), 0);
}

// A long list of signers is named by its first few: the question stays on the screen.
TEST_F(CloudToolsTest, ManySignersAreAskedAboutAsTheFirstFewAndHowManyMore)
{
    const QString path = pdf(QStringLiteral("Lease.pdf"), 1);
    Approver person;
    // Three hundred signers, of whom five are named, leaves 300 - 5 = 295 for the "and 295 more"
    // below.
    MCPJson signers = MCPJson::array();
    for (int i = 1; i <= 300; ++i) {
        const std::string n = std::to_string(i);
        signers.push_back({{"name", "Signer " + n}, {"email", "s" + n + "@example.com"}});
    }
    // The reply isn't looked at. The Approver declines by default, so the call ends at the
    // question and nobody is sent anything.
    text("request_signatures", {{"path", path.toStdString()}, {"signers", signers}});
    ASSERT_EQ(person.messages.size(), 1);
    EXPECT_TRUE(asked(person.messages[0])
                    .startsWith(QStringLiteral(
                        "To: Signer 1 <s1@example.com>, Signer 2 <s2@example.com>, Signer 3 "
                        "<s3@example.com>, Signer 4 <s4@example.com>, Signer 5 <s5@example.com> "
                        "and 295 more\n\n")))
        << asked(person.messages[0]).toStdString();
}

TEST_F(CloudToolsTest, SendingAsksWithTheOrderAndSendsWithTheDefaults)
{
    // Three pages, so that the page number checked in the stored field below differs from that of
    // a one-page PDF.
    const QString path = pdf(QStringLiteral("Lease.pdf"), 3);
    Approver person;
    // Ann's email has blanks around it to follow it through the call: the question and the service
    // get it trimmed, while the reply repeats it as it was given.
    MCPJson arguments = json::parse(R"({"ordered": true, "signers": [
        {"name": "Ann Lee", "email": " ann@example.com "},
        {"name": "Bob", "email": "bob@example.com"}]})");
    arguments["path"] = path.toStdString();
    // A refusal quotes the alert's title and tells the app not to retry by itself.
    EXPECT_EQ(text("request_signatures", arguments),
              QStringLiteral("The person declined in Parvel: Send “Lease.pdf” for signature? "
                             "Don't try again unless they ask."));
    ASSERT_EQ(person.titles.size(), 1);
    EXPECT_EQ(asked(person.messages[0]),
              QStringLiteral("To: Ann Lee <ann@example.com>, Bob <bob@example.com> (in this "
                             "order)\n\nThe PDF is stored on ") +
                  host + QStringLiteral(" while it's being signed, and each person gets an email "
                                        "with a link."));
    EXPECT_EQ(callsTo("POST", "/api/app/sign"), 0);

    // Left out rather than set to false, to show that sending to everyone at once is the default.
    arguments.erase("ordered");
    person.answer(QStringLiteral("Send"));
    const QString reply = text("request_signatures", arguments);
    // Index 1, as the declined call above was the first alert. The recipients now end without "(in
    // this order)".
    EXPECT_TRUE(asked(person.messages[1]).startsWith(
        QStringLiteral("To: Ann Lee <ann@example.com>, Bob <bob@example.com>\n\n")));
    const QString head = QStringLiteral("Sent. Each signer gets an email.\n");
    // Must hold before jsonBody cuts the head off by its length.
    ASSERT_TRUE(reply.startsWith(head)) << reply.toStdString();
    const MCPJson sent = jsonBody(reply, head);
    EXPECT_EQ(sent["signers"], json::parse(R"([{"name": "Ann Lee", "email": " ann@example.com "},
        {"name": "Bob", "email": "bob@example.com"}])"));
    const std::string id = sent["request_id"];

    // What the service got: the title, 14 days, no message, all at once, the page count.
    const json stored = emulator().stored()["signRequests"][id];
    EXPECT_EQ(stored["title"], "Lease");
    EXPECT_EQ(stored["message"], "");
    EXPECT_EQ(stored["ordered"], false);
    EXPECT_EQ(stored["signers"][0]["email"], "ann@example.com");
    // Both times are in milliseconds and a day has 86400000 of them. The integer division drops a
    // remainder, so a little over 14 days still gives 14, but anything short of it gives 13.
    EXPECT_EQ((stored["expiresAt"].get<qint64>() - stored["createdAt"].get<qint64>()) / 86400000,
              14);
    // The call named no field, and 2 is the last of three pages counted from zero.
    EXPECT_EQ(stored["fields"][0]["page"], 2);
    const std::string secret = stored["secret"];
    // The tracking link carries the request's secret as "k", which is why the log is searched for
    // it at the end.
    EXPECT_NE(sent["tracking_link"].get<std::string>().find("k=" + secret), std::string::npos);

    const MCPActivity::Entry& entry = m_activity.entries().front();
    EXPECT_EQ(entry.summary, QStringLiteral("Sent Lease.pdf to 2 signer(s)"));
    EXPECT_TRUE(entry.ok);

    // The list shows it, newest first, with its link and signers; the secret stays out of the
    // activity log.
    const MCPJson listed = jsonBody(text("list_signature_requests", MCPJson::object()));
    // Guards the index below, and the newest request comes first, so entry 0 is the one just sent.
    ASSERT_FALSE(listed["requests"].empty());
    const MCPJson& request = listed["requests"][0];
    EXPECT_EQ(request["id"], id);
    EXPECT_EQ(request["tracking_link"], sent["tracking_link"]);
    EXPECT_EQ(request["signers"][1]["signed_at"], "");
    // The key is absent, not empty, while the request is still being signed.
    EXPECT_FALSE(request.contains("signed_pdf"));
    EXPECT_TRUE(request.contains("expires"));
    // Both replies above contained the secret within the tracking link, so the log must not store
    // replies as they are.
    EXPECT_FALSE(activityLog().contains(QString::fromStdString(secret)));
}

TEST_F(CloudToolsTest, ListsAreCappedButAnyRequestIsFoundByItsId)
{
    // More than the 50 the tool lists, so the first request made falls outside the list.
    const QStringList ids = makeRequests(80, QStringLiteral("Batch"));
    // Only the uploads: the client's create would list the account's links after each.
    const QByteArray bytes = PdfBuilder().addNumberedPages(1).build();
    for (int i = 0; i < 130; ++i) {
        // The same boundary has to go into the header and the body, or the service couldn't split
        // the parts.
        const QString boundary = ShareLinks::newBoundary();
        APIRequest post = ShareLinks::request("POST", token);
        post.setHeader("content-type", "multipart/form-data; boundary=" + boundary.toUtf8());
        post.body = ShareLinks::createBody(boundary, bytes, QStringLiteral("Share"), std::nullopt,
                                           ShareLinkOptions());
        ASSERT_TRUE(test::wait(ShareLinks::send(std::move(post))).value);
    }
    // 80 requests and 130 links were made, so these sizes come from the tools' own caps of 50 and
    // 100.
    EXPECT_EQ(jsonBody(text("list_signature_requests", MCPJson::object()))["requests"].size(), 50u);
    EXPECT_EQ(jsonBody(text("list_share_links", MCPJson::object()))["links"].size(), 100u);

    // The first one made is the 80th of the service's newest-first list.
    Approver person(QStringLiteral("Send"));
    // Its place, 80, lies beyond the 50 listed, so the reminder must look the id up further than
    // the list tool shows.
    const MCPJson first{{"request_id", ids.first().toStdString()}};
    // All three signers are still to sign, and without a signer_index each of them is reminded.
    EXPECT_EQ(text("remind_signer", first), QStringLiteral("Reminder sent to 3 signer(s)."));
    EXPECT_EQ(person.titles, QStringList{QStringLiteral("Send a reminder for “Batch”?")});
    EXPECT_EQ(asked(person.messages[0]),
              QStringLiteral("An email reminder goes to the signer(s) who haven't signed yet."));
    // The same call straight away runs into the ten-minute limit, and the reply tells the app to
    // wait.
    EXPECT_EQ(text("remind_signer", first),
              QStringLiteral(
                  "A reminder went out less than 10 minutes ago. Try again a little later."));
    // A different request, so the limit just met doesn't apply. Signers count from zero, so index
    // 1 is Bob and one reminder goes out.
    MCPJson one{{"request_id", ids.last().toStdString()}, {"signer_index", 1}};
    EXPECT_EQ(text("remind_signer", one), QStringLiteral("Reminder sent to 1 signer(s)."));
}

TEST_F(CloudToolsTest, MissingAndUnknownIdsAreToldBeforeAnythingIsAsked)
{
    // Would agree to a reminder if asked, so the empty list of titles at the end shows that no
    // question came up.
    Approver person(QStringLiteral("Send"));
    EXPECT_EQ(text("remind_signer", MCPJson::object()), QStringLiteral("Missing \"request_id\"."));
    // An empty id counts as a missing one and isn't looked up.
    EXPECT_EQ(text("download_signed", {{"request_id", ""}}),
              QStringLiteral("Missing \"request_id\"."));
    EXPECT_EQ(text("cancel_signature_request", {{"request_id", "sr-none"}}),
              QStringLiteral("No signature request sr-none. Use list_signature_requests."));
    // While signed out, a missing id is still the first thing reported; the account matters only
    // once there is an id.
    signedIn = false;
    EXPECT_EQ(text("revoke_share_link", MCPJson::object()), QStringLiteral("Missing \"id\"."));
    EXPECT_TRUE(text("revoke_share_link", {{"id", "x"}})
                    .startsWith(QStringLiteral("Parvel isn't signed in")));
    EXPECT_TRUE(person.titles.isEmpty());
}

TEST_F(CloudToolsTest, CancellingWaitsForThePerson)
{
    const QString id = makeRequests(1, QStringLiteral("Deal")).first();
    Approver person;
    const MCPJson arguments{{"request_id", id.toStdString()}};
    EXPECT_EQ(text("cancel_signature_request", arguments),
              QStringLiteral("The person declined in Parvel: Cancel the signature request “Deal”? "
                             "Don't try again unless they ask."));
    EXPECT_EQ(asked(person.messages[0]),
              QStringLiteral("The signers' links stop working. This can't be undone."));
    // Read back from the service rather than from the tool's reply: after the refusal the request
    // must still be open.
    EXPECT_EQ(jsonBody(text("list_signature_requests", {}))["requests"][0]["status"], "sent");

    person.answer(QStringLiteral("Cancel Request"));
    EXPECT_EQ(text("cancel_signature_request", arguments), QStringLiteral("Canceled."));
    EXPECT_EQ(jsonBody(text("list_signature_requests", {}))["requests"][0]["status"], "canceled");
    // A second cancel finds the request already closed and says so, rather than answering
    // "Canceled." again.
    EXPECT_EQ(text("cancel_signature_request", arguments),
              QStringLiteral("This request is closed: nothing more to send."));
}

TEST_F(CloudToolsTest, TheSignedCopyComesOnceEveryoneSignedAndGoesWhereItIsTold)
{
    const QString id = makeRequests(1, QStringLiteral("Lease")).first();
    const MCPJson arguments{{"request_id", id.toStdString()}};
    // One of the three signers signs, which gives the "1 of 3" in the reply.
    control("sign/sign", {{"id", id.toStdString()}, {"signer", 1}});
    EXPECT_EQ(text("download_signed", arguments),
              QStringLiteral("Not everyone has signed yet (1 of 3)."));
    control("sign/complete", {{"id", id.toStdString()}});
    // The emulator's own file of the signed PDF, opened here and compared byte for byte with the
    // saved copy below.
    QFile sent(emulator().statePath() + QStringLiteral("/sign/") + id + QStringLiteral(".pdf"));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));

    const QString documents = m_home + QStringLiteral("/Documents");
    const QString parvel = documents + QStringLiteral("/Parvel/");
    // Without "output" the file goes to Documents/Parvel, named after the request's title.
    EXPECT_EQ(text("download_signed", arguments),
              QStringLiteral("Saved the signed PDF: ") + parvel + QStringLiteral("Lease (signed).pdf"));
    // In the default folder a taken name gets a number instead of a question, and the first copy
    // stays as it was.
    EXPECT_EQ(text("download_signed", arguments), QStringLiteral("Saved the signed PDF: ") +
                                                      parvel +
                                                      QStringLiteral("Lease (signed) 2.pdf"));
    QFile first(parvel + QStringLiteral("Lease (signed).pdf"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), sent.readAll());

    // The folder has to exist: "Out" is then taken as a place to put the file in, while "copy"
    // below, which doesn't exist, is taken as a file name and gets ".pdf" added.
    ASSERT_TRUE(QDir().mkpath(documents + QStringLiteral("/Out")));
    MCPJson into = arguments;
    // The "~" stands for the test's own home folder, as the reply's path shows.
    into["output"] = "~/Documents/Out";
    EXPECT_EQ(text("download_signed", into), QStringLiteral("Saved the signed PDF: ") + documents +
                                                 QStringLiteral("/Out/Lease (signed).pdf"));
    into["output"] = "~/Documents/copy";
    EXPECT_EQ(text("download_signed", into),
              QStringLiteral("Saved the signed PDF: ") + documents + QStringLiteral("/copy.pdf"));
    EXPECT_TRUE(QFileInfo::exists(documents + QStringLiteral("/copy.pdf")));

    // An existing file is replaced only when the person agrees; a place out of reach never.
    Approver person;
    // The path is the same as in the last call, so copy.pdf now exists. A name the caller chose is
    // not numbered; the person is asked.
    EXPECT_EQ(text("download_signed", into),
              QStringLiteral("The person declined in Parvel: Save over “copy.pdf”? Don't try "
                             "again unless they ask."));
    into["output"] = "/tmp/elsewhere.pdf";
    EXPECT_TRUE(text("download_signed", into)
                    .startsWith(QStringLiteral("Parvel can't reach /tmp/elsewhere.pdf from an AI "
                                               "app.")));

    // The copy the service sent goes with each call, saved or not.
    const QStringList left = QDir(AppPaths::privateTempDir())
                                 .entryList({QStringLiteral("signed-*")}, QDir::Dirs | QDir::Files);
    // By now downloads have been saved, declined and refused. A leftover entry would mean one of
    // these paths keeps the person's document in the private temporary folder.
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();

    // A download the service refuses says so.
    emulator().addFault({{"path", "/api/sign/signed/" + id.toStdString()}, {"status", 404},
                         {"body", {{"error", "notFound"}}}});
    // The request is complete and was downloaded before, so the failure comes from the fault
    // alone. The reply names the host and offers a retry instead of passing on the service's
    // error.
    EXPECT_EQ(text("download_signed", arguments),
              QStringLiteral("The signed PDF couldn't be downloaded from ") + host +
                  QStringLiteral(". Try again in a moment."));
}

TEST_F(CloudToolsTest, ShareLinksAskWithTheirOptionsAndKeepThePasswordOut)
{
    const QString path = pdf(QStringLiteral("Report.pdf"));
    // The end shared by the questions below, so the table holds just the part that depends on the
    // options.
    const QString hosting = QStringLiteral("\n\nThe PDF is hosted on ") + host +
                            QStringLiteral(" until the link ends or you revoke it.");
    Approver person;
    signedIn = false;
    // The two options contradict each other, and this is reported before the missing account is.
    EXPECT_EQ(text("create_share_link",
                   {{"path", path.toStdString()}, {"public", true}, {"password", "pw-Secret-9"}}),
              QStringLiteral("A public link can't have a password."));
    // An empty password counts as none, so the call passes the option check and stops at the
    // sign-in check.
    EXPECT_TRUE(text("create_share_link",
                     {{"path", path.toStdString()}, {"public", true}, {"password", ""}})
                    .startsWith(QStringLiteral("Parvel isn't signed in")));
    EXPECT_TRUE(person.titles.isEmpty());
    signedIn = true;

    struct Case {
        MCPJson options;
        QString message;
    };
    // Covers the defaults, then two sets of options. A link is private and works for 7 days unless
    // told otherwise, and the addresses to be emailed are spelled out. "notify" isn't mentioned in
    // the question.
    for (const Case& c : {
             Case{MCPJson::object(), QStringLiteral("Private link. Works for 7 days.")},
             Case{{{"days", 30}, {"notify", true}, {"email_to", {"a@example.com", "b@example.org"}}},
                  QStringLiteral("Private link. Works for 30 days. Emailed to: a@example.com, "
                                 "b@example.org")},
             Case{{{"public", true}, {"view_only", true}},
                  QStringLiteral("Public: search engines may list it. Works for 7 days. View only.")},
         }) {
        MCPJson arguments = c.options;
        arguments["path"] = path.toStdString();
        // Cleared for each case so that index 0 is this case's alert. The titles keep growing,
        // which is why the last one is read after the loop.
        person.messages.clear();
        text("create_share_link", arguments);
        ASSERT_EQ(person.messages.size(), 1);
        EXPECT_EQ(asked(person.messages[0]), c.message + hosting);
    }
    EXPECT_EQ(person.titles.last(), QStringLiteral("Share “Report.pdf” as a link?"));
    // The three cases were declined, so no PDF may have been uploaded.
    EXPECT_EQ(callsTo("POST", "/api/app/share"), 0);

    person.answer(QStringLiteral("Create Link"));
    const MCPJson made = jsonBody(text("create_share_link", {{"path", path.toStdString()},
                                                             {"password", "pw-Secret-9"},
                                                             {"view_only", true}}));
    EXPECT_EQ(asked(person.messages.last()),
              QStringLiteral("Private link. With a password. Works for 7 days. View only.") +
                  hosting);
    // The reply states the opposite of the option: view_only true becomes download_allowed false.
    // The password shows up just as true, not as its text.
    EXPECT_EQ(made["download_allowed"], false);
    EXPECT_EQ(made["password"], true);
    EXPECT_EQ(made["public"], false);
    const QByteArray upload = bodyOf(lastCallTo("POST", "/api/app/share"));
    // In a multipart body a blank line separates a part's headers from its value. The days were
    // left out of the call, so the 7 is the default, sent explicitly.
    EXPECT_TRUE(upload.contains("name=\"days\"\r\n\r\n7\r\n"));
    EXPECT_TRUE(upload.contains("filename=\"Report.pdf\""));
    EXPECT_EQ(m_activity.entries().front().summary, QStringLiteral("Link for Report.pdf"));
    // The password was an argument of the call, so the log must not keep arguments as they are.
    EXPECT_FALSE(activityLog().contains(QStringLiteral("pw-Secret-9")));

    // Newest first, after any an earlier test left on the account.
    const MCPJson links = jsonBody(text("list_share_links", {}))["links"];
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links[0]["id"], made["id"]);
    EXPECT_EQ(links[0]["name"], "Report.pdf");
    EXPECT_EQ(links[0]["live"], true);
    EXPECT_EQ(links[0]["password"], true);
    EXPECT_EQ(links[0]["expires"], made["expires"]);

    // Revoking asks, and a link that has ended is the service's to report.
    person.answer(QStringLiteral("Revoke"));
    EXPECT_EQ(text("revoke_share_link", {{"id", made["id"]}}), QStringLiteral("Revoked."));
    EXPECT_EQ(asked(person.messages.last()),
              QStringLiteral("It stops working at once and the PDF is deleted from ") + host +
                  u'.');
    // The id still belongs to the person, so the reply differs from the one for an unknown id
    // below.
    EXPECT_EQ(text("revoke_share_link", {{"id", made["id"]}}),
              QStringLiteral("This link has ended."));
    EXPECT_EQ(text("revoke_share_link", {{"id", "sl-nobody"}}),
              QStringLiteral("No share link of the person's has the id sl-nobody. "
                             "list_share_links gives the ids."));

    // A listing that fails says so, not that a link wasn't made.
    emulator().addFault({{"path", "/api/app/share"}, {"status", 500}, {"body", "<html></html>"},
                         {"contentType", "text/html"}});
    // The failing answer is an HTML page, which isn't the JSON a listing gives. The tool must cope
    // with that and answer in its own words.
    EXPECT_EQ(text("list_share_links", {}),
              QStringLiteral("The share links couldn't be listed. Check the connection and try "
                             "again."));
}

TEST_F(CloudToolsTest, ALockedPDFIsNeverShared)
{
    const QString path = doc(QStringLiteral("Locked.pdf"));
    // With a user password the PDF can't be opened without it, so this is the kind of file whose
    // recipients couldn't read it either.
    PdfBuilder().addNumberedPages(1).writeTo(path, fixtures::Encryption{"user", "owner"});
    Approver person(QStringLiteral("Create Link"));
    EXPECT_EQ(text("create_share_link", {{"path", path.toStdString()}}),
              QStringLiteral("Locked.pdf is locked with a password. Use unlock_pdf with the "
                             "password first."));
    // The Approver would have agreed, so the refusal comes from the lock check, ahead of the
    // question.
    EXPECT_TRUE(person.titles.isEmpty());
}

// A stand-in xdg-email first on the PATH notes what the mail app would be given.
class EmailDraftTest : public test::MCPToolsTest {
protected:
    // The tool list can be made right at construction here, since the one tool these tests call
    // stays on this computer and needs no cloud environment.
    EmailDraftTest() : MCPToolsTest("email", makeMCPToolList()) {}

    // Optional so that its lifetime can sit inside the base's: created after the base's SetUp and
    // gone before its TearDown.
    std::optional<test::RecordingProgram> mail;
    void SetUp() override
    {
        MCPToolsTest::SetUp();
        mail.emplace(QStringLiteral("xdg-email"));
    }
    void TearDown() override
    {
        mail.reset();
        MCPToolsTest::TearDown();
    }
    // The attachment is handed over as a copy: its file name stands for it here.
    QStringList arguments()
    {
        QStringList out = mail->arguments();
        // indexOf gives -1 when there is no attachment, and the second check covers an option
        // without a value, so the list is changed only where a path follows.
        const qsizetype attach = out.indexOf(QStringLiteral("--attach"));
        if (attach >= 0 && attach + 1 < out.size())
            out[attach + 1] = QFileInfo(out[attach + 1]).fileName();
        return out;
    }
};

TEST_F(EmailDraftTest, TheMailAppGetsEachFieldAsAnArgument)
{
    const QString file = write(QStringLiteral("Invoice 12.pdf"), PdfBuilder().addNumberedPages(1));
    EXPECT_EQ(text("email_draft", {{"path", file.toStdString()}}),
              QStringLiteral("A new email with Invoice 12.pdf is open in your mail app. The "
                             "person sends it."));
    // Without a subject the file's name minus ".pdf" is used. The attached copy is named with a
    // dash in place of the space.
    EXPECT_EQ(arguments(),
              (QStringList{"--utf8", "--subject", "Invoice 12", "--attach", "Invoice-12.pdf"}));

    // The shell characters in the subject must arrive unchanged, as one argument. The empty body
    // leaves out "--body" altogether, and a single recipient may be a plain string.
    EXPECT_FALSE(call("email_draft", {{"path", file.toStdString()},
                                      {"to", "ann@example.com"},
                                      {"subject", "Q3; $(id)"},
                                      {"body", ""}})["isError"]);
    EXPECT_EQ(arguments(), (QStringList{"--utf8", "--subject", "Q3; $(id)", "--attach",
                                        "Invoice-12.pdf", "ann@example.com"}));
    // A list of recipients becomes one trailing argument each, with the blank before "bob"
    // removed. The body starts with a dash and spans two lines, and must still arrive whole as the
    // value of "--body".
    EXPECT_FALSE(call("email_draft", {{"path", file.toStdString()},
                                      {"to", {"ann@example.com", " bob@example.org"}},
                                      {"body", "-Hi,\nsee attached."}})["isError"]);
    EXPECT_EQ(arguments(),
              (QStringList{"--utf8", "--subject", "Invoice 12", "--body", "-Hi,\nsee attached.",
                           "--attach", "Invoice-12.pdf", "ann@example.com", "bob@example.org"}));
}

TEST_F(EmailDraftTest, RecipientsXdgEmailWouldMisreadAndAMissingMailAppStopIt)
{
    const QString file = write(QStringLiteral("Invoice.pdf"), PdfBuilder().addNumberedPages(1));
    // Covers leading dashes, which would read as options, a mailto link with its own attachment, a
    // one-letter domain ending, and a space, backslashes or an apostrophe inside the address. The
    // raw string keeps its backslashes, so the tool sees them as typed.
    for (const char* recipient : {"--attach=/etc/passwd", "-x@example.com",
                                  "mailto:a@example.com?attach=/home/a/.secrets", "ann@example.c",
                                  "a b@example.com", R"(q\x27\x2cto\x3d\x27a@b.co)",
                                  "o'brien@example.com"}) {
        // The first recipient is valid, so one bad entry is enough to stop the draft; it isn't
        // dropped while the rest goes ahead.
        const QString reply =
            text("email_draft", {{"path", file.toStdString()}, {"to", {"ok@example.com", recipient}}});
        EXPECT_EQ(reply, QLatin1Char('"') + QString::fromUtf8(recipient) +
                             QStringLiteral("\" isn't an email address. Give each recipient as "
                                            "name@example.com."));
    }
    EXPECT_TRUE(text("email_draft", {{"path", "/etc/hostname"}})
                    .startsWith(QStringLiteral("Parvel can't reach /etc/hostname")));
    // Checked once after the loop and the unreachable path: none of these calls may have got as
    // far as starting the mail program.
    EXPECT_FALSE(mail->started());

    const QByteArray path = qgetenv("PATH");
    // PATH now holds just the test's home folder, so the recording program can't be found and the
    // tool has to report that there is no mail app.
    qputenv("PATH", QFile::encodeName(m_home));
    EXPECT_EQ(text("email_draft", {{"path", file.toStdString()}}),
              QStringLiteral("No mail app is available on this computer."));
    // PATH belongs to the whole process, so it is put back for later tests. The check above is an
    // EXPECT, which lets the test reach this line even when it fails.
    qputenv("PATH", path);
}

} // namespace
} // namespace parvel
