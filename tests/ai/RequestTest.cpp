/*
 * Checks the request the assistant sends for a question and the limits on what goes into it.
 * Documents are built in memory and opened as a state; some tests then ask through AIAssistant and
 * read back the recorded request, while others call the builder functions directly. Together they
 * cover the JSON keys and headers, the history, the page and field caps, and the settings that
 * decide whether personal details and other open documents are included. Those settings and the
 * document registry are shared between states, so a test sets them before it builds the body.
 */
#include "AssistantTestSupport.h"

#include "ai/Assist.h"
#include "document/DocRegistry.h"
#include "document/MyDetails.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <set>

using namespace parvel;
using namespace parvel::test;
using fixtures::Annotation;
using fixtures::Box;
using fixtures::PageSpec;

namespace {

AIChat::Turn turn(const QString& q, const QString& a, const QString& log = {}, bool undone = false)
{
    AIChat::Turn t;
    t.q = q;
    t.a = a;
    t.log = log;
    t.undone = undone;
    return t;
}

// Builds the body for the question "Q" without sending it. The only turn is the one being asked,
// so the history plays no part in the tests that use this.
AssistantBody build(const DocState& state, const QList<TextBlock>& blocks = {})
{
    AIChat::Turn asked = turn(QStringLiteral("Q"), {});
    return waitOrThrow(buildAssistantBody({asked}, QStringLiteral("Q"), blocks, state, {})).body;
}

QByteArray formPage(int fields, const std::string& label = {})
{
    PageSpec page;
    if (!label.empty())
        page.texts.push_back({22, 703, label, 6});
    // Wide fields, so that the strip 160 points to their left holds a long label.
    for (int i = 0; i < fields; ++i) {
        // Rows are 11 points apart and 10 high, so neighbours do not touch. Sixty fit, from y =
        // 700 down to 700 - 59 * 11 = 51; field 60 starts again at the top, over field 0, which
        // keeps any number of fields on one page.
        const double y = 700 - (i % 60) * 11;
        page.annotations.push_back(
            Annotation::textField(Box{180, y, 580, y + 10}, "f" + std::to_string(i)));
    }
    fixtures::PdfBuilder builder;
    builder.addPage(page);
    return builder.build();
}

TEST_F(AssistantTest, TheRequestSendsItsNineKeysWithTwoHeadersOnly)
{
    fixtures::PdfBuilder builder;
    PageSpec first;
    // The lower line is added first, so the order in the file differs from the reading order
    // expected of the outline below.
    first.texts.push_back({72, 500, "Lower on the page", 12});
    first.texts.push_back({72, 700, "Title line", 12});
    PageSpec second;
    second.mediaBox = Box{0, 0, 400, 300};
    second.texts.push_back({50, 200, "Second page", 12});
    second.annotations.push_back(Annotation::checkBox(Box{200, 100, 212, 112}, "agree", true));
    builder.addPage(first).addPage(second);
    OpenState open(builder.build());
    AIAssistant assistant(open.state, signedInHooks());
    nextReply({{"answer", "Fine"}});

    // The spaces in front and the newline at the end must not reach the question in the body.
    ask(assistant, QStringLiteral("  What is this?\n"));

    const nlohmann::json request = lastAssistantRequest();
    ASSERT_FALSE(request.is_null());
    EXPECT_EQ(request["method"], "POST");
    const nlohmann::json& headers = request["headers"];
    EXPECT_EQ(headers["content-type"], "application/json");
    EXPECT_EQ(headers["authorization"], "Bearer token-1");
    EXPECT_FALSE(headers.contains("x-app-version"));
    EXPECT_FALSE(headers.contains("x-app-build"));
    EXPECT_NE(headers.value("accept-language", ""), "en"); // the builder's would say "en"

    const nlohmann::json body = lastAssistantBody();
    // Comparing whole sets catches an extra key as well as a missing one.
    std::set<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.insert(it.key());
    EXPECT_EQ(keys, (std::set<std::string>{"outline", "pages", "pageSizes", "question", "history",
                                           "lang", "fields", "me", "others"}));
    EXPECT_EQ(body["question"], "What is this?");
    EXPECT_EQ(body["pages"], 2);
    EXPECT_EQ(body["lang"], "en");
    // Empty lists are still sent as arrays, not left out or null.
    EXPECT_EQ(body["history"], nlohmann::json::array());
    EXPECT_EQ(body["others"], nlohmann::json::array());
    EXPECT_EQ(body["pageSizes"], nlohmann::json::parse(R"([{"w":612,"h":792},{"w":400,"h":300}])"));
    // Reading order: page by page, higher first.
    ASSERT_EQ(body["outline"].size(), 3u);
    EXPECT_EQ(body["outline"][0]["text"], "Title line");
    EXPECT_EQ(body["outline"][1]["text"], "Lower on the page");
    // Page numbers in the outline and fields count from zero, so 1 is the second page, while
    // "pages" is a plain count.
    EXPECT_EQ(body["outline"][2]["page"], 1);
    for (const char* key : {"id", "text", "x", "top", "width", "height", "size", "bold"})
        EXPECT_TRUE(body["outline"][0].contains(key)) << key;
    ASSERT_EQ(body["fields"].size(), 1u);
    EXPECT_EQ(body["fields"][0]["name"], "agree");
    EXPECT_EQ(body["fields"][0]["type"], "checkbox");
    EXPECT_EQ(body["fields"][0]["value"], "Yes");
    EXPECT_EQ(body["fields"][0]["page"], 1);
}

TEST_F(AssistantTest, TheHistoryKeepsFiveEarlierTurnsWithNotesOnTheirChanges)
{
    QList<AIChat::Turn> turns;
    for (int i = 1; i <= 6; ++i)
        turns << turn(QStringLiteral("q%1").arg(i), QStringLiteral("a%1").arg(i));
    turns[3] = turn("q4", "Done.", "deleted [b1]; blank page after 2", true);
    turns[4] = turn("q5", "", "rewrote [b2]");
    // Seven turns in all: the last is left out as the current question, and of the six before it
    // the oldest, q1, is dropped, leaving q2 to q6.
    turns << turn("q7", ""); // the one being asked

    const QList<AssistantBody::Entry> history = assistantHistory(turns);
    ASSERT_EQ(history.size(), 5);
    EXPECT_EQ(history.front().first, "q2");
    // Index 2 is q4. The note on the changes follows the answer on its own line, and the note that
    // they were undone comes after it.
    EXPECT_EQ(history[2].second, "Done.\n[Changes made: deleted [b1]; blank page after 2]\n[The "
                                 "user brought these changes back: they are undone.]");
    // A turn with changes but no answer is kept; its text starts with the newline that would have
    // followed the answer.
    EXPECT_EQ(history[3].second, "\n[Changes made: rewrote [b2]]");
    EXPECT_EQ(history.back().first, "q6");
    EXPECT_TRUE(assistantHistory({turn("only", "")}).isEmpty());
}

TEST_F(AssistantTest, EightyPagesSendTheBlocksAndSizesOfTheFirstSixty)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(80);
    OpenState open(builder.build());
    AIAssistant assistant(open.state, signedInHooks());
    nextReply({{"answer", "Long."}});

    ask(assistant, QStringLiteral("Summarise"));

    const nlohmann::json body = lastAssistantBody();
    EXPECT_EQ(body["pages"], 80);
    EXPECT_EQ(body["pageSizes"].size(), 60u);
    // Starting below zero makes an empty outline fail the check for page 59, the sixtieth page
    // counted from zero.
    int highest = -1;
    for (const nlohmann::json& item : body["outline"])
        highest = std::max(highest, item["page"].get<int>());
    EXPECT_EQ(highest, 59);
    // The state itself holds blocks for the first sixty pages only, so asking did not read the
    // rest of the document into it.
    EXPECT_EQ(open.state.textBlocks().size(), 60);
    EXPECT_FALSE(open.state.textBlocks().contains(60));
}

TEST_F(AssistantTest, FieldsStopAtThreeHundredAndLabelsKeepTheirLastEightyCharacters)
{
    const std::string longLabel(70, 'x');
    // The label is 70 + 13 = 83 characters long, so keeping the last 80 drops three of the x's and
    // leaves the end whole.
    OpenState open(formPage(450, longLabel + " 0123456789AB"));
    const QList<AssistantBody::Field> fields = assistantFormFields(open.state.pdf());
    ASSERT_EQ(fields.size(), 300);
    EXPECT_EQ(fields.front().type, "text");
    EXPECT_EQ(fields.front().label.size(), 80);
    EXPECT_TRUE(fields.front().label.endsWith("0123456789AB"));
    for (const AssistantBody::Field& f : fields)
        EXPECT_EQ(f.page, 0);
}

TEST_F(AssistantTest, DetailsGoOnlyWithTheSettingOnAndAFormToFill)
{
    MyDetails saved;
    saved.name = "Ada";
    saved.postalCode = "75001";
    saveMyDetails(saved);
    const QList<AssistantBody::Entry> details{{"name", "Ada"}, {"postal code", "75001"}};
    struct Case {
        const char* name;
        QVariant setting;
        bool form;
        bool sent;
    };
    // An invalid QVariant stands for a setting that was never stored: the key is removed, and the
    // details are then sent as if it were on. Without a form they stay out whatever the default.
    for (const Case& c :
         {Case{"never set", QVariant(), true, true}, Case{"on", QVariant(true), true, true},
          Case{"off", QVariant(false), true, false}, Case{"no form", QVariant(), false, false}}) {
        SCOPED_TRACE(c.name);
        if (c.setting.isValid())
            Settings::shared().setValue("aiUsesDetails", c.setting);
        else
            Settings::shared().remove("aiUsesDetails");
        OpenState open(c.form ? formPage(1) : paragraphPages({"No form"}));
        const AssistantBody body = build(open.state);
        EXPECT_EQ(body.me.size(), c.sent ? 2 : 0);
        if (c.sent) {
            EXPECT_EQ(body.me[0].first, details[0].first);
            EXPECT_EQ(body.me[1].second, details[1].second);
        }
        // With nothing to send, "me" is still an object, not an array or null.
        EXPECT_TRUE(body.toJson()["me"].is_object());
    }
}

TEST_F(AssistantTest, OtherDocumentsAreTheFirstFourInRegistryOrderWhenAskedFor)
{
    OpenState self(paragraphPages({"This one"}));
    DocRegistry::registerState(&self.state);
    // The registry is given the address of each state, so the states live behind pointers and stay
    // in place when the vector grows.
    std::vector<std::unique_ptr<OpenState>> others;
    const QString longText = QString(200, QLatin1Char('w'));
    for (int i = 0; i < 6; ++i) {
        fixtures::PdfBuilder builder;
        builder.addNumberedPages(45);
        others.push_back(std::make_unique<OpenState>(builder.build()));
        // The first document gets no file URL, and its entry is then titled "PDF" instead of a
        // file name.
        if (i > 0)
            others.back()->state.setFileURL(QUrl::fromLocalFile(QString("/tmp/doc%1.pdf").arg(i)));
        DocRegistry::registerState(&others.back()->state);
    }

    EXPECT_TRUE(build(self.state).others.isEmpty()); // off unless the person turns it on

    Settings::shared().setValue("aiOtherTabs", true);
    const AssistantBody body = build(self.state);
    ASSERT_EQ(body.others.size(), 4);
    EXPECT_EQ(body.others[0].first, "PDF");
    // The asking document is registered first and has no file URL either. Finding doc1.pdf in
    // second place shows that it does not list itself; doc4 and doc5 fall past the limit of four.
    EXPECT_EQ(body.others[1].first, "doc1.pdf");
    EXPECT_EQ(body.others[3].first, "doc3.pdf");
    // Forty pages of the forty-five, one "Page N" each.
    EXPECT_TRUE(body.others[0].second.contains("Page 40"));
    EXPECT_FALSE(body.others[0].second.contains("Page 41"));

    // A long document gives its first 15,000 characters.
    fixtures::PdfBuilder longBuilder;
    for (int i = 0; i < 40; ++i) {
        PageSpec page;
        // At size 1 the 500 characters fit across the page. Each page adds 501 with its line
        // break, so 29 pages give 14,529 and the cut at 15,000 falls inside the thirtieth.
        page.texts.push_back({10, 700, std::string(500, char('a' + i % 26)), 1});
        longBuilder.addPage(page);
    }
    OpenState longDoc(longBuilder.build());
    const AssistantBody::Entry entry = otherDocumentEntry(longDoc.state);
    EXPECT_EQ(entry.second.size(), 15000);
    // The letter changes from page to page, which shows that the text begins with the first page
    // and that a single newline joins it to the second.
    EXPECT_TRUE(entry.second.startsWith(QString(500, 'a') + "\n" + QString(500, 'b')));
}

} // namespace
