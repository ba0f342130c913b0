// Decoding the service's requests, the values read from them, and the pieces of a create.
#include "cloud/JsonReader.h"
#include "platform/NotificationCenter.h"
#include "signrequests/SignRequest.h"
#include "signrequests/SignRequests.h"

#include <QObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using nlohmann::json;

namespace parvel {
namespace {

// Checks the request model and the create helpers with JSON and strings built in place, without a
// server. Most decoding tests start from the valid request made here and change one or more keys;
// a discarded value removes its key, while null stays as a present null. Failures come back as
// text through decodeFailure, so a table can list the exact field path beside each bad value. The
// later tests follow a create from field positions and body bytes to the reading of replies, then
// check the paths and file names made from ids and titles.
json requestWith(const json& changes)
{
    json request = {{"id", "sr-1"},
                    {"title", "Contract"},
                    {"status", "sent"},
                    {"createdAt", "2025-03-04T15:07:12Z"},
                    {"ordered", false},
                    {"signers", json::array({{{"name", "Ann"}, {"status", "sent"}}})},
                    {"manage", "https://example.com/sign/manage/sr-1?k=s3cret"}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it->is_discarded())
            request.erase(it.key());
        else
            request[it.key()] = *it;
    }
    return request;
}

SignRequest::Signer signerFrom(const json& object)
{
    return SignRequest::Signer::decode(object, "signer");
}

// Gives the detail of the decoding error, or nothing when the object decodes. The name passed to
// decode starts the path in that detail, as in "request.signers[0].idx". An exception of another
// type isn't caught here and fails the test.
std::optional<QString> decodeFailure(const json& object)
{
    try {
        SignRequest::decode(object, "request");
    } catch (const CloudDecodingError& error) {
        return error.detail();
    }
    return std::nullopt;
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(SignRequestModel, ASignerWithOnlyNameAndStatusGetsTheDefaults)
{
    const SignRequest::Signer signer = signerFrom({{"name", "Ann"}, {"status", "viewed"}});
    SignRequest::Signer expected;
    expected.name = QStringLiteral("Ann");
    expected.status = QStringLiteral("viewed");
    // Comparing with a default signer that has just these two fields set also catches a default
    // that differs in a field not checked below.
    EXPECT_EQ(signer, expected);
    EXPECT_EQ(signer.idx, 0);
    EXPECT_TRUE(signer.email.isEmpty());
    EXPECT_FALSE(signer.turn);
    EXPECT_FALSE(signer.canRemind);
}

TEST(SignRequestModel, TurnAndCanRemindDefaults)
{
    struct Case {
        json turn;
        json canRemind;
        bool wantTurn;
        bool wantCanRemind;
    };
    // Discarded stands for a missing key, which leaves null free to be tested as a value of its
    // own in the last row.
    const json absent = json(json::value_t::discarded);
    const Case cases[] = {
        {true, absent, true, true},    // canRemind follows turn
        {true, false, true, false},    // an explicit false stays
        {absent, true, false, true},   // and an explicit true
        {"yes", absent, false, false}, // not a Boolean: false
        {true, "no", true, true},      // not a Boolean: the value of turn
        {nullptr, nullptr, false, false},
    };
    for (const Case& c : cases) {
        json object = {{"name", "Ann"}, {"status", "sent"}};
        if (!c.turn.is_discarded())
            object["turn"] = c.turn;
        if (!c.canRemind.is_discarded())
            object["canRemind"] = c.canRemind;
        const SignRequest::Signer signer = signerFrom(object);
        EXPECT_EQ(signer.turn, c.wantTurn) << object.dump();
        EXPECT_EQ(signer.canRemind, c.wantCanRemind) << object.dump();
    }
}

TEST(SignRequestModel, ABadOptionalSignerFieldIsDroppedAndTheRestKept)
{
    // Unreadable text, a date without a time, a number and an object each cost the signer only
    // sentAt. The numeric declineReason is dropped in the same way, while the fields around them
    // keep their values.
    for (const json& bad : {json("yesterday"), json("2025-03-04"), json(17), json::object()}) {
        const SignRequest::Signer signer = signerFrom({{"idx", 2},
                                                       {"name", "Ann"},
                                                       {"email", "ann@example.com"},
                                                       {"status", "signed"},
                                                       {"sentAt", bad},
                                                       {"signedAt", "2025-03-04T15:07:12.5Z"},
                                                       {"declineReason", 4},
                                                       {"turn", true}});
        EXPECT_FALSE(signer.sentAt) << bad.dump();
        EXPECT_EQ(signer.signedAt, utc(2025, 3, 4, 15, 7, 12, 500));
        EXPECT_FALSE(signer.declineReason);
        EXPECT_EQ(signer.idx, 2);
        EXPECT_EQ(signer.email, QStringLiteral("ann@example.com"));
        EXPECT_TRUE(signer.turn);
    }
}

TEST(SignRequestModel, RequiredFieldsOfTheWrongFormFailTheWholeRequest)
{
    const json absent = json(json::value_t::discarded);
    // A missing idx reads as 0, but one that is present as text fails the signer and, with it, the
    // whole request.
    const json badSigner = json::array({{{"name", "Ann"}, {"status", "sent"}, {"idx", "2"}}});
    // The wording tells the failures apart: a value of the wrong JSON type "is not a date", while
    // text that can't be read as one is quoted after the word "date". A time without a zone is
    // refused too. Dates of the request itself are strict even when optional, unlike the signer's
    // sentAt: completedAt may be null, but 0 is an error.
    const std::pair<json, const char*> cases[] = {
        {{{"signers", badSigner}}, "request.signers[0].idx is not a whole number"},
        {{{"signers", json::array({{{"name", "Ann"}, {"status", "sent"}, {"email", 3}}})}},
         "request.signers[0].email is not text"},
        {{{"signers", json::array({{{"status", "sent"}}})}}, "request.signers[0].name is missing"},
        {{{"createdAt", "2025-03-04"}}, "request.createdAt date 2025-03-04"},
        {{{"createdAt", 1741100832}}, "request.createdAt is not a date"},
        {{{"createdAt", "2025-03-04T15:07:12"}}, "request.createdAt date 2025-03-04T15:07:12"},
        {{{"completedAt", 0}}, "request.completedAt is not a date"},
        {{{"expiresAt", "soon"}}, "request.expiresAt date soon"},
        {{{"ordered", "true"}}, "request.ordered is not a Boolean"},
        {{{"ordered", absent}}, "request.ordered is not a Boolean"},
        {{{"manage", absent}}, "request.manage is missing"},
        {{{"download", 5}}, "request.download is not text"},
        {{{"signers", json::object()}}, "request.signers is not an array"},
    };
    for (const auto& [changes, detail] : cases)
        EXPECT_EQ(decodeFailure(requestWith(changes)), QString::fromUtf8(detail)) << changes.dump();
}

TEST(SignRequestModel, DatesAbsentNullOrWithAZoneDecode)
{
    // The unknown key somethingNew must not disturb decoding, so that a reply with added fields
    // can still be read.
    const SignRequest withOffset =
        SignRequest::decode(requestWith({{"createdAt", "2025-03-04T15:07:12.345+01:00"},
                                         {"completedAt", nullptr},
                                         {"expiresAt", "2025-03-18T15:07:12Z"},
                                         {"somethingNew", {{"nested", true}}},
                                         {"download", nullptr},
                                         {"verify", "https://example.com/sign/record/sr-1"}}),
                            "request");
    // 15:07:12.345 at one hour ahead of UTC is 14:07:12.345 in UTC; the fraction is kept.
    EXPECT_EQ(withOffset.createdAt, utc(2025, 3, 4, 14, 7, 12, 345));
    EXPECT_FALSE(withOffset.completedAt);
    EXPECT_FALSE(withOffset.canceledAt);
    EXPECT_EQ(withOffset.expiresAt, utc(2025, 3, 18, 15, 7, 12));
    EXPECT_FALSE(withOffset.download);
    EXPECT_EQ(withOffset.verify, QStringLiteral("https://example.com/sign/record/sr-1"));
}

TEST(SignRequestModel, SignedCountTakesOnlyTheExactWord)
{
    SignRequest request;
    for (const char* status : {"signed", "Signed", "viewed"}) {
        SignRequest::Signer signer;
        signer.status = QString::fromUtf8(status);
        request.signers.append(signer);
    }
    EXPECT_EQ(request.signedCount(), 1);
}

TEST(SignRequestModel, ManageSecretFromTheQuery)
{
    // The first parameter named exactly k decides, even without a value: "k&k=later" gives nothing
    // and doesn't go on to the second. "k=" gives an empty secret, which differs from none.
    // Percent codes are decoded but a plus sign stays a plus, so "a%2Bb+c%26d" becomes "a+b+c&d".
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"https://x.test/m/1?k=first&k=second", QStringLiteral("first")},
        {"https://x.test/m/1?a=1&k=a%2Bb+c%26d", QStringLiteral("a+b+c&d")},
        {"https://x.test/m/1?K=upper", std::nullopt},
        {"https://x.test/m/1", std::nullopt},
        {"https://x.test/m/1?", std::nullopt},
        {"https://x.test/m/1?k=", QString()},
        {"https://x.test/m/1?k&k=later", std::nullopt},
        {"https://x.test/m/1?kk=1", std::nullopt},
        {"not a url?k=1", std::nullopt},
    };
    for (const auto& [manage, secret] : cases) {
        SignRequest request;
        request.manage = QString::fromUtf8(manage);
        EXPECT_EQ(request.manageSecret(), secret) << manage;
    }
}

TEST(SignRequestModel, OnlyWebPagesGoToTheBrowser)
{
    // An address passes with http or https and a host; other schemes, a missing host and empty
    // text give no URL. Both fields get the same address, so one table checks both accessors.
    const std::pair<const char*, bool> cases[] = {
        {"https://x.test/sign/manage/1?k=s", true},
        {"http://127.0.0.1:8080/sign/record/1", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"parvel://auth?code=1", false},
        {"https:///no-host", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases) {
        SignRequest request;
        request.manage = QString::fromUtf8(address);
        request.verify = QString::fromUtf8(address);
        EXPECT_EQ(request.trackingURL().has_value(), allowed) << address;
        EXPECT_EQ(request.recordURL().has_value(), allowed) << address;
    }
    EXPECT_FALSE(SignRequest().recordURL());
}

TEST(SignRequestModel, ErrorMessages)
{
    EXPECT_EQ(
        SignRequestError::tooSoon().message(),
        QStringLiteral("A reminder went out less than 10 minutes ago. Try again a little later."));
    EXPECT_EQ(SignRequestError::signIn().message(),
              QStringLiteral("Sign in to send documents for signature."));
    // An error of another kind, without a message of its own, reads as a failed request.
    EXPECT_EQ(signRequestFailureText(std::runtime_error("json.exception.type_error.316")),
              QStringLiteral("The request couldn't be sent. Try again in a moment."));
    EXPECT_EQ(signRequestFailureText(SignRequestError::closed()),
              QStringLiteral("This request is closed: nothing more to send."));
}

TEST(SignRequestModel, CreatedRequestsAreAnnouncedThroughTheHub)
{
    QObject context;
    int posts = 0;
    // The stale entry makes the last check meaningful: the map can be empty only if the observer
    // ran and replaced it.
    QVariantMap info{{QStringLiteral("stale"), 1}};
    NotificationCenter::shared().observe(QStringLiteral("ParvelSignRequestsChanged"), &context,
                                         [&](const QVariantMap& given) {
                                             ++posts;
                                             info = given;
                                         });
    postSignRequestsChanged();
    // The count is checked with no event loop in between, so the observer has to be called before
    // postSignRequestsChanged returns.
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(info.isEmpty());
}

TEST(SignRequestCreate, FieldPlacements)
{
    // Three signers on five pages: everything on the last page, a row apart.
    const json three = SignRequests::fieldPlacements(3, 5);
    ASSERT_EQ(three.size(), 6u);
    for (const json& field : three)
        EXPECT_EQ(field["page"], 4);
    EXPECT_EQ(three[2], json({{"type", "signature"},
                              {"signer", 1},
                              {"page", 4},
                              {"x", 0.08},
                              {"y", 0.785},
                              {"w", 0.32},
                              {"h", 0.055}}));
    EXPECT_EQ(three[3], json({{"type", "date"},
                              {"signer", 1},
                              {"page", 4},
                              {"x", 0.44},
                              {"y", 0.805},
                              {"w", 0.18},
                              {"h", 0.03}}));

    // With a page count of 0 the index must stay at 0 and not become -1.
    for (const int pages : {0, 1})
        for (const json& field : SignRequests::fieldPlacements(2, pages))
            EXPECT_EQ(field["page"], 0) << pages;

    // From the 12th signer on, the rows stop at the floor.
    const json thirteen = SignRequests::fieldPlacements(13, 2);
    ASSERT_EQ(thirteen.size(), 26u);
    // Signer 11 would come to 0.86 - 11 * 0.075 = 0.035, below the floor of 0.05. From there on
    // the signers share the same position, with their dates at 0.07.
    for (const int signer : {11, 12}) {
        EXPECT_EQ(thirteen[2 * signer]["y"].get<double>(), 0.05) << signer;
        EXPECT_EQ(thirteen[2 * signer + 1]["y"].get<double>(), 0.07) << signer;
    }
    // Signer 10 is the last one above the floor: 0.86 - 0.75 = 0.11. The tolerance allows for
    // rounding in the floating-point steps.
    EXPECT_NEAR(thirteen[20]["y"].get<double>(), 0.11, 1e-15);
    EXPECT_TRUE(SignRequests::fieldPlacements(0, 3).empty());
}

TEST(SignRequestCreate, TheBodyByteForByte)
{
    SignPerson ann;
    // The name loses the space, tab and no-break space around it. The email loses its leading
    // spaces but keeps the line break at its end, as the expected bytes show.
    ann.name = QStringLiteral(" \tAnn O\u00A0");
    ann.email = QStringLiteral("  ann@example.com\n");
    const QString title = QStringLiteral("Q3 \"final\"\r\nplan");
    // The values after the message are, in order, ordered, idCheck, the page count, the days and
    // the language. One page puts both fields on page 0.
    const json meta = SignRequests::createMeta(title, {ann}, QStringLiteral("Please sign"), true,
                                               false, 1, 14, QStringLiteral("fr"));
    // The JSON library keeps object keys sorted, so the dump runs from "days" to "title" whatever
    // order they were set in. The comparison of bytes depends on that.
    const QByteArray metaJSON = QByteArray::fromStdString(meta.dump());
    EXPECT_EQ(
        metaJSON,
        QByteArray(R"({"days":14,"fields":[{"h":0.055,"page":0,"signer":0,"type":"signature",)"
                   R"("w":0.32,"x":0.08,"y":0.86},{"h":0.03,"page":0,"signer":0,"type":"date",)"
                   R"("w":0.18,"x":0.44,"y":0.88}],"lang":"fr","message":"Please sign",)"
                   R"("ordered":true,"signers":[{"email":"ann@example.com\n","idCheck":false,)"
                   R"("name":"Ann O"}],"title":"Q3 \"final\"\r\nplan"})"));

    // The title goes into a quoted header value here, where a double quote would end the value and
    // a line break would end the header line. Quotes therefore become apostrophes, and the
    // carriage return and line feed become one space each. The metadata keeps the title unchanged,
    // with JSON escapes.
    const QByteArray body =
        SignRequests::multipartBody(QStringLiteral("pv-B"), metaJSON, title, "%PDF-1.7\n%%EOF");
    EXPECT_EQ(body, "--pv-B\r\n"
                    "Content-Disposition: form-data; name=\"meta\"\r\n"
                    "\r\n" +
                        metaJSON +
                        "\r\n"
                        "--pv-B\r\n"
                        "Content-Disposition: form-data; name=\"file\"; "
                        "filename=\"Q3 'final'  plan.pdf\"\r\n"
                        "Content-Type: application/pdf\r\n"
                        "\r\n"
                        "%PDF-1.7\n%%EOF\r\n"
                        "--pv-B--\r\n");
    // A new boundary is "pv-" followed by an uppercase UUID in its usual groups of 8, 4, 4, 4 and
    // 12 digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^pv-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(SignRequests::newBoundary())
                    .hasMatch());
}

TEST(SignRequestCreate, RepliesMapToTheirErrors)
{
    using Kind = SignRequestError::Kind;
    struct Case {
        std::optional<int> status;
        const char* body;
        std::optional<Kind> error; // nothing: success with id "r1" and manage "m"
    };
    // The rows fix which sign wins. A 401 means signing in, even with a complete body. Next,
    // badEmail or badSigners in the body counts whatever the status, even 200. After that, success
    // needs a 200 or 201 reply with both id and manage as text; another status, no status or an
    // unreadable body is a plain failure.
    const Case cases[] = {
        {201, R"({"id":"r1","manage":"m"})", std::nullopt},
        {200, R"({"id":"r1","manage":"m","extra":[1]})", std::nullopt},
        {500, R"({"error":"badEmail"})", Kind::badSigners},
        {422, R"({"error":"badSigners","message":"x"})", Kind::badSigners},
        {200, R"({"error":"badSigners","id":"r1","manage":"m"})", Kind::badSigners},
        {422, R"({"error":"notPDF"})", Kind::failed},
        {200, R"({"id":"r1"})", Kind::failed},
        {200, R"({"id":"r1","manage":7})", Kind::failed},
        {500, R"({"id":"r1","manage":"m"})", Kind::failed},
        {401, R"({"id":"r1","manage":"m"})", Kind::signIn},
        {401, "", Kind::signIn},
        {200, "<html>busy</html>", Kind::failed},
        {200, "[]", Kind::failed},
        {std::nullopt, R"({"id":"r1","manage":"m"})", Kind::failed},
    };
    for (const Case& c : cases) {
        std::optional<Kind> error;
        try {
            EXPECT_EQ(SignRequests::createdFromReply(c.status, c.body),
                      (SignRequests::Created{QStringLiteral("r1"), QStringLiteral("m")}))
                << c.body;
        } catch (const SignRequestError& e) {
            error = e.kind();
        }
        // The error is still empty if nothing was thrown, so this also fails a row that expected
        // an error and got a result.
        EXPECT_EQ(error, c.error) << c.status.value_or(0) << " " << c.body;
    }
}

TEST(SignRequestCreate, RemindRepliesMapToACountOrTooSoon)
{
    // A positive count wins over tooSoon, so reminding two people while a third is too recent
    // gives 2. With nobody reminded, a tooSoon of true or 1 throws, and 0 or false gives a count
    // of 0. A number such as 2.0 is accepted as 2, but the text "3" counts as 0.
    const std::pair<json, std::optional<int>> cases[] = {
        {{{"reminded", 2}}, 2},
        {{{"reminded", 2.0}, {"tooSoon", 1}}, 2},
        {{{"reminded", 0}, {"tooSoon", 1}}, std::nullopt},
        {{{"tooSoon", true}}, std::nullopt},
        {{{"tooSoon", 0}}, 0},
        {{{"tooSoon", false}}, 0},
        {{{"reminded", "3"}}, 0},
        {json::object(), 0},
    };
    for (const auto& [reply, count] : cases) {
        // This stays empty when the call throws, which is how the table marks the tooSoon rows.
        std::optional<int> got;
        try {
            got = SignRequests::remindedFromReply(reply);
        } catch (const SignRequestError& e) {
            EXPECT_EQ(e.kind(), SignRequestError::Kind::tooSoon) << reply.dump();
        }
        EXPECT_EQ(got, count) << reply.dump();
    }
}

TEST(SignRequestCreate, PathsAndNamesOnDisk)
{
    EXPECT_EQ(SignRequests::managePath(QStringLiteral("sr-1")),
              QStringLiteral("/api/sign/manage/sr-1"));
    // The id has to remain one path segment: a bare slash would add a segment, and a question mark
    // or hash would cut the path short.
    EXPECT_EQ(SignRequests::managePath(QStringLiteral("a/b?c#d e")),
              QStringLiteral("/api/sign/manage/a%2Fb%3Fc%23d%20e"));
    // Percent encoding leaves dots alone, and "." or ".." as a segment would be resolved to a
    // different path. These ids and the empty one therefore give no path at all.
    for (const char* id : {"", ".", ".."})
        EXPECT_FALSE(SignRequests::managePath(QString::fromUtf8(id))) << id;

    EXPECT_EQ(SignRequests::signedCopyFolderName(QStringLiteral("sr_1-AB")),
              QStringLiteral("signed-sr_1-AB"));
    EXPECT_EQ(SignRequests::signedCopyFolderName(QStringLiteral("../x/.y z\u00e9")),
              QStringLiteral("signed-xyz"));

    // The colon and the slash become hyphens, while the control characters in the next case
    // vanish, turning the title into "abc".
    EXPECT_EQ(SignRequests::signedCopyFileName(QStringLiteral("Q3: budget/plan")),
              QStringLiteral("Q3- budget-plan (signed).pdf"));
    EXPECT_EQ(SignRequests::signedCopyFileName(QStringLiteral("a\nb") + QChar(0) + u'c'),
              QStringLiteral("abc (signed).pdf"));
    // The limit is counted in UTF-8 bytes, not characters: 300 of these letters take 600 bytes.
    // The ending takes 13 bytes, which leaves 242 for the title, or at most 121 such letters. The
    // cut must fall in the title so that the ending and its extension survive.
    const QString longName = SignRequests::signedCopyFileName(QString(300, QChar(0x00e9)));
    EXPECT_LE(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.endsWith(QStringLiteral(" (signed).pdf")));
}

} // namespace
} // namespace parvel
