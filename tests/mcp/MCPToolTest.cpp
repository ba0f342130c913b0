/*
 * Follows a tool call from end to end: typed readers take the JSON arguments, a tool's flags shape
 * its published descriptor, and a call by name runs the tool's coroutine and leaves an entry in an
 * activity log. The call tests share a fixture whose settings hold both the on/off switch and the
 * stored log, so a call's traces can be checked in memory and as stored. The last tests drive the
 * log alone, for its size limit, its stored form and its handling of unusable data. Settings files
 * are named after the running test and removed first, so the tests need no order among themselves.
 */
#include "MCPTestSupport.h"

#include "mcp/MCPActivity.h"
#include "mcp/MCPTool.h"

#include <QSignalSpy>

#include <qcoro/qcorotask.h>

namespace parvel {
namespace {

using test::json;

MCPArgs args(const char* text)
{
    return MCPArgs{json(text)};
}

// The same key can be usable for one reader and absent for another: "3.0" has no integer value yet
// reads as a bool, and the number 3 is true as a bool but absent as a string. An expected {} means
// absent, which callers can tell from 0 or false.
TEST(MCPArgs, ReadersCoerceOrReadAsAbsent)
{
    // hugeInt is 2^64 - 1, which fits an unsigned 64-bit integer but not long long, and big is a
    // double far outside that range. Both would wrap or be undefined in an unchecked cast.
    const MCPArgs a = args(R"({"n3": 3, "n39": 3.9, "neg": -2.5, "t": true, "f": false, "s3": "3",
        "sp3": " 3", "s30": "3.0", "plus": "+4", "minus": "-4", "twoSigns": "+-4", "big": 1e30, "hugeInt": 18446744073709551615,
        "sf": "2.5", "sexp": "1e3", "sspace": " 2.5", "scomma": "2,5", "empty": "", "arr": [1],
        "Yes": "Yes", "TRUE": "TRUE", "one": "1", "no": "no", "zero": 0, "obj": {}})");

    struct IntCase {
        const char* key;
        std::optional<long long> value;
    };
    // Fractions are cut toward zero, so 3.9 gives 3 and -2.5 gives -2, not -3. A string must be an
    // integer in full with at most one sign: "+4" gives 4, while " 3" and "3.0" give nothing.
    for (const IntCase& c : std::initializer_list<IntCase>{{"n3", 3},
                                                           {"n39", 3},
                                                           {"neg", -2},
                                                           {"t", 1},
                                                           {"f", 0},
                                                           {"s3", 3},
                                                           {"plus", 4},
                                                           {"minus", -4},
                                                           {"sp3", {}},
                                                           {"s30", {}},
                                                           {"twoSigns", {}},
                                                           {"hugeInt", {}},
                                                           {"big", {}},
                                                           {"empty", {}},
                                                           {"arr", {}},
                                                           {"obj", {}},
                                                           {"missing", {}}})
        EXPECT_EQ(a.intValue(c.key), c.value) << c.key;

    struct DoubleCase {
        const char* key;
        std::optional<double> value;
    };
    // Exponents count here, so "1e3" is 1000. A leading space or a decimal comma spoils the whole
    // string: "2,5" must not slip through as 2.
    for (const DoubleCase& c : std::initializer_list<DoubleCase>{{"n39", 3.9},
                                                                 {"t", 1.0},
                                                                 {"sf", 2.5},
                                                                 {"sexp", 1000.0},
                                                                 {"plus", 4.0},
                                                                 {"sspace", {}},
                                                                 {"scomma", {}},
                                                                 {"empty", {}},
                                                                 {"arr", {}}})
        EXPECT_EQ(a.doubleValue(c.key), c.value) << c.key;

    struct BoolCase {
        const char* key;
        std::optional<bool> value;
    };
    // Strings here always get an answer: "Yes", "TRUE" and "1" are true, and the rest, even "3.0"
    // and the empty one, are false. Only the array, the object and the missing key are absent.
    for (const BoolCase& c : std::initializer_list<BoolCase>{{"Yes", true},
                                                             {"TRUE", true},
                                                             {"one", true},
                                                             {"n3", true},
                                                             {"t", true},
                                                             {"no", false},
                                                             {"s30", false},
                                                             {"empty", false},
                                                             {"zero", false},
                                                             {"f", false},
                                                             {"arr", {}},
                                                             {"obj", {}},
                                                             {"missing", {}}})
        EXPECT_EQ(a.boolValue(c.key), c.value) << c.key;

    EXPECT_EQ(a.string("s3"), QStringLiteral("3"));
    EXPECT_EQ(a.string("sp3"), QStringLiteral(" 3")); // no trimming
    // Given but empty reads the same as not given, so a tool needs one check for both.
    EXPECT_EQ(a.string("empty"), std::nullopt);
    EXPECT_EQ(a.string("n3"), std::nullopt);
}

// The list readers differ on a wrong item: strings skips it and keeps the others, while objects
// gives up the whole list, so a partly wrong list never passes for a shorter right one.
TEST(MCPArgs, ListAndDictionaryReaders)
{
    const MCPArgs a = args(R"({"mixed": ["a", 1, "b"], "one": "a", "num": 5,
        "objs": [{"id": "x"}, {"id": "y"}], "badObjs": [{"id": "x"}, 5], "dict": {"k": 1}})");
    EXPECT_EQ(a.strings("mixed"), (QStringList{"a", "b"}));
    // A lone string stands for a list of one.
    EXPECT_EQ(a.strings("one"), QStringList{"a"});
    EXPECT_TRUE(a.strings("num").isEmpty());
    EXPECT_EQ(a.objects("objs").size(), 2u);
    EXPECT_TRUE(a.objects("badObjs").empty());
    EXPECT_TRUE(a.objects("one").empty());
    EXPECT_EQ(a.dictionary("dict"), json(R"({"k": 1})"));
    // A value of the wrong type gives an empty object rather than null.
    EXPECT_EQ(a.dictionary("objs"), MCPJson::object());
}

// Leaves run unset, which is enough for descriptors; a tool that will be called needs its run
// assigned first.
MCPTool toolWith(bool readOnly, bool online)
{
    MCPTool tool;
    tool.name = QStringLiteral("t");
    tool.title = QStringLiteral("T");
    tool.description = QStringLiteral("Does t.");
    tool.properties = {{"path", pathSchema()}};
    tool.required = {QStringLiteral("path")};
    tool.readOnly = readOnly;
    tool.online = online;
    return tool;
}

// The local tool's descriptor is compared whole, so an extra or lost key fails. The online one is
// checked only where the flags change it: readOnlyHint and idempotentHint go with readOnly,
// openWorldHint with online.
TEST(MCPToolDescriptor, DescriptionSentenceAndHintsFollowTheFlags)
{
    const MCPJson local = toolDescriptorJSON(toolWith(true, false), QStringLiteral("ambrel.app"));
    EXPECT_EQ(local, json(R"({"name": "t", "title": "T",
        "description": "Does t. Runs on this computer.",
        "inputSchema": {"type": "object", "properties": {"path": {"type": "string",
            "description": "Absolute path of the PDF (~ allowed), e.g. one from list_open_documents."}},
            "required": ["path"]},
        "annotations": {"title": "T", "readOnlyHint": true, "destructiveHint": false,
            "openWorldHint": false, "idempotentHint": true}})"));

    const MCPJson cloud = toolDescriptorJSON(toolWith(false, true), QStringLiteral("ambrel.app"));
    EXPECT_EQ(cloud["description"],
              "Does t. Uses ambrel.app (the document is sent to Ambrel's servers).");
    EXPECT_EQ(cloud["annotations"]["openWorldHint"], true);
    EXPECT_EQ(cloud["annotations"]["readOnlyHint"], false);
    EXPECT_EQ(cloud["annotations"]["idempotentHint"], false);

    // Null properties must still come out as {} and no required names as [], because a JSON schema
    // needs an object and an array in those places.
    MCPTool bare = toolWith(true, false);
    bare.properties = nullptr;
    bare.required = {};
    EXPECT_EQ(toolDescriptorJSON(bare, {})["inputSchema"],
              json(R"({"type": "object", "properties": {}, "required": []})"));
    EXPECT_EQ(arraySchema(QStringLiteral("Pages"), json(R"({"type": "integer"})")),
              json(R"({"type": "array", "description": "Pages", "items": {"type": "integer"}})"));
}

// Offers four small tools for the ways a run can end: text, a picture before text, a thrown
// failure, and an error result with its own summary. The log holds on to *m_settings, so
// m_settings has to stay declared before m_activity to be built first and destroyed last.
class CallToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_settings->setValue(QStringLiteral("mcpEnabled"), true);
        MCPTool text = toolWith(true, false);
        text.name = QStringLiteral("say");
        text.run = [](MCPArgs a, MCPContext&) -> QCoro::Task<MCPResult> {
            co_return MCPResult::text(a.string("text").value_or(QString()));
        };
        MCPTool picture = toolWith(true, false);
        picture.name = QStringLiteral("picture");
        picture.run = [](MCPArgs, MCPContext&) -> QCoro::Task<MCPResult> {
            co_return MCPResult{{imageContentItem("png"), textContentItem(QStringLiteral("p"))},
                                false};
        };
        MCPTool fails = toolWith(true, false);
        fails.name = QStringLiteral("fails");
        fails.run = [](MCPArgs, MCPContext&) -> QCoro::Task<MCPResult> {
            throw MCPFailure(QStringLiteral("Missing \"path\"."));
            // Not reached, but a lambda is a coroutine only if its body holds a co_ keyword.
            // Without this line the failure would be thrown by the plain call and not come out of
            // the task.
            co_return MCPResult{};
        };
        MCPTool summarised = toolWith(false, false);
        summarised.name = QStringLiteral("summarised");
        summarised.run = [](MCPArgs, MCPContext& context) -> QCoro::Task<MCPResult> {
            // A summary set on the context wins over the result's text, so the log shows this
            // sentence and not the error below.
            context.summary = QStringLiteral("Did it for ") + context.client;
            co_return MCPResult::error(QStringLiteral("but it went wrong"));
        };
        m_tools = {text, picture, fails, summarised};
    }

    // waitFor runs an event loop until the coroutine ends, so the log entry is in place when this
    // returns.
    MCPJson call(const char* name, const char* arguments = "{}")
    {
        return QCoro::waitFor(callMCPTool(m_tools, QString::fromLatin1(name), json(arguments),
                                          QStringLiteral("Claude"), *m_settings, m_activity));
    }

    std::unique_ptr<Settings> m_settings = test::freshSettings();
    MCPActivity m_activity{*m_settings};
    std::vector<MCPTool> m_tools;
};

// A thrown failure becomes an error result with its message as text. The caller gets all 300
// characters, while the log keeps 120 of them.
TEST_F(CallToolTest, ResultsAndTheirActivityEntries)
{
    const QString long300 = QString(300, QLatin1Char('x'));
    const QByteArray arguments = R"({"text": ")" + long300.toUtf8() + R"("})";
    EXPECT_EQ(call("say", arguments.constData()),
              (MCPJson{{"content", {{{"type", "text"}, {"text", long300.toStdString()}}}},
                       {"isError", false}}));
    EXPECT_EQ(call("picture")["content"][0]["type"], "image");
    EXPECT_EQ(call("fails"), json(R"({"content": [{"type": "text", "text": "Missing \"path\"."}],
                                       "isError": true})"));
    EXPECT_EQ(call("summarised")["isError"], true);

    struct Expected {
        const char* tool;
        QString summary;
        bool ok;
    };
    // Newest first, so the reverse of the calls above.
    const std::vector<Expected> expected = {
        {"summarised", QStringLiteral("Did it for Claude"), false},
        {"fails", QStringLiteral("Missing \"path\"."), false},
        {"picture", QString(), true}, // an image first: no text to summarise
        {"say", long300.left(120), true},
    };
    // Has to stop the test on a mismatch, as the loop below would index past the end of a shorter
    // log.
    ASSERT_EQ(m_activity.entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MCPActivity::Entry& e = m_activity.entries()[i];
        EXPECT_EQ(e.tool, QString::fromLatin1(expected[i].tool));
        EXPECT_EQ(e.summary, expected[i].summary) << expected[i].tool;
        EXPECT_EQ(e.ok, expected[i].ok) << expected[i].tool;
        EXPECT_EQ(e.client, QStringLiteral("Claude"));
    }
}

TEST_F(CallToolTest, SummariesCutWholeCharacters)
{
    // 119 letters, then a flag (two code points, four UTF-16 units) that must not be split.
    const QString text = QString(119, QLatin1Char('a')) + QStringLiteral("\U0001F1EB\U0001F1F7") +
                         QStringLiteral("zzz");
    // The limit counts visible characters: the flag is the 120th, so all four of its units stay
    // and zzz goes, giving 119 + 4 = 123 units. A cut at 120 units would split the flag.
    EXPECT_EQ(resultSummary(MCPResult::text(text)), text.left(123));
}

// A refusal is an ordinary error result that the AI app can read, and since no tool ran, it leaves
// no entry.
TEST_F(CallToolTest, SwitchedOffOrUnknownToolsAreRefusedAndNotLogged)
{
    EXPECT_EQ(
        call("nope"),
        json(R"({"content": [{"type": "text", "text": "No tool named nope."}], "isError": true})"));
    m_settings->setValue(QStringLiteral("mcpEnabled"), false);
    EXPECT_EQ(
        call("say"),
        json(
            R"({"content": [{"type": "text", "text": "Parvel's connection to AI apps is turned off. Ask the person to turn on Parvel › Settings › AI apps › Let AI apps use Parvel."}], "isError": true})"));
    // A missing key means off, so a new settings store does not let apps in until the switch is
    // set.
    m_settings->remove(QStringLiteral("mcpEnabled"));
    EXPECT_EQ(call("say")["isError"], true);
    EXPECT_TRUE(m_activity.entries().empty());
}

// The summary tells the length of the text and not the text. The stored bytes are searched as well
// as the entry, as a leak could sit in another field.
TEST_F(CallToolTest, TheStubToolNeverLogsItsArguments)
{
    m_tools = makeMCPToolList();
    const MCPJson result = call("echo", R"({"text": "hunter2-secret"})");
    EXPECT_EQ(
        result,
        json(R"({"content": [{"type": "text", "text": "hunter2-secret"}], "isError": false})"));
    // Refused as missing, in line with the string reader, which treats empty text as absent.
    EXPECT_EQ(call("echo", R"({"text": ""})")["content"][0]["text"], "Missing \"text\".");
    ASSERT_EQ(m_activity.entries().size(), 2u);
    // The failed call is newer and sits at 0, so the echo is at 1; its text has 14 characters.
    EXPECT_EQ(m_activity.entries()[1].summary, QStringLiteral("Echoed 14 characters."));
    const QByteArray stored = m_settings->value(QStringLiteral("mcpActivity")).toByteArray();
    // Without this, the search below would also pass if nothing had been stored.
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("hunter2"));
}

// Adds one entry more than the limit, so just the oldest, tool0, has to fall out.
TEST(MCPActivityLog, KeepsTheNewest200AndStoresThem)
{
    auto settings = test::freshSettings();
    MCPActivity log(*settings);
    QSignalSpy changed(&log, &MCPActivity::entriesChanged);
    for (int i = 0; i < 201; ++i)
        log.add(QStringLiteral("App"), QStringLiteral("tool%1").arg(i), QStringLiteral("s"),
                i % 2 == 0);
    // One signal for each add, including the one that drops an entry.
    EXPECT_EQ(changed.count(), 201);
    ASSERT_EQ(log.entries().size(), 200u);
    EXPECT_EQ(log.entries().front().tool, QStringLiteral("tool200"));
    EXPECT_EQ(log.entries().back().tool, QStringLiteral("tool1"));

    const QByteArray stored = settings->value(QStringLiteral("mcpActivity")).toByteArray();
    const MCPJson list = MCPJson::parse(stored.toStdString());
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list[199]["tool"], "tool1");
    const MCPJson& newest = list[0];
    // Ids are stored in upper case without braces, while QUuid writes lower case.
    EXPECT_EQ(newest["id"],
              log.entries().front().id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    // Seconds since 2001-01-01 UTC.
    const double expectedAt = (log.entries().front().at.toMSecsSinceEpoch() / 1000.0) - 978307200.0;
    EXPECT_NEAR(newest["at"].get<double>(), expectedAt, 0.002);
    // The newest entry came from i = 200, which is even and so was added as ok.
    EXPECT_EQ(newest["ok"], true);

    // A new log over the same settings reads the same entries back.
    MCPActivity reloaded(*settings);
    EXPECT_EQ(reloaded.entries().size(), 200u);
    EXPECT_EQ(reloaded.entries().front().id, log.entries().front().id);
    EXPECT_EQ(reloaded.entries().front().summary, log.entries().front().summary);

    reloaded.clear();
    EXPECT_TRUE(reloaded.entries().empty());
    // Clearing removes the key itself and does not store an empty list.
    EXPECT_FALSE(settings->contains(QStringLiteral("mcpActivity")));
}

// The three values fail in different ways: no JSON at all, an entry without its summary, and an
// object where the list belongs. One incomplete entry voids the whole list.
TEST(MCPActivityLog, UnreadableStoredValuesStartEmptyAndAreReplacedOnTheNextCall)
{
    for (
        const QByteArray& bad :
        {QByteArray("not json"),
         QByteArray(
             R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","at":1,"client":"a","tool":"t","ok":true}])"),
         QByteArray(R"({"entries":[]})")}) {
        auto settings = test::freshSettings();
        settings->setValue(QStringLiteral("mcpActivity"), bad);
        MCPActivity log(*settings);
        EXPECT_TRUE(log.entries().empty()) << bad.toStdString();
        // Loading must not write: the old value stays in the settings until an add replaces it.
        EXPECT_EQ(settings->value(QStringLiteral("mcpActivity")).toByteArray(), bad);
        log.add(QStringLiteral("a"), QStringLiteral("t"), QStringLiteral("s"), true);
        // A size of one shows that nothing of the old value was carried over.
        EXPECT_EQ(MCPActivity::decode(settings->value(QStringLiteral("mcpActivity")).toByteArray())
                      ->size(),
                  1u);
    }
}

} // namespace
} // namespace parvel
