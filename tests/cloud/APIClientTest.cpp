#include "cloud/APIClient.h"
#include "cloud/CloudTestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using nlohmann::json;

namespace parvel {
namespace {

using test::EmulatorTest;

// Sends one GET through the client and gives what came of it.
test::Outcome<QByteArray> get(const QString& path,
                              const std::optional<QString>& token = std::nullopt)
{
    return test::wait(sendAPIRequest(makeAPIRequest(path, "GET", token)));
}

// Picks the client's own error out of an outcome. The optional lets a test compare it directly
// with the expected error.
std::optional<APIError> apiError(const test::Outcome<QByteArray>& outcome)
{
    return test::errorOf<APIError>(outcome);
}

class APIClientTest : public EmulatorTest {};

// The reply table, from real answers of the service stand-in: each row makes the next request to
// a path answer with the status and body, and names the error the client must raise.
TEST_F(APIClientTest, UnsuccessfulRepliesMapToErrors)
{
    const QString html500 =
        "<!DOCTYPE html><html><body><h1>Internal Server Error</h1></body></html>";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string contentType;
        APIError expected;
    };
    // The rows fix an order of precedence. A 401 wins over whatever the body says; then come the
    // codes updateRequired and badFiles; then the message of any other code; and last a general
    // text with the status in it. So a 409 with a null message gives the text with "(409)". A body
    // counts only if it has an error code and its message, when given, is text: with the number 7
    // as message, even badFiles is lost and the general 422 text results.
    const Case cases[] = {
        {"401 beats updateRequired", 401, R"({"error":"updateRequired"})", "application/json",
         APIError::signedOut()},
        {"401 with HTML", 401, "<html>Unauthorized</html>", "text/html", APIError::signedOut()},
        {"updateRequired at 403", 403, R"({"error":"updateRequired"})", "application/json",
         APIError::updateRequired()},
        {"updateRequired at 200-less 500", 500, R"({"error":"updateRequired","message":"Old"})",
         "application/json", APIError::updateRequired()},
        {"badFiles without message", 422, R"({"error":"badFiles"})", "application/json",
         APIError::badFiles("This tool doesn't take these files.")},
        {"badFiles with message", 422, R"({"error":"badFiles","message":"Only PDFs, please."})",
         "application/json", APIError::badFiles("Only PDFs, please.")},
        {"code with message", 404, R"({"error":"notFound","message":"No such file."})",
         "application/json", APIError::server("No such file.")},
        {"code without message", 409, R"({"error":"conflict","message":null})", "application/json",
         APIError::server("Something went wrong on our side (409). Try again in a minute.")},
        {"message without code is no body", 400, R"({"message":"Bad input"})", "application/json",
         APIError::server("Something went wrong on our side (400). Try again in a minute.")},
        {"codes are compared exactly", 403, R"({"error":"UpdateRequired"})", "application/json",
         APIError::server("Something went wrong on our side (403). Try again in a minute.")},
        {"a mistyped message spoils the body", 422, R"({"error":"badFiles","message":7})",
         "application/json",
         APIError::server("Something went wrong on our side (422). Try again in a minute.")},
        {"HTML 500", 500, html500.toStdString(), "text/html",
         APIError::server("Something went wrong on our side (500). Try again in a minute.")},
        {"empty 502", 502, "", "text/plain",
         APIError::server("Something went wrong on our side (502). Try again in a minute.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued before the request and used up by it, so that each row meets its own answer.
        emulator().addFault({{"path", "/api/app/tools"},
                             {"status", c.status},
                             {"body", c.body},
                             {"contentType", c.contentType}});
        const auto error = apiError(get("/api/app/tools", QStringLiteral("t")));
        // Stops here on a success, since the next lines dereference the error.
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected);
        EXPECT_EQ(apiErrorMessage(*error), apiErrorMessage(c.expected));
    }
}

TEST_F(APIClientTest, SuccessfulRepliesGiveTheirBodyUnread)
{
    // An empty 204 must still give a value, an empty one, and not a missing body.
    emulator().addFault({{"path", "/api/app/signout"}, {"status", 204}, {"body", ""}});
    const auto empty = get("/api/app/signout", QStringLiteral("t"));
    ASSERT_FALSE(empty.error);
    EXPECT_TRUE(empty.value->isEmpty());

    // A 2xx is a success whatever its body says.
    emulator().addFault(
        {{"path", "/x"}, {"status", 200}, {"body", R"({"error":"updateRequired"})"}});
    // The same body under a status of 403 or 500 means an update is required; under 200 it is
    // handed on as it came.
    const auto odd = get("/x");
    ASSERT_FALSE(odd.error);
    EXPECT_EQ(*odd.value, R"({"error":"updateRequired"})");
}

TEST_F(APIClientTest, TheServiceAsksForAnUpdateWhenTheVersionIsTooOld)
{
    // The client reports itself as 3.2.1. Compared part by part, 3.10 is newer and 3.2 is older;
    // compared as plain text, "3.10" would sort before "3.2.1" and the first request would pass.
    emulator().setMinVersion("3.10");
    EXPECT_EQ(apiError(get("/api/app/tools?lang=en")), APIError::updateRequired());
    emulator().setMinVersion("3.2");
    EXPECT_FALSE(get("/api/app/tools?lang=en").error);
}

TEST_F(APIClientTest, FailedTransfersAreOffline)
{
    // Qt's network layer sends again, once, a request whose kept-alive connection closed
    // unanswered; the connection drops every time here.
    emulator().addFault({{"path", "/api/app/me"}, {"drop", true}, {"times", 3}});
    EXPECT_EQ(apiError(get("/api/app/me", QStringLiteral("t"))), APIError::offline());

    // A time-out: the reply comes later than the request is willing to wait.
    emulator().addFault({{"path", "/api/app/me"}, {"delay", 2}, {"status", 200}, {"body", "{}"}});
    APIRequest slow = makeAPIRequest("/api/app/me", "GET", QStringLiteral("t"));
    // Replaces the builder's 60000 ms, and has to be set before sending because the request
    // carries its own time-out.
    slow.request.setTransferTimeout(200);
    EXPECT_EQ(apiError(test::wait(sendAPIRequest(slow))), APIError::offline());

    // Nobody listens on the port any more.
    QUrl closed;
    {
        test::CloudEmulator gone;
        closed = gone.baseURL();
    }
    setCloudEnvironment(test::testEnvironment(closed));
    // Sent without a token, so that the failure comes from the connection and not from the rule
    // about where tokens may go.
    const auto refused = apiError(get("/api/app/me"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, APIError::offline());
    // The message names the service's public host, not the address that was really tried.
    EXPECT_EQ(apiErrorMessage(*refused),
              "No connection to cloud.example.com. Check your internet and try again.");
}

TEST_F(APIClientTest, TheBuilderSetsTheApplicationsHeaders)
{
    ASSERT_FALSE(get("/api/app/tools?lang=en", QStringLiteral("device-token")).error);
    const json headers = emulator().lastRequest().at("headers");
    EXPECT_EQ(headers.at("authorization"), "Bearer device-token");
    EXPECT_EQ(headers.at("x-app-version"), "3.2.1");
    EXPECT_EQ(headers.at("x-app-build"), "417");
    EXPECT_EQ(headers.at("accept-language"), "en");
    EXPECT_EQ(headers.at("x-app-region"), "US");

    const APIRequest request = makeAPIRequest("/api/app/me", "GET", std::nullopt);
    EXPECT_EQ(request.request.transferTimeout(), 60000);
}

TEST_F(APIClientTest, AnEmptyTokenIsStillSentAndNoTokenSendsNoHeader)
{
    // A default QString still fills the optional, so the header goes out with nothing after
    // "Bearer ". Only a missing optional leaves the header away, as the second request shows.
    ASSERT_FALSE(get("/api/app/tools", QString()).error);
    EXPECT_EQ(emulator().lastRequest().at("headers").at("authorization"), "Bearer ");

    ASSERT_FALSE(get("/api/app/tools").error);
    EXPECT_FALSE(emulator().lastRequest().at("headers").contains("authorization"));
}

TEST_F(APIClientTest, ALocaleWithoutRegionSendsNoRegionAndFrenchSendsFr)
{
    CloudEnvironment environment = test::testEnvironment(emulator().baseURL());
    environment.region = [] { return std::optional<QString>(); };
    environment.preferredLanguages = [] { return QStringList{"fr-CA", "en-US"}; };
    setCloudEnvironment(environment);
    ASSERT_FALSE(get("/api/app/tools").error);
    const json headers = emulator().lastRequest().at("headers");
    EXPECT_FALSE(headers.contains("x-app-region"));
    // "fr-CA" is cut down to the bare language, and the "en-US" after it is not sent.
    EXPECT_EQ(headers.at("accept-language"), "fr");
}

TEST(AppLanguage, OnlyTheFirstPreferredLanguageCounts)
{
    // Later entries are no fallback: {"de", "fr"} gives "en", not "fr". The language part decides
    // and not the region, so "en-FR" is "en". An empty list also gives "en".
    const std::pair<QStringList, QString> cases[] = {
        {{"fr"}, "fr"},       {{"fr-CA"}, "fr"}, {{"fr-FR", "en"}, "fr"}, {{"en-FR"}, "en"},
        {{"de", "fr"}, "en"}, {{}, "en"},        {{"en-US", "fr"}, "en"},
    };
    for (const auto& [languages, expected] : cases)
        EXPECT_EQ(appLanguageCode(languages), expected) << languages.join(',').toStdString();
}

TEST(AppLanguage, TheRegionComesFromTheLocaleName)
{
    // The region is what follows the underscore, up to a "." or "@" if there is one, and may be
    // digits as in "es_419". "C.UTF-8" has no underscore and so no region.
    EXPECT_EQ(regionOfLocaleName("fr_CA.UTF-8"), "CA");
    EXPECT_EQ(regionOfLocaleName("de_DE@euro"), "DE");
    EXPECT_EQ(regionOfLocaleName("es_419"), "419");
    EXPECT_EQ(regionOfLocaleName("fr"), std::nullopt);
    EXPECT_EQ(regionOfLocaleName("C.UTF-8"), std::nullopt);
    EXPECT_EQ(regionOfLocaleName("POSIX"), std::nullopt);
}

TEST_F(APIClientTest, APathReplacesThePathOfTheBaseURL)
{
    // The base address has a path of its own here. A path that starts with "/" replaces it, so the
    // result is "/api/app/me" and not "/cloud/api/app/me".
    setCloudEnvironment(test::testEnvironment(emulator().url("/cloud/")));
    const APIRequest request = makeAPIRequest("/api/app/me?x=a+b", "GET", std::nullopt);
    EXPECT_EQ(request.url().path(), "/api/app/me");
    EXPECT_EQ(request.url().host(), emulator().baseURL().host());

    ASSERT_FALSE(get("/api/app/tools?lang=fr&q=a+b%20c").error);
    const json last = emulator().lastRequest();
    EXPECT_EQ(last.at("path"), "/api/app/tools");
    // The query arrives exactly as written: "+" is not turned into a space or "%2B", and "%20"
    // stays as it is.
    EXPECT_EQ(last.at("query"), "lang=fr&q=a+b%20c");
}

// A token may travel only where nobody on the way can read it.
TEST_F(APIClientTest, ATokenIsNeverSentInTheClear)
{
    // The rule looks at scheme and host together: https may go to the host given here, plain http
    // to this computer only, by address or as localhost. Another scheme is refused even on the
    // loopback address.
    EXPECT_TRUE(mayCarrySecrets(QUrl("https://cloud.example.com/api")));
    EXPECT_TRUE(mayCarrySecrets(QUrl("http://127.0.0.1:8080/")));
    EXPECT_TRUE(mayCarrySecrets(QUrl("http://[::1]:8080/")));
    EXPECT_TRUE(mayCarrySecrets(QUrl("http://localhost/")));
    EXPECT_FALSE(mayCarrySecrets(QUrl("http://cloud.example.com/")));
    EXPECT_FALSE(mayCarrySecrets(QUrl("http://10.0.0.1/")));
    EXPECT_FALSE(mayCarrySecrets(QUrl("ftp://127.0.0.1/")));

    // Refused before anything goes out: an unroutable address would otherwise hang until the
    // time-out.
    setCloudEnvironment(test::testEnvironment(QUrl("http://10.255.255.1:9/")));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(apiError(get("/api/app/me", QStringLiteral("secret"))), APIError::offline());
    // Well under the default time-out of 60000 ms, so waiting for a connection could not pass as a
    // refusal.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(APIClientTest, ARedirectKeepsTheTokenOnlyOnTheSameOrigin)
{
    // The relative Location stays on the same scheme, host and port, so the token may follow it.
    emulator().addFault({{"path", "/api/app/me"},
                         {"status", 302},
                         {"body", ""},
                         {"headers", {{"Location", "/api/app/tools?lang=en"}}}});
    ASSERT_FALSE(get("/api/app/me", QStringLiteral("secret")).error);
    EXPECT_EQ(emulator().lastRequest().at("path"), "/api/app/tools");
    EXPECT_EQ(emulator().lastRequest().at("headers").at("authorization"), "Bearer secret");

    emulator().addFault(
        {{"path", "/api/app/me"},
         {"status", 307},
         {"body", ""},
         {"headers",
          {{"Location", emulator().otherOriginURL("/api/app/tools").toString().toStdString()}}}});
    ASSERT_FALSE(get("/api/app/me", QStringLiteral("secret")).error);
    const json followed = emulator().lastRequest();
    EXPECT_EQ(followed.at("path"), "/api/app/tools");
    // A search from the end that is limited to position 0 asks whether the host starts with
    // "localhost:".
    EXPECT_EQ(followed.at("headers").at("host").get<std::string>().rfind("localhost:", 0), 0u);
    EXPECT_FALSE(followed.at("headers").contains("authorization"));
    // The other fixed headers still go.
    EXPECT_EQ(followed.at("headers").at("x-app-version"), "3.2.1");
}

TEST_F(APIClientTest, ASeeOtherRedirectTurnsAPostIntoAGet)
{
    // A 303 tells the client to fetch the other address with GET, so the body and the header that
    // describes it must both go.
    emulator().addFault({{"path", "/api/app/token"},
                         {"status", 303},
                         {"body", ""},
                         {"headers", {{"Location", "/api/app/tools"}}}});
    APIRequest post = makeAPIRequest("/api/app/token", "POST", std::nullopt);
    post.setHeader("Content-Type", "application/json");
    post.body = R"({"code":"c"})";
    ASSERT_FALSE(test::wait(sendAPIRequest(post)).error);
    const json requests = emulator().requests();
    // Exactly two requests, the POST and the one that followed it; asserted because both are
    // indexed below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].at("method"), "POST");
    EXPECT_EQ(requests[0].at("body"), R"({"code":"c"})");
    EXPECT_EQ(requests[1].at("method"), "GET");
    EXPECT_EQ(requests[1].at("body"), "");
    EXPECT_FALSE(requests[1].at("headers").contains("content-type"));
}

TEST_F(APIClientTest, ARedirectLoopFailsAsATransfer)
{
    // Each answer points back to the same path. The client has to give up by itself while the 20
    // queued redirects last, and doing so counts as a failed transfer, not as a reply.
    emulator().addFault({{"path", "/loop"},
                         {"status", 302},
                         {"body", ""},
                         {"times", 20},
                         {"headers", {{"Location", "/loop"}}}});
    EXPECT_EQ(apiError(get("/loop")), APIError::offline());
}

TEST(APIClientTLS, ACertificateErrorIsNeverIgnored)
{
    test::CloudEmulator secure({"--tls"});
    ASSERT_EQ(secure.baseURL().scheme(), "https");
    setCloudEnvironment(test::testEnvironment(secure.baseURL()));
    EXPECT_EQ(apiError(get("/api/app/tools", QStringLiteral("secret"))), APIError::offline());
    EXPECT_TRUE(secure.requests().empty());
    // This test has no fixture, so it puts a default environment back itself.
    setCloudEnvironment(CloudEnvironment());
}

TEST_F(APIClientTest, SecretsNeverReachTheLog)
{
    // Static because Qt's message handler is a plain function pointer, and a lambda that captures
    // a variable can't become one. It outlives the test, so it is emptied first for a repeated
    // run.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    // The calls below fail in three different ways, each with its own path through the client: an
    // error reply, a dropped connection, and a refusal before anything is sent.
    emulator().addFault({{"path", "/api/app/me"}, {"status", 500}, {"body", "<html></html>"}});
    get("/api/app/me", QStringLiteral("tok-4f1c9"));
    emulator().addFault({{"path", "/api/app/me"}, {"drop", true}, {"times", 3}});
    get("/api/app/me", QStringLiteral("tok-4f1c9"));
    setCloudEnvironment(test::testEnvironment(QUrl("http://10.255.255.1:9/")));
    get("/api/app/me", QStringLiteral("tok-4f1c9"));
    // Put back before the checks, so that their own output is not collected too.
    qInstallMessageHandler(previous);
    for (const QString& message : messages)
        EXPECT_FALSE(message.contains("tok-4f1c9")) << message.toStdString();
}

} // namespace
} // namespace parvel
