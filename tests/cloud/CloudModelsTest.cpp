/*
 * Checks how the cloud's JSON replies become model values, how its timestamps are parsed and how
 * errors are worded. Each model test feeds literal JSON to a decode function: accepted replies are
 * compared with expected values, and refused ones go through a helper that turns the decoding
 * exception into false. Dates and error messages run from tables of input and expected result. The
 * error test also replaces the process-wide cloud environment, because the offline message names a
 * host, and puts a default one back afterwards.
 */
#include "cloud/CloudModels.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/JsonReader.h"

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Only CloudDecodingError counts as a refusal. Another exception type passes through and fails the
// calling test, so a crash in the reader is not mistaken for a rejected reply.
template <typename T> bool decodes(const char* reply)
{
    try {
        T::decode(reply);
        return true;
    } catch (const CloudDecodingError&) {
        return false;
    }
}

// A bare key and value without outer braces, so that me() can splice it into the middle of an
// object.
const char* const kLinks =
    R"("links": {"account": "https://a/account", "support": "https://a/help"})";

// The rest must be empty or start with a comma, because it lands directly after the links and
// before the closing brace.
QByteArray me(const QString& rest)
{
    return (QStringLiteral(R"({"user": {"id": "u1"}, )") + kLinks + rest + "}").toUtf8();
}

TEST(CloudModels, TheAccount)
{
    const Me plain = Me::decode(me(""));
    EXPECT_EQ(plain.user.id, "u1");
    EXPECT_FALSE(plain.user.email || plain.user.name || plain.user.image || plain.user.role);
    EXPECT_FALSE(plain.device);
    // An explicit null device reads the same as a missing one.
    EXPECT_FALSE(Me::decode(me(R"(, "device": null)")).device);

    const Me named = Me::decode(me(R"(, "device": {"id": "d1", "name": "Desk"})"));
    const Me renamed = Me::decode(me(R"(, "device": {"id": "d1", "name": "Laptop"})"));
    EXPECT_EQ(named.device->id, "d1");
    EXPECT_NE(named, renamed);
    // The unknown "plan" key is ignored, so this reply equals the one without it.
    EXPECT_EQ(named, Me::decode(me(R"(, "device": {"id": "d1", "name": "Desk"}, "plan": "pro")")));

    EXPECT_FALSE(decodes<Me>(R"({"user": {"id": "u1"}})"));
    EXPECT_FALSE(decodes<Me>(R"({"user": {"id": "u1"}, "links": {"account": "x"}})"));
    EXPECT_FALSE(decodes<Me>(me(R"(, "device": {"name": "Desk"})")));
    EXPECT_FALSE(decodes<Me>(R"({"user": {"id": 7}, "links": {"account": "x", "support": "y"}})"));
    EXPECT_FALSE(decodes<Me>(me(R"(, "device": "d1")")));
}

TEST(CloudModels, AListingIsAllOrNothing)
{
    // Only the file carries "starred", a key the reader has to skip, and neither path nor team is
    // given, so both stay empty.
    const CloudPage recent = CloudPage::decode(R"({"folders": [{"id": "f", "name": "Taxes"}],
        "files": [{"id": "1", "name": "a.pdf", "size": 12, "type": "pdf",
                   "createdAt": "2024-05-01T09:30:00Z", "starred": true}]})");
    EXPECT_FALSE(recent.path);
    EXPECT_FALSE(recent.team);
    EXPECT_EQ(recent.folders[0], (CloudFolder{"f", "Taxes"}));
    EXPECT_EQ(recent.files[0].size, 12);
    EXPECT_EQ(recent.files[0].createdAt, "2024-05-01T09:30:00Z");

    const CloudPage folder = CloudPage::decode(
        R"({"folders": [], "files": [], "path": [{"id": "r", "name": "Root"}], "team": false})");
    ASSERT_TRUE(folder.path);
    EXPECT_EQ(folder.path->at(0), (CloudPage::Crumb{"r", "Root"}));
    // The optional must hold false here, which differs from the empty team of the listing above.
    EXPECT_EQ(folder.team, false);

    // The first file is valid and the second has its size as text. The whole page is refused
    // rather than returned with one file.
    EXPECT_FALSE(decodes<CloudPage>(R"({"folders": [], "files": [
        {"id": "1", "name": "a.pdf", "size": 12, "type": "pdf"},
        {"id": "2", "name": "b.pdf", "size": "12", "type": "pdf"}]})"));
    EXPECT_FALSE(decodes<CloudPage>(R"({"files": []})"));
    EXPECT_FALSE(decodes<CloudPage>(R"({"folders": [], "files": [], "path": {"id": "r"}})"));
    // The size is 2^63, one more than a signed 64-bit integer can hold, so it must be refused
    // instead of wrapping to a negative number.
    EXPECT_FALSE(decodes<CloudPage>(R"({"folders": [], "files": [
        {"id": "1", "name": "a.pdf", "size": 9223372036854775808, "type": "pdf"}]})"));
}

TEST(CloudModels, AJobStatus)
{
    const JobView queued =
        JobView::decode(R"({"id": "j1", "tool": "ocr-pdf", "status": "queued", "files": []})");
    EXPECT_EQ(queued.status, "queued");
    EXPECT_FALSE(queued.progress);
    EXPECT_TRUE(queued.files.empty());

    const JobView done = JobView::decode(R"({"id": "j1", "tool": "ocr-pdf", "status": "done",
        "progress": 100, "files": [{"name": "a.pdf", "type": "pdf", "size": 5, "path": "/f/a.pdf"}]})");
    EXPECT_EQ(done.progress, 100.0);
    EXPECT_EQ(done.files[0], (JobFile{"a.pdf", "pdf", 5, "/f/a.pdf"}));

    // The file list is required even for a queued job that has none yet; progress may be left out.
    EXPECT_FALSE(decodes<JobView>(R"({"id": "j1", "tool": "ocr-pdf", "status": "queued"})"));
    EXPECT_FALSE(decodes<JobView>(
        R"({"id": "j1", "tool": "t", "status": "failed", "error": 3, "files": []})"));
}

TEST(CloudModels, CloudDates)
{
    const QDateTime exact(QDate(2024, 5, 1), QTime(9, 30, 0, 250), Qt::UTC);
    const QDateTime whole(QDate(2024, 5, 1), QTime(9, 30, 0), Qt::UTC);
    // Fractions are cut to milliseconds, not rounded: .250999 gives 250. Offsets are taken off to
    // reach UTC, so 11:30 at +02:00 is 09:30 and 04:00 at -05:30 is 09:30 too. A text without a
    // zone, with a space for the T, with an offset lacking its colon or with an impossible day or
    // hour gives nothing.
    const std::pair<const char*, std::optional<QDateTime>> cases[] = {
        {"2024-05-01T09:30:00.250Z", exact},
        {"2024-05-01T09:30:00.25Z", exact},
        {"2024-05-01T09:30:00.250999Z", exact},
        {"2024-05-01T09:30:00Z", whole},
        {"2024-05-01T11:30:00+02:00", whole},
        {"2024-05-01T04:00:00.250-05:30", exact},
        {"2024-05-01", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2024-05-01T09:30:00", std::nullopt},
        {"2024-05-01 09:30:00Z", std::nullopt},
        {"2024-02-30T09:30:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T09:30:00+0200", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const std::optional<QDateTime> parsed = parseCloudDate(text);
        EXPECT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (parsed && expected) {
            // Comparing instants keeps the check independent of the time zone form the parsed
            // value is held in.
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), expected->toMSecsSinceEpoch()) << text;
        }
    }
}

TEST(CloudModels, ErrorMessages)
{
    setCloudEnvironment(test::testEnvironment(QUrl("https://cloud.example.com")));
    const std::pair<APIError, QString> cases[] = {
        {APIError::tool("engine", "The engine stopped."), "The engine stopped."},
        {APIError::badFiles("Only PDFs."), "Only PDFs."},
        {APIError::server("Busy."), "Busy."},
        {APIError::failed("Lost."), "Lost."},
        {APIError::signedOut(), "Sign in to run tools."},
        {APIError::offline(),
         "No connection to cloud.example.com. Check your internet and try again."},
        {APIError::updateRequired(),
         "This version of Ambrel is too old to run tools. Update it to keep going."},
    };
    for (const auto& [error, message] : cases) {
        EXPECT_EQ(apiErrorMessage(error), message);
        EXPECT_EQ(error.message(), message);
    }
    // Equality covers the code and the kind as well, not only the message the person sees.
    EXPECT_NE(APIError::tool("a", "m"), APIError::tool("b", "m"));
    EXPECT_NE(APIError::server("m"), APIError::failed("m"));
    setCloudEnvironment(CloudEnvironment());

    const APIErrorBody body{"badFiles", "Only PDFs."};
    EXPECT_EQ(APIErrorBody::decode(body.encode()), body);
    // A missing message survives encoding and decoding as missing, not as empty text.
    EXPECT_EQ(APIErrorBody::decode(APIErrorBody{"x", std::nullopt}.encode())->message,
              std::nullopt);
    // The code is required, and this decode reports failure with an empty optional instead of an
    // exception.
    EXPECT_FALSE(APIErrorBody::decode(R"({"message": "m"})"));
    EXPECT_FALSE(APIErrorBody::decode("[]"));
}

} // namespace
} // namespace parvel
