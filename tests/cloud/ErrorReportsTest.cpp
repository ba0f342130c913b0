/*
 * Checks when error reports may be sent, what their body contains and how private text is taken
 * out of the message. The body tests build the JSON directly and inspect it without sending
 * anything, while the last test sends real requests to the shared emulator and reads back what it
 * recorded. The fixture resets the emulator and the cloud environment through its base class, and
 * clears the on/off switch that the sending test writes to the shared settings.
 */
#include "cloud/ErrorReports.h"
#include "cloud/CloudTestSupport.h"
#include "platform/Settings.h"
#include "platform/SystemUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::json;

namespace parvel {
namespace {

// The step is fixed to "engine". Parsing the body back means that a body which is not valid JSON
// throws and fails the test.
json bodyOf(const std::optional<QString>& slug, const std::optional<QString>& code,
            const QString& message, const QList<QUrl>& files = {})
{
    return json::parse(errorReportBody(slug, code, message, "engine", files).toStdString());
}

class ErrorReportsTest : public test::EmulatorTest {
protected:
    // The switch lives in settings shared by the whole process, so a value left behind would leak
    // into later tests. The base class must still run to restore the environment.
    void TearDown() override
    {
        Settings::shared().remove("AMSendErrors");
        test::EmulatorTest::TearDown();
    }
};

TEST_F(ErrorReportsTest, OnlyFalseSwitchesReportsOff)
{
    // A settings file of its own starts without the key, which shows that reports are on by
    // default, and leaves the shared settings alone.
    QTemporaryDir folder;
    Settings settings(folder.filePath("settings.ini"));
    EXPECT_TRUE(errorReportsEnabled(settings));
    // Only the boolean false, the text "false" in either case and "0" switch reports off. Other
    // values, such as 3 or "no thanks", leave them on.
    const std::pair<QVariant, bool> cases[] = {
        {false, false}, {true, true},        {"false", false}, {"FALSE", false},
        {"0", false},   {"no thanks", true}, {3, true},
    };
    for (const auto& [value, enabled] : cases) {
        settings.setValue("AMSendErrors", value);
        EXPECT_EQ(errorReportsEnabled(settings), enabled) << value.toString().toStdString();
    }
}

TEST_F(ErrorReportsTest, TheReportCarriesVersionsLanguageAndTheFilesShapeOnly)
{
    QTemporaryDir folder;
    QFile upper(folder.filePath("Quarterly.PDF"));
    ASSERT_TRUE(upper.open(QIODevice::WriteOnly));
    upper.write(QByteArray(1234, 'x'));
    upper.close();
    // The first file exists with 1234 bytes. The other two are never created, so their size is
    // reported as 0.
    const QList<QUrl> files = {QUrl::fromLocalFile(upper.fileName()),
                               QUrl::fromLocalFile(folder.filePath("gone.abcdefghijkl")),
                               QUrl::fromLocalFile(folder.filePath("README"))};
    CloudEnvironment environment = test::testEnvironment(emulator().baseURL());
    // The report keeps just the language of the first entry, so "fr-CA" becomes "fr".
    environment.preferredLanguages = [] { return QStringList{"fr-CA", "en"}; };
    environment.engineVersion = [] { return QStringLiteral("2.4.0"); };
    setCloudEnvironment(environment);

    const json body = bodyOf(std::nullopt, "tooBig", "It failed", files);
    EXPECT_EQ(body["source"], "app");
    EXPECT_EQ(body["path"], "mac:engine");
    EXPECT_EQ(body["code"], "tooBig");
    // A missing slug leaves the key out altogether; it is not sent as null.
    EXPECT_FALSE(body.contains("slug"));
    const json& meta = body["meta"];
    EXPECT_EQ(meta["app"], "3.2.1");
    EXPECT_EQ(meta["build"], "417");
    EXPECT_EQ(meta["step"], "engine");
    EXPECT_EQ(meta["lang"], "fr");
    EXPECT_EQ(meta["engine"], "2.4.0");
    // Extensions are lowercased and cut to ten characters: PDF becomes pdf and abcdefghijkl
    // becomes abcdefghij. README has none and gives empty text. No file name appears in the
    // entries.
    EXPECT_EQ(meta["files"], json::parse(R"([{"ext":"pdf","size":1234},
        {"ext":"abcdefghij","size":0},{"ext":"","size":0}])"));
    EXPECT_EQ(bodyOf("compress-pdf", std::nullopt, "x")["meta"]["files"], json::array());
    EXPECT_EQ(bodyOf("compress-pdf", std::nullopt, "x")["slug"], "compress-pdf");
}

TEST_F(ErrorReportsTest, OnlyShortLetterCodesAreSent)
{
    // A code needs 2 to 30 plain letters. The 30-letter code passes and the 31-letter one does
    // not, and digits, spaces and accented letters are refused. A refused code drops only its key,
    // and the body is still built.
    const std::pair<QString, bool> cases[] = {
        {"ab", true},     {QString(30, 'z'), true}, {"a", false},      {QString(31, 'z'), false},
        {"code1", false}, {"two words", false},     {"éclair", false},
    };
    for (const auto& [code, sent] : cases)
        EXPECT_EQ(bodyOf(std::nullopt, code, "x").contains("code"), sent) << code.toStdString();
}

TEST_F(ErrorReportsTest, TheMessageKeepsWholeCharactersAndNoPrivateText)
{
    EXPECT_EQ(bodyOf({}, {}, QString(600, 'm'))["message"], std::string(500, 'm'));
    QString emoji;
    for (int i = 0; i < 600; ++i)
        emoji += QString::fromUtf8("👍🏽");
    const QString sent = QString::fromStdString(bodyOf({}, {}, emoji)["message"]);
    // Each emoji is two code points and four UTF-16 units, so 500 of them are 2000 units. The
    // limit of 500 therefore counts whole visible characters and never splits the skin tone from
    // its hand.
    EXPECT_EQ(sent, emoji.left(500 * QString::fromUtf8("👍🏽").size()));

    const QString file = QDir::homePath() + "/Taxes 2025/Secret Plans.pdf";
    // Only the first path belongs to a listed file. The /srv copy and the ~ path have to be
    // recognised in the text itself, spaces included, while the slash in "and/or" must not be
    // taken for a path.
    const QString message = "Could not open " + file +
                            " (copy at /srv/share/Secret Plans.pdf, "
                            "see ~/notes.txt) for " +
                            SystemUser::loginName() + "; and/or retry";
    const QString scrubbed = scrubReportText(message, {QUrl::fromLocalFile(file)});
    EXPECT_FALSE(scrubbed.contains("Secret")) << scrubbed.toStdString();
    EXPECT_FALSE(scrubbed.contains(QDir::homePath())) << scrubbed.toStdString();
    EXPECT_FALSE(scrubbed.contains("/srv")) << scrubbed.toStdString();
    EXPECT_FALSE(scrubbed.contains("notes.txt")) << scrubbed.toStdString();
    // Login names under three characters are not checked, since such a short text can turn up
    // inside ordinary words.
    if (SystemUser::loginName().size() >= 3) {
        EXPECT_FALSE(scrubbed.contains(SystemUser::loginName())) << scrubbed.toStdString();
    }
    EXPECT_TRUE(scrubbed.startsWith("Could not open <file>")) << scrubbed.toStdString();
    EXPECT_TRUE(scrubbed.endsWith("and/or retry")) << scrubbed.toStdString();
}

// Waits until the emulator has had `count` requests, or gives up after a few seconds.
json waitForRequests(test::CloudEmulator& emulator, std::size_t count)
{
    QElapsedTimer timer;
    timer.start();
    json requests = emulator.requests();
    while (requests.size() < count && timer.elapsed() < 5000) {
        // The network runs on this thread's event loop, so sleeping here instead would keep the
        // request from going out.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        requests = emulator.requests();
    }
    // After a timeout this can hold fewer requests than asked for, so callers check the size
    // before indexing.
    return requests;
}

TEST_F(ErrorReportsTest, AReportGoesOutBareAndNotAtAllWhenSwitchedOff)
{
    reportError("compress-pdf", "tooBig", "It failed", "engine", {});
    const json requests = waitForRequests(emulator(), 1);
    ASSERT_EQ(requests.size(), 1u);
    const json& request = requests[0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/api/errors");
    EXPECT_EQ(request["headers"]["user-agent"], "Ambrel-Mac/3.2.1");
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    // The token, build and region headers stay off this request; the version travels in the user
    // agent instead.
    for (const char* header : {"authorization", "x-app-version", "x-app-build", "x-app-region"})
        EXPECT_FALSE(request["headers"].contains(header)) << header;
    EXPECT_EQ(json::parse(request["body"].get<std::string>())["slug"], "compress-pdf");

    emulator().reset();
    Settings::shared().setValue("AMSendErrors", false);
    reportError("compress-pdf", "tooBig", "It failed", "engine", {});
    reportError(std::nullopt, std::nullopt, "x", "engine", {});
    Settings::shared().setValue("AMSendErrors", true);
    // The two calls made while reports were off leave nothing to wait for, so a third is sent with
    // reports on. Exactly one recorded request, carrying "marker", shows that the earlier ones
    // were dropped and not merely held back.
    reportError(std::nullopt, std::nullopt, "marker", "engine", {});
    const json after = waitForRequests(emulator(), 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(json::parse(after[0]["body"].get<std::string>())["message"], "marker");
}

} // namespace
} // namespace parvel
