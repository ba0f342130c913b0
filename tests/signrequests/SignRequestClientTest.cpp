// The signature-request client against the local cloud emulator, and the emulator's own rules
// for these endpoints.
#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"
#include "signrequests/SignRequests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcoronetworkreply.h>

#include <unistd.h>

using nlohmann::json;

namespace parvel {
namespace {

using Kind = SignRequestError::Kind;

// Begins with %PDF, which the service asks of an upload. The emulator hands the same bytes back as
// the signed copy, so the download test compares with them too.
const QByteArray kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// Gives nullopt both for success and for an error of another type, so a test that expects success
// checks the outcome's value as well.
template <typename T> std::optional<Kind> kindOf(const test::Outcome<T>& outcome)
{
    if (const auto error = test::errorOf<SignRequestError>(outcome))
        return error->kind();
    return std::nullopt;
}

// Gives cancel() a result that can be checked: true is reached just when cancel() finished without
// throwing. The request is taken by value, so the coroutine keeps its own copy while it is
// suspended.
QCoro::Task<bool> cancelled(SignRequest request)
{
    co_await SignRequests::cancel(std::move(request));
    co_return true;
}

// Keeps the texts as given, blanks included, since trimming them is part of what the tests check.
SignPerson person(const char* name, const char* email)
{
    SignPerson p;
    p.name = QString::fromUtf8(name);
    p.email = QString::fromUtf8(email);
    return p;
}

// An unreadable file gives the same empty result as an empty one, so it suits comparisons with
// known content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The status stays 0 when no HTTP reply came at all.
struct Answer {
    int status = 0;
    QByteArray body;
};

// Sends a raw HTTP request past the client, for checking the emulator itself. It blocks until the
// reply is finished and adds no token or secret of its own.
Answer fetch(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
             const QList<std::pair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkAccessManager access;
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = access.sendCustomRequest(request, method, body);
    QCoro::waitFor(qCoro(reply).waitForFinished());
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll()};
    // The reply belongs to the local manager and is deleted with it on return at the latest, so
    // its status and body have to be read into answer before that.
    reply->deleteLater();
    return answer;
}

// Signed in as the emulator's account, with a private temporary folder of its own.
class SignRequestClientTest : public test::EmulatorTest {
protected:
    // The emulator is reset last, after the token has been fetched: tests that expect requests()
    // to be empty count from that point.
    void SetUp() override
    {
        test::EmulatorTest::SetUp();
        // Read before the first ASSERT, because TearDown() also runs after a failed SetUp() and
        // puts this value back.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        token = test::emulatorAccessToken();
        ASSERT_TRUE(token);
        emulator().reset();
    }
    // The environment belongs to the whole process; without this, later tests would be pointed at
    // a folder that is deleted together with this fixture.
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
        test::EmulatorTest::TearDown();
    }

    // Spells out the folder the client keeps its files in, so it has to change whenever the
    // client's naming does.
    QString privateDir() const
    {
        return m_runtime.path() + QStringLiteral("/parvel-") + QString::number(getuid());
    }

    // A new request of the emulator's account, as the list reports it.
    SignRequest created(const QString& title, QList<SignPerson> signers, bool ordered,
                        int days = 14)
    {
        const auto outcome = test::wait(SignRequests::create(kPdf, title, std::move(signers),
                                                             QStringLiteral("Please sign"), ordered,
                                                             false, 2, days, token));
        EXPECT_TRUE(outcome.value) << kindOf(outcome).has_value();
        // ASSERT can't be used in a function that returns a value. The test goes on with an empty
        // request, which is why callers check the id before using it.
        if (!outcome.value)
            return {};
        return find(outcome.value->id);
    }
    // Fetches the list anew on each call. A SignRequest is a snapshot, so tests call this again
    // after anything that changes the request on the service.
    SignRequest find(const QString& id)
    {
        const auto listed = test::wait(SignRequests::list(token));
        EXPECT_TRUE(listed.value);
        for (const SignRequest& request : listed.value.value_or(QList<SignRequest>()))
            if (request.id == id)
                return request;
        ADD_FAILURE() << "request " << id.toStdString() << " is not listed";
        return {};
    }
    // Plays the part of the signers through the emulator's control hook, as the client has no call
    // for signing.
    void complete(const QString& id)
    {
        emulator().control("POST", QStringLiteral("sign/complete"),
                           QByteArray::fromStdString(json{{"id", id.toStdString()}}.dump()));
    }
    // Sets the distance from the real time and doesn't add to an earlier one: moveClock(11) sends
    // 660000 ms, and moveClock(0) returns to now.
    void moveClock(qint64 minutes)
    {
        emulator().control("POST", QStringLiteral("clock"),
                           QByteArray::fromStdString(json{{"skewMs", minutes * 60 * 1000}}.dump()));
    }

    std::optional<QString> token;

private:
    QTemporaryDir m_runtime;
    QByteArray m_savedRuntime;
};

// A missing token is noticed before anything goes out, while an unknown one is refused by the
// service; both end as Kind::signIn.
TEST_F(SignRequestClientTest, WithoutATokenNothingIsSent)
{
    EXPECT_EQ(kindOf(test::wait(SignRequests::list(std::nullopt))), Kind::signIn);
    EXPECT_EQ(kindOf(test::wait(SignRequests::create(kPdf, QStringLiteral("A"),
                                                     {person("Ann", "ann@example.com")}, {}, false,
                                                     false, 1, 14, std::nullopt))),
              Kind::signIn);
    // Checked before the next call, because that one does reach the emulator.
    EXPECT_TRUE(emulator().requests().empty());
    // A token the service doesn't know is signed out too.
    EXPECT_EQ(kindOf(test::wait(SignRequests::list(QStringLiteral("stale")))), Kind::signIn);
}

TEST_F(SignRequestClientTest, CreateSendsTheFormAndTheListShowsTheRequest)
{
    // The quote and the line break must survive both the JSON and the multipart header, and the
    // list has to return them unchanged.
    const QString title = QStringLiteral("Lease \"B\"\nfinal");
    // The blanks and the tab around Ann's name and address are gone when the list returns them.
    const QList<SignPerson> signers = {person(" Ann ", "ann@example.com\t"),
                                       person("Bob", "bob@example.com")};
    const auto outcome = test::wait(
        SignRequests::create(kPdf, title, signers, QStringLiteral("Hi"), true, true, 3, 14, token));
    ASSERT_TRUE(outcome.value);

    // The body on the wire is the one built here, byte for byte, under a fresh "pv-" boundary.
    const json sent = emulator().lastRequest();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/api/app/sign");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + token->toStdString());
    EXPECT_EQ(sent["headers"]["accept-language"], "en");
    EXPECT_EQ(sent["headers"]["x-app-version"], "3.2.1");
    EXPECT_TRUE(sent["headers"].contains("idempotency-key"));
    // The boundary differs with each upload, so it is taken from the header and used to rebuild
    // the expected body. It is "pv-" and 36 characters, the length of a UUID with its hyphens.
    const QString contentType = QString::fromStdString(sent["headers"]["content-type"]);
    const QRegularExpressionMatch boundary =
        QRegularExpression(QStringLiteral("^multipart/form-data; boundary=(pv-[0-9A-F-]{36})$"))
            .match(contentType);
    ASSERT_TRUE(boundary.hasMatch()) << contentType.toStdString();
    const QByteArray meta =
        QByteArray::fromStdString(SignRequests::createMeta(title, signers, QStringLiteral("Hi"),
                                                           true, true, 3, 14, QStringLiteral("en"))
                                      .dump());
    // The emulator reports the body in base64, which keeps every byte of the file comparable
    // inside its JSON.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(sent["bodyBase64"])),
              SignRequests::multipartBody(boundary.captured(1), meta, title, kPdf));

    // Listing makes a request of its own and so replaces lastRequest(); the upload was copied into
    // sent before this.
    const SignRequest request = find(outcome.value->id);
    EXPECT_EQ(request.manage, outcome.value->manage);
    EXPECT_EQ(request.title, title);
    EXPECT_EQ(request.status, QStringLiteral("sent"));
    EXPECT_TRUE(request.ordered);
    EXPECT_TRUE(request.manageSecret());
    EXPECT_TRUE(request.trackingURL());
    EXPECT_TRUE(request.recordURL());
    // No download address is given out while signatures are missing.
    EXPECT_FALSE(request.download);
    EXPECT_TRUE(request.expiresAt);
    ASSERT_EQ(request.signers.size(), 2);
    // Ordered: only the first signer's turn, and only the first invited.
    EXPECT_EQ(request.signers[0].name, QStringLiteral("Ann"));
    EXPECT_EQ(request.signers[0].email, QStringLiteral("ann@example.com"));
    EXPECT_EQ(request.signers[0].status, QStringLiteral("sent"));
    EXPECT_TRUE(request.signers[0].turn);
    EXPECT_TRUE(request.signers[0].canRemind);
    EXPECT_EQ(request.signers[1].idx, 1);
    EXPECT_NE(request.signers[1].status, QStringLiteral("sent"));
    EXPECT_FALSE(request.signers[1].turn);
    EXPECT_FALSE(request.signers[1].sentAt);
}

// These refusals come from the service. An invalid address, a blank name and an empty list of
// signers are all badSigners, while a file that isn't a PDF is a plain failure, so the two can be
// told apart.
TEST_F(SignRequestClientTest, TheServiceRefusesBadSignersAndFilesOtherThanPDF)
{
    struct Case {
        QByteArray file;
        QList<SignPerson> signers;
        Kind error;
    };
    // The blank after \x04 in the last case ends the escape; an 'a' directly behind it would be
    // read as another hex digit.
    const Case cases[] = {
        {kPdf, {person("Ann", "not-an-address")}, Kind::badSigners},
        {kPdf, {person("Ann", "ann@example.com"), person(" ", "b@example.com")}, Kind::badSigners},
        {kPdf, {}, Kind::badSigners},
        {"PK\x03\x04 a zip", {person("Ann", "ann@example.com")}, Kind::failed},
    };
    for (const Case& c : cases) {
        const auto outcome = test::wait(SignRequests::create(c.file, QStringLiteral("T"), c.signers,
                                                             {}, false, false, 1, 14, token));
        EXPECT_EQ(kindOf(outcome), c.error) << c.signers.size();
    }
}

// Checks how list() reads replies that the emulator is told to give in place of its own.
TEST_F(SignRequestClientTest, ListAndCreateRepliesFromTheService)
{
    struct Case {
        const char* path;
        json fault;
        std::optional<Kind> error; // for list, nothing with an empty list
    };
    // The status counts before the body: a 500 fails although its body is a valid empty list. A
    // single malformed entry fails the whole list and isn't skipped, and a web page sent with
    // status 200 fails as well.
    const Case cases[] = {
        {"/api/app/sign", {{"status", 500}, {"body", {{"requests", json::array()}}}}, Kind::failed},
        {"/api/app/sign", {{"status", 200}, {"body", {{"requests", json::array()}}}}, std::nullopt},
        {"/api/app/sign", {{"status", 401}, {"body", {{"error", "signedOut"}}}}, Kind::signIn},
        {"/api/app/sign",
         {{"status", 200}, {"body", "<html></html>"}, {"contentType", "text/html"}},
         Kind::failed},
        {"/api/app/sign",
         {{"status", 200},
          {"body", {{"requests", json::array({{{"id", "x"}, {"createdAt", "2025-03-04"}}})}}}},
         Kind::failed},
    };
    for (const Case& c : cases) {
        // The table is const, so the path is added to a copy.
        json fault = c.fault;
        fault["path"] = c.path;
        emulator().addFault(fault);
        const auto outcome = test::wait(SignRequests::list(token));
        EXPECT_EQ(kindOf(outcome), c.error) << fault.dump();
        if (!c.error) {
            ASSERT_TRUE(outcome.value) << fault.dump();
            EXPECT_TRUE(outcome.value->isEmpty());
        }
    }

    // A lost connection: list passes the transfer's failure on, create says it failed.
    emulator().addFault({{"path", "/api/app/sign"}, {"drop", true}, {"times", 4}});
    EXPECT_TRUE(test::errorOf<APIError>(test::wait(SignRequests::list(token))));
    // Removes what is left of the four dropped replies, which the next call would otherwise run
    // into.
    emulator().control("DELETE", QStringLiteral("faults"));
    emulator().addFault(
        {{"path", "/api/app/sign"}, {"status", 500}, {"body", {{"error", "badEmail"}}}});
    // To list() an address error means no more than a failure; create() turns the same reply into
    // badSigners.
    EXPECT_EQ(kindOf(test::wait(SignRequests::list(token))), Kind::failed);
}

// The error code in the body counts even with status 500, so badEmail still becomes badSigners. A
// reply with an id but no manage address is a failure, since the request couldn't be managed
// afterwards.
TEST_F(SignRequestClientTest, CreateRepliesFromTheService)
{
    const std::pair<json, std::optional<Kind>> cases[] = {
        {{{"status", 500}, {"body", {{"error", "badEmail"}}}}, Kind::badSigners},
        {{{"status", 200}, {"body", {{"id", "x"}}}}, Kind::failed},
        {{{"status", 200}, {"body", {{"id", "x"}, {"manage", "https://x.test/m?k=1"}}}},
         std::nullopt},
        {{{"status", 401}, {"body", json::object()}}, Kind::signIn},
        {{{"drop", true}, {"times", 4}}, Kind::failed},
    };
    for (const auto& [reply, error] : cases) {
        json fault = reply;
        fault["path"] = "/api/app/sign";
        emulator().addFault(fault);
        const auto outcome = test::wait(SignRequests::create(kPdf, QStringLiteral("T"),
                                                             {person("Ann", "ann@example.com")}, {},
                                                             false, false, 1, 14, token));
        EXPECT_EQ(kindOf(outcome), error) << fault.dump();
        if (!error) {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ(outcome.value->manage, QStringLiteral("https://x.test/m?k=1"));
        }
        // A reply set for several uses may not be used up yet, so the rest is cleared before the
        // next case.
        emulator().control("DELETE", QStringLiteral("faults"));
    }
}

// Follows one ordered request from its first reminder to its cancellation. Signer 0 is Ann, and it
// stays her turn throughout, because nobody signs.
TEST_F(SignRequestClientTest, RemindersAndCancel)
{
    SignRequest request =
        created(QStringLiteral("Remind me"),
                {person("Ann", "ann@example.com"), person("Bob", "bob@example.com")}, true);
    ASSERT_FALSE(request.id.isEmpty());

    // The result is the number of people reminded.
    EXPECT_EQ(test::wait(SignRequests::remind(request, 0)).value, 1);
    // The secret goes in its own header, and no account token goes with it.
    const json sent = emulator().lastRequest();
    EXPECT_EQ(sent["headers"]["x-sign-secret"], request.manageSecret()->toStdString());
    EXPECT_FALSE(sent["headers"].contains("authorization"));
    EXPECT_EQ(json::parse(sent["body"].get<std::string>()),
              json({{"action", "remind"}, {"signer", 0}}));
    // The block on further reminders comes from the service, so it shows in a fresh listing and
    // not in the request held here.
    EXPECT_EQ(find(request.id).signers[0].canRemind, false);

    // The wait applies to a named signer and to a reminder for all alike.
    EXPECT_EQ(kindOf(test::wait(SignRequests::remind(request, 0))), Kind::tooSoon);
    EXPECT_EQ(kindOf(test::wait(SignRequests::remind(request, std::nullopt))), Kind::tooSoon);
    // Bob waits for Ann in an ordered request.
    EXPECT_EQ(kindOf(test::wait(SignRequests::remind(request, 1))), Kind::closed);
    // Eleven minutes is just past the ten that must lie between two reminders.
    moveClock(11);
    // nullopt means everyone whose turn it is. Bob still waits, so the count is 1, and the body
    // below leaves "signer" out.
    EXPECT_EQ(test::wait(SignRequests::remind(request, std::nullopt)).value, 1);
    EXPECT_EQ(json::parse(emulator().lastRequest()["body"].get<std::string>()),
              json({{"action", "remind"}}));

    EXPECT_TRUE(test::wait(cancelled(request)).value);
    EXPECT_EQ(find(request.id).status, QStringLiteral("canceled"));
    EXPECT_TRUE(find(request.id).canceledAt);
    // A canceled request is closed for good: cancelling again fails, and so does the reminder
    // after it.
    EXPECT_EQ(kindOf(test::wait(cancelled(request))), Kind::closed);
    EXPECT_EQ(kindOf(test::wait(SignRequests::remind(request, 0))), Kind::closed);
}

TEST_F(SignRequestClientTest, ExpiredLinksCloseTheRequest)
{
    const SignRequest request =
        created(QStringLiteral("Short"), {person("Ann", "ann@example.com")}, false, 1);
    // The request is valid for one day, and 2 * 24 * 60 = 2880 minutes moves the clock two days
    // on.
    moveClock(2 * 24 * 60);
    // This works with the clock ahead because reminders are sent with the request's secret and not
    // with the account's token.
    EXPECT_EQ(kindOf(test::wait(SignRequests::remind(request, 0))), Kind::closed);
    // Back to now, where the account's access token is still good: the request stays expired.
    moveClock(0);
    EXPECT_EQ(find(request.id).status, QStringLiteral("expired"));
}

// Covers how a reminder reads the service's replies, with a request built by hand that the
// emulator doesn't know.
TEST_F(SignRequestClientTest, ManageRepliesFromTheService)
{
    SignRequest request;
    // The slash and the blank must be escaped, giving a%2Fb%20c; a bare slash would split the id
    // into two path segments.
    request.id = QStringLiteral("a/b c");
    request.manage = QStringLiteral("https://x.test/sign/manage/1?k=s%20ecret");
    const QString path = QStringLiteral("/api/sign/manage/a%2Fb%20c");
    struct Case {
        json fault;
        std::optional<int> reminded;
        std::optional<Kind> error;
    };
    // An error code in the body wins over status 200. Reminding nobody is tooSoon just when the
    // reply counts someone under tooSoon: {0, 1} is an error, while a tooSoon of 0 is a success
    // with 0 people.
    const Case cases[] = {
        {{{"status", 200}, {"body", {{"reminded", 2}}}}, 2, std::nullopt},
        {{{"status", 200}, {"body", {{"reminded", 0}, {"tooSoon", 1}}}},
         std::nullopt,
         Kind::tooSoon},
        {{{"status", 200}, {"body", {{"tooSoon", 0}}}}, 0, std::nullopt},
        {{{"status", 409}, {"body", {{"error", "notTheirTurn"}}}}, std::nullopt, Kind::closed},
        {{{"status", 200}, {"body", {{"error", "expired"}}}}, std::nullopt, Kind::closed},
        {{{"status", 400}, {"body", {{"error", "badRequest"}}}}, std::nullopt, Kind::failed},
        // An error page is no success, whatever its status.
        {{{"status", 200}, {"body", "<html>oops</html>"}, {"contentType", "text/html"}},
         std::nullopt,
         Kind::failed},
        {{{"status", 500}, {"body", json::object()}}, std::nullopt, Kind::failed},
        {{{"status", 403}, {"body", {{"error", 1}}}}, std::nullopt, Kind::failed},
        {{{"drop", true}, {"times", 4}}, std::nullopt, Kind::failed},
    };
    for (const Case& c : cases) {
        json fault = c.fault;
        fault["path"] = path.toStdString();
        emulator().addFault(fault);
        const auto outcome = test::wait(SignRequests::remind(request, std::nullopt));
        // An error leaves value empty, so each case checks the count and the error kind together.
        EXPECT_EQ(outcome.value, c.reminded) << fault.dump();
        EXPECT_EQ(kindOf(outcome), c.error) << fault.dump();
        emulator().control("DELETE", QStringLiteral("faults"));
    }
    // The id went as one segment and the secret decoded.
    const json sent = emulator().requests().front();
    EXPECT_EQ(sent["path"], path.toStdString());
    EXPECT_EQ(sent["headers"]["x-sign-secret"], "s ecret");
}

// The secret is taken from the manage address and checked before anything is sent.
TEST_F(SignRequestClientTest, WithoutASecretNothingIsSent)
{
    SignRequest request;
    request.id = QStringLiteral("sr-1");
    // In turn: no query, a k without a value, a capital K, which is another parameter, and a value
    // that decodes to a line break. That last one would end the header early and begin a second
    // one.
    for (const char* manage : {"https://x.test/sign/manage/sr-1", "https://x.test/m?k",
                               "https://x.test/m?K=1", "https://x.test/m?k=a%0D%0AX:%20y"}) {
        request.manage = QString::fromUtf8(manage);
        EXPECT_EQ(kindOf(test::wait(SignRequests::remind(request, 0))), Kind::failed) << manage;
        EXPECT_EQ(kindOf(test::wait(cancelled(request))), Kind::failed) << manage;
    }
    request.manage = QStringLiteral("https://x.test/m?k=1");
    // As a path segment ".." means the level above, so the address would no longer name a request;
    // such an id is refused even with a usable secret.
    request.id = QStringLiteral("..");
    EXPECT_EQ(kindOf(test::wait(cancelled(request))), Kind::failed);
    EXPECT_TRUE(emulator().requests().empty());
}

// Takes one request from open to completed and downloads its copy twice.
TEST_F(SignRequestClientTest, TheSignedCopyComesOnceCompletedAndReplacesTheLastOne)
{
    SignRequest request =
        created(QStringLiteral("Q3: budget/plan"), {person("Ann", "ann@example.com")}, false);
    ASSERT_FALSE(request.id.isEmpty());
    EXPECT_FALSE(request.download);
    // Without a download address the call fails and leaves nothing to fetch.
    EXPECT_EQ(kindOf(test::wait(request.downloadSigned())), Kind::failed);

    complete(request.id);
    // The download address appears in a new listing; the request held until now has none.
    request = find(request.id);
    EXPECT_EQ(request.status, QStringLiteral("completed"));
    EXPECT_EQ(request.signedCount(), 1);
    EXPECT_TRUE(request.completedAt);
    ASSERT_TRUE(request.download);

    const auto first = test::wait(request.downloadSigned());
    ASSERT_TRUE(first.value);
    // Characters that don't suit a file name become hyphens: "Q3: budget/plan" turns into "Q3-
    // budget-plan". The folder carries the request's id, so equal titles of two requests don't
    // collide.
    const QString expected = privateDir() + QStringLiteral("/signed-") + request.id +
                             QStringLiteral("/Q3- budget-plan (signed).pdf");
    EXPECT_EQ(*first.value, expected);
    EXPECT_EQ(readAll(expected), kPdf);
    // The download carries no token.
    EXPECT_FALSE(emulator().lastRequest()["headers"].contains("authorization"));

    {
        // The braces close the file, so the old content is on disk before the second download
        // replaces it.
        QFile stale(expected);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write("stale");
    }
    const auto second = test::wait(request.downloadSigned());
    ASSERT_TRUE(second.value);
    EXPECT_EQ(*second.value, expected);
    EXPECT_EQ(readAll(expected), kPdf);
    // A second download replaces the file and doesn't add a numbered one, unlike the copies that
    // keepSignedCopy() makes.
    EXPECT_EQ(QDir(privateDir() + QStringLiteral("/signed-") + request.id).entryList(QDir::Files),
              QStringList{QStringLiteral("Q3- budget-plan (signed).pdf")});
    // Nothing half-done is left in the temporary folder.
    EXPECT_TRUE(QDir(privateDir()).entryList({QStringLiteral("am-*")}).isEmpty());
}

// A download address must have the service's own origin, scheme included, or nothing is fetched.
TEST_F(SignRequestClientTest, TheSignedCopyComesOnlyFromTheService)
{
    const QString original = emulator().url(QStringLiteral("/api/sign/signed/x?k=1")).toString();
    SignRequest request;
    request.id = QStringLiteral("x");
    request.title = QStringLiteral("T");
    // In turn: the same path on another origin, the same host and port under https, a local file,
    // and text that is no address.
    for (const QString& address :
         {emulator().otherOriginURL(QStringLiteral("/api/sign/signed/x?k=1")).toString(),
          QString(original).replace(QStringLiteral("http:"), QStringLiteral("https:")),
          QStringLiteral("file:///etc/passwd"), QStringLiteral("not a url")}) {
        request.download = address;
        EXPECT_EQ(kindOf(test::wait(request.downloadSigned())), Kind::failed)
            << address.toStdString();
    }
    EXPECT_TRUE(emulator().requests().empty());
    // From the service, a status other than 200 fails too.
    request.download = original;
    // The emulator has no request "x", so this call does go out and comes back with an error
    // status.
    EXPECT_EQ(kindOf(test::wait(request.downloadSigned())), Kind::failed);
    // The folder for the copy isn't left behind by a failed download.
    EXPECT_FALSE(QFileInfo::exists(privateDir() + QStringLiteral("/signed-x")));
}

// Checks the emulator's own rules with raw requests, since the client tests rely on it refusing
// what the service would refuse.
TEST_F(SignRequestClientTest, TheEmulatorKeepsRequestsToTheirSecretAndItsHookToItsOwn)
{
    const SignRequest request =
        created(QStringLiteral("<b>Deal</b>"), {person("Ann", "ann@example.com")}, false);
    ASSERT_FALSE(request.id.isEmpty());
    const QUrl manage = emulator().url(QStringLiteral("/api/sign/manage/") + request.id);
    const QByteArray cancel = R"({"action":"cancel"})";
    const QByteArray secret = request.manageSecret()->toUtf8();
    // No secret, a wrong one, and the right one with its last character missing: a matching
    // beginning isn't enough.
    for (const QByteArray& guess :
         {QByteArray(), QByteArray("guess"), secret.left(secret.size() - 1)})
        EXPECT_EQ(fetch("POST", manage, cancel, {{"x-sign-secret", guess}}).status, 403);
    // Another request's secret doesn't open this one.
    EXPECT_EQ(fetch("POST", emulator().url(QStringLiteral("/api/sign/manage/sr-none")), cancel,
                    {{"x-sign-secret", secret}})
                  .status,
              403);

    // The hook that completes a request needs the emulator's secret.
    const QByteArray body =
        QByteArray::fromStdString(json{{"id", request.id.toStdString()}}.dump());
    // Sent without the header that emulator().control() would add.
    EXPECT_EQ(
        fetch("POST", emulator().url(QStringLiteral("/__emulator/sign/complete")), body).status,
        403);
    // Neither the refused cancellations nor the refused hook changed the request.
    EXPECT_EQ(find(request.id).status, QStringLiteral("sent"));

    // The signed copy needs the secret and a completed request.
    const QString signedPath = QStringLiteral("/api/sign/signed/") + request.id;
    // The right secret gets 409 because the request isn't completed. The wrong one gets 403 in the
    // same state, so the secret is checked first.
    EXPECT_EQ(fetch("GET", emulator().url(signedPath + "?k=" + secret)).status, 409);
    EXPECT_EQ(fetch("GET", emulator().url(signedPath + "?k=guess")).status, 403);

    // The pages show the request's texts as text.
    const Answer tracking = fetch("GET", *request.trackingURL());
    EXPECT_EQ(tracking.status, 200);
    EXPECT_TRUE(tracking.body.contains("&lt;b&gt;Deal&lt;/b&gt;"));
    EXPECT_FALSE(tracking.body.contains("<b>Deal"));
    // The tracking address carries the secret in its query, so clearing the query leaves a page
    // address that is refused.
    QUrl withoutSecret = *request.trackingURL();
    withoutSecret.setQuery(QString());
    EXPECT_EQ(fetch("GET", withoutSecret).status, 403);
    const Answer record = fetch("GET", *request.recordURL());
    EXPECT_EQ(record.status, 200);
    // The record can be opened before anyone has signed and then shows the count so far.
    EXPECT_TRUE(record.body.contains("0 of 1 signed"));
}

} // namespace
} // namespace parvel
