// The share-link client against the local cloud emulator, and the emulator's own rules for these
// endpoints and for the link's page.
#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"
#include "sharing/ShareLinks.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <qcoro/qcoronetworkreply.h>

using nlohmann::json;

namespace parvel {
namespace {

using Kind = ShareLinkError::Kind;

// Short enough to compare whole request bodies byte for byte. It begins with %PDF-, because the
// emulator turns away uploads that aren't PDFs.
const QByteArray kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
// The helpers part and filePart spell the same boundary out, so a change here has to be made there
// too.
const QString kBoundary = QStringLiteral("pv-TEST");

// Empty for a success and for an error of another type alike, so comparing the result with a Kind
// fails in both cases.
template <typename T> std::optional<Kind> kindOf(const test::Outcome<T>& outcome)
{
    if (const auto error = test::errorOf<ShareLinkError>(outcome))
        return error->kind();
    return std::nullopt;
}

// Revoking gives no value, so this adds a true that the tests can look for in the outcome. The
// arguments are taken by value because a coroutine may still need them after the caller's
// temporaries have gone.
QCoro::Task<bool> revoked(QString id, std::optional<QString> token)
{
    co_await ShareLinks::revoke(std::move(id), std::move(token));
    co_return true;
}

// Apart from the days these are the defaults, which the expected bodies below show as downloads
// allowed, not listed, and no password, notice or addresses.
ShareLinkOptions options(int days = 7)
{
    ShareLinkOptions o;
    o.days = days;
    return o;
}

// A text part as the body must hold it.
QByteArray part(const char* name, const QByteArray& value)
{
    // The value goes in as it is, between the blank line that ends the headers and the line break
    // that belongs to the next boundary.
    return "--pv-TEST\r\nContent-Disposition: form-data; name=\"" + QByteArray(name) +
           "\"\r\n\r\n" + value + "\r\n";
}

QByteArray filePart(const QByteArray& fileName)
{
    // Ends with the closing boundary, marked by two more hyphens, so this part has to be the last
    // one of a body.
    return "--pv-TEST\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/pdf\r\n\r\n" + kPdf + "\r\n--pv-TEST--\r\n";
}

// What a test needs from a plain HTTP reply, copied out so that the reply itself can go. The
// status stays 0 when no HTTP answer came back.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray disposition;
};

// Sends a request without going through ShareLinks. The tests use it for the link's web page and
// for uploads that the client wouldn't build.
Answer fetch(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
             const QList<std::pair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkAccessManager access;
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Takes the method as text, so one helper serves GET and POST, with or without a body.
    QNetworkReply* reply = access.sendCustomRequest(request, method, body);
    // Keeps the event loop running until the reply is complete, which makes the helper synchronous
    // for its callers.
    QCoro::waitFor(qCoro(reply).waitForFinished());
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll(), reply->rawHeader("Content-Disposition")};
    reply->deleteLater();
    return answer;
}

TEST(ShareLinkBody, PartsAndTheirOrderForEachOption)
{
    struct Case {
        const char* what;
        ShareLinkOptions options;
        QString name;
        std::optional<QString> title;
        QByteArray expected;
    };
    // A password and a public listing exclude each other, and the password wins: the body is
    // expected to say listed=false although listed is set here.
    ShareLinkOptions listedWithPassword = options();
    listedWithPassword.listed = true;
    // Spaces and the quote are part of the password and have to arrive unchanged, unlike the
    // addresses, which are trimmed.
    listedWithPassword.password = QStringLiteral(" p\"w ");
    ShareLinkOptions listedAlone = options(30);
    listedAlone.listed = true;
    ShareLinkOptions everything = options(1);
    everything.allowDownload = false;
    everything.notifyMe = true;
    // Only the outer white space goes; the comma and space between the two addresses stay.
    everything.to = QStringLiteral(" \r\n ann@example.com, bob@example.com \n");
    // Nothing is left after trimming, so the part is left out altogether instead of being sent
    // empty.
    ShareLinkOptions blankTo = options();
    blankTo.to = QStringLiteral("  \r\n\t ");
    // The three parts that open a body with the default days and downloads. Order counts, since
    // whole bodies are compared.
    const QByteArray basic = part("kind", "pdf") + part("days", "7") +
                             part("allowDownload", "true");
    // An empty title and a missing one both leave the title part out. In the file name a double
    // quote becomes a single one, and CR and LF become a space each, which is why "deal" follows
    // two spaces.
    const Case cases[] = {
        {"listed with a password", listedWithPassword, QStringLiteral("Lease"), QString(),
         basic + part("listed", "false") + part("password", " p\"w ") + filePart("Lease.pdf")},
        {"listed alone", listedAlone, QStringLiteral("Lease"), std::nullopt,
         part("kind", "pdf") + part("days", "30") + part("allowDownload", "true") +
             part("listed", "true") + filePart("Lease.pdf")},
        {"every option, and a title after to", everything, QStringLiteral("Q"),
         QStringLiteral("A title"),
         part("kind", "pdf") + part("days", "1") + part("allowDownload", "false") +
             part("listed", "false") + part("notify", "me") +
             part("to", "ann@example.com, bob@example.com") + part("title", "A title") +
             filePart("Q.pdf")},
        {"blank to and empty title", blankTo, QStringLiteral("Lease"), QString(),
         basic + part("listed", "false") + filePart("Lease.pdf")},
        {"quotes and CR LF in the name, .pdf always added", options(),
         QStringLiteral("My \"big\"\r\ndeal.pdf"), std::nullopt,
         basic + part("listed", "false") + filePart("My 'big'  deal.pdf.pdf")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShareLinks::createBody(kBoundary, kPdf, c.name, c.title, c.options), c.expected)
            << c.what;
}

TEST(ShareLinkBody, ReplyCheck)
{
    // Empty when no HTTP status is known; the code in the body then decides alone, as the last
    // case shows.
    struct Case {
        std::optional<int> status;
        QByteArray body;
        std::optional<Kind> error;
    };
    // A 401 asks for signing in whatever the body says. Otherwise the error code outweighs the
    // status: "expired" gives notFound with 404 as well as with 410, while the code "notFound"
    // gives noSuchLink. An unknown code, a body without one, or HTML gives failed.
    const Case cases[] = {
        {200, "", std::nullopt},
        {204, "", std::nullopt},
        {401, R"({"error":"paused"})", Kind::signIn},
        {503, R"({"error":"paused"})", Kind::paused},
        {400, R"({"error":"listedPassword"})", Kind::listedPassword},
        {404, R"({"error":"notFound"})", Kind::noSuchLink},
        {410, R"({"error":"expired"})", Kind::notFound},
        {404, R"({"error":"expired"})", Kind::notFound},
        {500, "<html><body>500</body></html>", Kind::failed},
        {400, R"({"error":"badEmail"})", Kind::failed},
        {400, R"({"message":"no code"})", Kind::failed},
        {302, "", Kind::failed},
        {std::nullopt, R"({"error":"paused"})", Kind::paused},
    };
    for (const Case& c : cases) {
        // Stays empty when nothing is thrown, which is what the two successful statuses expect.
        std::optional<Kind> thrown;
        try {
            ShareLinks::errorFromBody(c.body, c.status);
        } catch (const ShareLinkError& error) {
            thrown = error.kind();
        }
        EXPECT_EQ(thrown, c.error) << c.status.value_or(-1) << " " << c.body.toStdString();
    }
    EXPECT_EQ(ShareLinkError::paused().message(),
              QStringLiteral("Sharing is paused for a moment. Try again shortly."));
}

// Signed in as the emulator's account.
class ShareLinkClientTest : public test::EmulatorTest {
protected:
    void SetUp() override
    {
        test::EmulatorTest::SetUp();
        token = test::emulatorAccessToken();
        ASSERT_TRUE(token);
        // Clears the recorded requests, so that a test can count its own from index 0. Links made
        // by earlier tests are still there afterwards.
        emulator().reset();
    }

    // Creates a link with the name used as its title too. A failure is reported here and gives an
    // empty item, so callers that depend on the link look at its id.
    ShareLinkItem made(const ShareLinkOptions& o, const QString& name = QStringLiteral("Lease"))
    {
        const auto outcome = test::wait(ShareLinks::create(kPdf, name, name, o, token));
        EXPECT_TRUE(outcome.value) << (kindOf(outcome) ? int(*kindOf(outcome)) : -1);
        return outcome.value.value_or(ShareLinkItem());
    }
    void moveClock(qint64 minutes)
    {
        // The offset is counted from the real time and not added to an earlier one, so
        // moveClock(0) goes back to now. Two days are 2880 minutes, sent as 172,800,000 ms.
        emulator().control("POST", QStringLiteral("clock"),
                           QByteArray::fromStdString(json{{"skewMs", minutes * 60 * 1000}}.dump()));
    }
    json outbox() const { return emulator().stored().value("outbox", json::array()); }
    // The account's link `id` as the service lists it now.
    std::optional<ShareLinkItem> find(const QString& id)
    {
        // Asks the service anew at each call, so the counts and the state are current. An empty
        // result means that the link isn't listed.
        const auto listed = test::wait(ShareLinks::list(token));
        EXPECT_TRUE(listed.value);
        for (const ShareLinkItem& item : listed.value.value_or(QList<ShareLinkItem>()))
            if (item.id == id)
                return item;
        return std::nullopt;
    }

    std::optional<QString> token;
};

TEST_F(ShareLinkClientTest, CreateUploadsTheBodyBuiltHereAndGivesTheListedLink)
{
    ShareLinkOptions o = options(30);
    o.allowDownload = false;
    o.notifyMe = true;
    // Separated by a semicolon here and by a comma in the body test; the outbox check at the end
    // shows that it splits into two addresses.
    o.to = QStringLiteral("ann@example.com; bob@example.com");
    const ShareLinkItem link = made(o, QStringLiteral("Lease \"B\""));
    ASSERT_FALSE(link.id.isEmpty());

    const json requests = emulator().requests();
    ASSERT_EQ(requests.size(), 2u); // the upload, then the list that holds the new link
    const json& sent = requests[0];
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/api/app/share");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + token->toStdString());
    EXPECT_EQ(sent["headers"]["x-share-source"], "mac");
    EXPECT_EQ(sent["headers"]["x-app-version"], "3.2.1");
    EXPECT_EQ(sent["headers"]["accept-language"], "en");
    EXPECT_FALSE(sent["headers"].contains("x-app-build"));
    const QString contentType = QString::fromStdString(sent["headers"]["content-type"]);
    // The boundary is new for each upload: "pv-" and 36 characters of upper-case hexadecimal
    // digits and hyphens. It is captured because the expected body can't be built without it.
    const QRegularExpressionMatch boundary =
        QRegularExpression(QStringLiteral("^multipart/form-data; boundary=(pv-[0-9A-F-]{36})$"))
            .match(contentType);
    ASSERT_TRUE(boundary.hasMatch()) << contentType.toStdString();
    // The emulator records the body in Base64, which keeps its bytes exact. Building it again with
    // the captured boundary ties this upload to the bodies checked in the ShareLinkBody tests.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(sent["bodyBase64"])),
              ShareLinks::createBody(boundary.captured(1), kPdf, QStringLiteral("Lease \"B\""),
                                     QStringLiteral("Lease \"B\""), o));
    EXPECT_EQ(requests[1]["method"], "GET");

    EXPECT_EQ(link.title, QStringLiteral("Lease \"B\""));
    // The file name went through the multipart header, where double quotes are replaced; the title
    // is a part of its own and keeps them.
    EXPECT_EQ(link.fileName, QStringLiteral("Lease 'B'.pdf"));
    EXPECT_EQ(link.fileSize, kPdf.size());
    EXPECT_FALSE(link.allowDownload);
    EXPECT_FALSE(link.hasPassword);
    EXPECT_TRUE(link.isActive());
    EXPECT_TRUE(link.webURL());
    // daysTo counts calendar dates, so a midnight between the two moments can shift the result by
    // one.
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().daysTo(link.expiresAt), 30, 1);
    // Both addresses were sent the link.
    int mailed = 0;
    for (const json& message : outbox())
        mailed += message["link"] == link.id.toStdString() && message["kind"] == "link";
    EXPECT_EQ(mailed, 2);
}

TEST_F(ShareLinkClientTest, RequestHeadersFollowTheLanguageAndTheToken)
{
    // The first preferred language alone decides: "fr-CA" gives "fr", but French in second place
    // behind German gives "en", as does an empty list.
    const struct {
        QStringList languages;
        const char* expected;
    } cases[] = {{{"fr-CA", "en-US"}, "fr"}, {{"de-DE", "fr-FR"}, "en"}, {{}, "en"}};
    for (const auto& c : cases) {
        CloudEnvironment environment = test::testEnvironment(emulator().baseURL());
        // The lambda keeps its own copy of the list, because the environment stays set after this
        // turn of the loop.
        environment.preferredLanguages = [languages = c.languages] { return languages; };
        setCloudEnvironment(environment);
        const APIRequest request = ShareLinks::request("GET", std::nullopt);
        EXPECT_EQ(request.header("Accept-Language"), c.expected);
        EXPECT_FALSE(request.request.hasRawHeader("Authorization"));
        // In milliseconds, so a transfer may stall for two minutes before it is given up.
        EXPECT_EQ(request.request.transferTimeout(), 120000);
    }
    // A base URL with a path of its own: the endpoint replaces it.
    CloudEnvironment environment = test::testEnvironment(emulator().url(QStringLiteral("/app/v2/")));
    setCloudEnvironment(environment);
    // The endpoint is an absolute path, so nothing of "/app/v2/" is left in the address.
    EXPECT_EQ(ShareLinks::request("GET", token).url(), emulator().url(QStringLiteral("/api/app/share")));

    // Without a token, list and create send nothing; revoke goes out bare and is refused.
    emulator().reset();
    // This error comes from the client itself, as the empty request list below confirms. For
    // revoke the same kind comes from the service's refusal.
    EXPECT_EQ(kindOf(test::wait(ShareLinks::list(std::nullopt))), Kind::signIn);
    EXPECT_EQ(kindOf(test::wait(ShareLinks::create(kPdf, QStringLiteral("A"), std::nullopt,
                                                   options(), std::nullopt))),
              Kind::signIn);
    EXPECT_TRUE(emulator().requests().empty());
    EXPECT_EQ(kindOf(test::wait(revoked(QStringLiteral("sl-x"), std::nullopt))), Kind::signIn);
    const json sent = emulator().lastRequest();
    EXPECT_EQ(sent["method"], "DELETE");
    EXPECT_FALSE(sent["headers"].contains("authorization"));
    // The id travels in the body of the DELETE request, not in its address.
    EXPECT_EQ(sent["body"], R"({"id":"sl-x"})");
}

TEST_F(ShareLinkClientTest, ErrorsFromTheService)
{
    struct Case {
        const char* what;
        json fault; // queued for /api/app/share
        const char* call;
        std::optional<Kind> error;
    };
    // Each case sets the next answer of the share endpoint and names the call that meets it. A 201
    // without an id counts as failed, since there is no link to look for. The dropped connection
    // is set for four requests, so that a repeated try would fail as well.
    const Case cases[] = {
        {"signed out", {{"status", 401}, {"body", {{"error", "signedOut"}}}}, "list", Kind::signIn},
        {"paused", {{"status", 503}, {"body", {{"error", "paused"}}}}, "create", Kind::paused},
        {"paused list", {{"status", 503}, {"body", {{"error", "paused"}}}}, "list", Kind::paused},
        {"HTML 500",
         {{"status", 500}, {"body", "<html><h1>Oops</h1></html>"}, {"contentType", "text/html"}},
         "list", Kind::failed},
        {"revoke 204", {{"status", 204}, {"body", ""}}, "revoke", std::nullopt},
        {"revoke of an ended link", {{"status", 404}, {"body", {{"error", "expired"}}}}, "revoke",
         Kind::notFound},
        {"create without an id", {{"status", 201}, {"body", {{"link", "x"}}}}, "create",
         Kind::failed},
        {"lost connection", {{"drop", true}, {"times", 4}}, "list", Kind::failed},
    };
    for (const Case& c : cases) {
        // Removes what the case before may have left over, such as unused repeats of a fault,
        // which would otherwise answer this case's call.
        emulator().control("DELETE", QStringLiteral("faults"));
        json fault = c.fault;
        // Added here so that the table needn't repeat it in every row.
        fault["path"] = "/api/app/share";
        emulator().addFault(fault);
        std::optional<Kind> error;
        const QString call = QString::fromLatin1(c.call);
        if (call == QLatin1String("list"))
            error = kindOf(test::wait(ShareLinks::list(token)));
        else if (call == QLatin1String("create"))
            error = kindOf(test::wait(
                ShareLinks::create(kPdf, QStringLiteral("A"), std::nullopt, options(), token)));
        else
            error = kindOf(test::wait(revoked(QStringLiteral("sl-x"), token)));
        EXPECT_EQ(error, c.error) << c.what;
    }

    // The service's own refusals.
    emulator().control("DELETE", QStringLiteral("faults"));
    // An id the service never gave out is noSuchLink, whereas a link that has ended is notFound.
    EXPECT_EQ(kindOf(test::wait(revoked(QStringLiteral("sl-nobody"), token))), Kind::noSuchLink);
    // A public link with a password is refused by the service too, whatever a client sends.
    const QByteArray body = part("kind", "pdf") + part("days", "7") +
                            part("allowDownload", "true") + part("listed", "true") +
                            part("password", "pw") + filePart("x.pdf");
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"Authorization", "Bearer " + token->toUtf8()},
        {"Content-Type", "multipart/form-data; boundary=pv-TEST"}};
    // The boundary in the headers has to match the one inside the body, or the service couldn't
    // find the parts.
    const Answer refused = fetch("POST", emulator().url(QStringLiteral("/api/app/share")), body,
                                 headers);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.contains("listedPassword"));
    // The client's reading of this real refusal has to be an error too, not just its reading of a
    // made-up body.
    EXPECT_THROW(ShareLinks::errorFromBody(refused.body, refused.status), ShareLinkError);
}

TEST_F(ShareLinkClientTest, TheServiceChecksDaysAddressesSizeAndFile)
{
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"Authorization", "Bearer " + token->toUtf8()},
        {"Content-Type", "multipart/form-data; boundary=pv-TEST"}};
    // Builds the file part itself, because filePart can carry only kPdf. An empty address list
    // sends no part, so those cases don't test an empty value.
    const auto upload = [&](const QByteArray& days, const QByteArray& to, const QByteArray& pdf) {
        QByteArray body = part("kind", "pdf") + part("days", days) +
                          part("allowDownload", "true") + part("listed", "false");
        if (!to.isEmpty())
            body += part("to", to);
        body += "--pv-TEST\r\nContent-Disposition: form-data; name=\"files\"; "
                "filename=\"x.pdf\"\r\nContent-Type: application/pdf\r\n\r\n" +
                pdf + "\r\n--pv-TEST--\r\n";
        return fetch("POST", emulator().url(QStringLiteral("/api/app/share")), body, headers);
    };
    // The days run from 1 to 30 and must be whole: 0, 31 and 7.5 are refused. An address needs a
    // dot in its domain and no display name around it. The last file is 5 + 104,857,600 bytes,
    // just past 100 MiB, and starts like a PDF so that its size is what gets it refused.
    const struct {
        QByteArray days, to, pdf;
        int status;
        const char* code;
    } cases[] = {
        {"1", "", kPdf, 201, nullptr},
        {"30", "a@b.io;c@d.io", kPdf, 201, nullptr},
        {"0", "", kPdf, 400, "badRequest"},
        {"31", "", kPdf, 400, "badRequest"},
        {"7.5", "", kPdf, 400, "badRequest"},
        {"7", "ann@example", kPdf, 400, "badEmail"},
        {"7", "Ann <ann@example.com>", kPdf, 400, "badEmail"},
        {"7", "", "PK\x03\x04 not a pdf", 422, "notPDF"},
        {"7", "", "%PDF-" + QByteArray(100 * 1024 * 1024, 'x'), 413, "tooLarge"},
    };
    for (const auto& c : cases) {
        const Answer answer = upload(c.days, c.to, c.pdf);
        EXPECT_EQ(answer.status, c.status) << c.days.toStdString() << " " << c.to.toStdString();
        // Accepted uploads have no code to look for.
        if (c.code) {
            EXPECT_TRUE(answer.body.contains(c.code)) << answer.body.toStdString();
        }
    }
    // Without a live token nothing is made.
    const Answer anonymous = fetch("POST", emulator().url(QStringLiteral("/api/app/share")),
                                   part("kind", "pdf") + filePart("x.pdf"),
                                   {{"Content-Type", "multipart/form-data; boundary=pv-TEST"}});
    // The request carries no Authorization header, and that is refused before anything is stored.
    EXPECT_EQ(anonymous.status, 401);
}

TEST_F(ShareLinkClientTest, ALinkThatDoesntDecodeLeavesTheOthersRevocable)
{
    const ShareLinkItem good = made(options());
    // Fetched as raw JSON instead of through ShareLinks::list, because the test needs the
    // service's own form of a link to build a damaged one from.
    json listed = json::parse(fetch("GET", emulator().url(QStringLiteral("/api/app/share")), {},
                                    {{"Authorization", "Bearer " + token->toUtf8()}})
                                  .body.toStdString());
    // The emulator keeps the links of earlier tests too: this one is picked out.
    json goodView;
    for (const json& one : listed["links"])
        if (one["id"] == good.id.toStdString())
            goodView = one;
    ASSERT_TRUE(goodView.is_object());
    // A copy of a good entry with a new id and one bad field, so the date is the sole reason it
    // can't be read.
    json broken = goodView;
    broken["id"] = "sl-broken";
    broken["expiresAt"] = "2030-01-01"; // no time part
    // The damaged entry comes first: a reader that gave up at the first failure would lose the
    // good one behind it.
    listed = {{"links", json::array({broken, goodView})}};
    emulator().addFault({{"path", "/api/app/share"}, {"status", 200}, {"body", listed}});
    const auto outcome = test::wait(ShareLinks::list(token));
    ASSERT_TRUE(outcome.value);
    ASSERT_EQ(outcome.value->size(), 1);
    // The count of 1 and this id together show that the damaged entry was left out, rather than
    // returned half filled.
    EXPECT_EQ(outcome.value->front().id, good.id);
    // The prepared list was used up by the call above, so this goes to the emulator's real store,
    // where the good link exists.
    EXPECT_TRUE(test::wait(revoked(good.id, token)).value);

    // A reply that isn't a list of links at all is a failure, not an empty list.
    emulator().addFault({{"path", "/api/app/share"}, {"status", 200}, {"body", {{"items", 1}}}});
    // The reply is valid JSON with status 200, but it has no "links" in it.
    EXPECT_EQ(kindOf(test::wait(ShareLinks::list(token))), Kind::failed);
}

TEST_F(ShareLinkClientTest, WhenTheListAfterAnUploadFailsTheLinkIsMadeNotShown)
{
    // Two ways for the second step to go wrong: the list fails outright, or it arrives without the
    // new link. Both have to end in madeNotShown, since the upload itself worked.
    for (const json& listing :
         {json{{"status", 500}, {"body", "<html></html>"}, {"contentType", "text/html"}},
          json{{"status", 200}, {"body", {{"links", json::array()}}}}}) {
        // Starts the request log afresh in each turn, so the uploads counted below belong to this
        // turn.
        emulator().reset();
        json fault = listing;
        fault["path"] = "/api/app/share";
        // Limits the fault to the list request; without it the upload would take the prepared
        // answer instead.
        fault["method"] = "GET";
        emulator().addFault(fault);
        const auto outcome =
            test::wait(ShareLinks::create(kPdf, QStringLiteral("A"), std::nullopt, options(), token));
        EXPECT_EQ(kindOf(outcome), Kind::madeNotShown) << listing.dump();
        // Uploaded once, and it is there.
        int uploads = 0;
        // Exactly one POST shows that the client doesn't upload again when the list fails, which
        // would make a second link.
        for (const json& request : emulator().requests())
            uploads += request["method"] == "POST";
        EXPECT_EQ(uploads, 1);
    }
    const auto all = test::wait(ShareLinks::list(token));
    ASSERT_TRUE(all.value);
    // Each turn of the loop left one link. Links of earlier tests may be there as well, hence at
    // least 2 and not exactly 2.
    EXPECT_GE(all.value->size(), 2);
    EXPECT_EQ(ShareLinkError::madeNotShown().message(),
              QStringLiteral("Your link was made, but it couldn't be shown here. Find it in My "
                             "Links."));
}

TEST_F(ShareLinkClientTest, TheLinkPageHonoursPasswordViewOnlyAndExpiryAndCounts)
{
    // The shortest life, so that moving the clock by two days ends this link but not the seven-day
    // one made later.
    ShareLinkOptions secret = options(1);
    secret.password = QStringLiteral("s3cret word");
    secret.allowDownload = false;
    secret.notifyMe = true;
    const ShareLinkItem locked = made(secret);
    ASSERT_TRUE(locked.hasPassword);
    const QUrl page(locked.url);
    // Searches everything the emulator has stored: the password must not be kept in readable form
    // anywhere in it.
    EXPECT_EQ(emulator().stored().dump().find("s3cret"), std::string::npos);

    // A password form first, and a wrong password: no view counted.
    const Answer form = fetch("GET", page);
    // Asking for the password is an ordinary page with status 200; a wrong password is answered
    // with 403.
    EXPECT_EQ(form.status, 200);
    EXPECT_TRUE(form.body.contains("type=\"password\""));
    EXPECT_TRUE(form.body.contains("noindex"));
    const QList<std::pair<QByteArray, QByteArray>> formType = {
        {"Content-Type", "application/x-www-form-urlencoded"}};
    EXPECT_EQ(fetch("POST", page, "password=wrong", formType).status, 403);
    const Answer opened = fetch("POST", page, "password=s3cret+word", formType);
    // "+" is a space in a form.
    EXPECT_EQ(opened.status, 200);
    // The opened page shows the PDF through an address that carries a token in "t". The test takes
    // that address from the page, as a browser would.
    const QRegularExpressionMatch grant =
        QRegularExpression(QStringLiteral("src=\"([^\"]+/file\\?t=[^\"]+)\""))
            .match(QString::fromUtf8(opened.body));
    ASSERT_TRUE(grant.hasMatch()) << opened.body.toStdString();
    // The address in the page may be relative, so it is resolved against the page's own.
    const QUrl file = page.resolved(QUrl(grant.captured(1)));
    EXPECT_FALSE(opened.body.contains("download=1"));

    // View only: shown inline, never as a download.
    const Answer inline_ = fetch("GET", file);
    EXPECT_EQ(inline_.status, 200);
    EXPECT_TRUE(inline_.body.startsWith("%PDF-"));
    EXPECT_TRUE(inline_.disposition.startsWith("inline"));
    QUrl download = file;
    // The token is kept and just the download flag is added, so the refusal is due to the
    // view-only setting and not to a bad token.
    download.setQuery(download.query() + QStringLiteral("&download=1"));
    EXPECT_EQ(fetch("GET", download).status, 403);
    QUrl forged = file;
    // Replaces the whole query, which leaves the right path with a token the service never gave
    // out.
    forged.setQuery(QStringLiteral("t=forged"));
    EXPECT_EQ(fetch("GET", forged).status, 403);

    std::optional<ShareLinkItem> now = find(locked.id);
    ASSERT_TRUE(now);
    // The form, the wrong password and the file requests didn't count; the one view is the page
    // opened with the right password.
    EXPECT_EQ(now->views, 1);
    // The refused download isn't counted either.
    EXPECT_EQ(now->downloads, 0);
    EXPECT_TRUE(now->lastViewedAt);
    int heard = 0; // the owner heard it was opened, once
    for (const json& message : outbox())
        heard += message["link"] == locked.id.toStdString() && message["kind"] == "opened";
    // Sent because notifyMe was set, and once although the file was fetched after the page.
    EXPECT_EQ(heard, 1);

    // An open link that allows downloads counts them.
    const ShareLinkItem open = made(options());
    // This link has no password, so a plain GET opens the page and already counts as a view.
    const Answer shown = fetch("GET", QUrl(open.url));
    ASSERT_EQ(shown.status, 200);
    const QRegularExpressionMatch link =
        QRegularExpression(QStringLiteral("href=\"([^\"]+download=1)\""))
            .match(QString::fromUtf8(shown.body));
    ASSERT_TRUE(link.hasMatch());
    // In HTML an ampersand inside an attribute is written as an entity, so it has to be turned
    // back before the address is used.
    const Answer got = fetch("GET", QUrl(open.url).resolved(QUrl(
                                        link.captured(1).replace(QStringLiteral("&amp;"), "&"))));
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.disposition.startsWith("attachment"));

    // Two days on, the one-day link has ended on the web; back to now (where the account's
    // access token is still good) it stays ended, and the seven-day one still works.
    moveClock(2 * 24 * 60);
    EXPECT_EQ(fetch("GET", page).status, 410);
    // The file address given out earlier ends with the link; holding a token doesn't extend it.
    EXPECT_EQ(fetch("GET", file).status, 410);
    moveClock(0);
    // Looked up after the clock is back, since listing needs the account's token.
    const std::optional<ShareLinkItem> endedLink = find(locked.id), openLink = find(open.id);
    ASSERT_TRUE(endedLink && openLink);
    for (const ShareLinkItem& item : {*endedLink, *openLink}) {
        // Of the two, only the seven-day link may be active.
        EXPECT_EQ(item.isActive(), item.id == open.id) << item.id.toStdString();
        if (item.id == open.id) {
            EXPECT_EQ(item.views, 1);
            // The one download is the attachment fetched above.
            EXPECT_EQ(item.downloads, 1);
        } else {
            EXPECT_EQ(item.state, QStringLiteral("expired"));
        }
    }
    // Ended by time, the link gives the same error as one that was revoked before.
    EXPECT_EQ(kindOf(test::wait(revoked(locked.id, token))), Kind::notFound);

    // Revoked: gone from the list and from the web at once.
    EXPECT_TRUE(test::wait(revoked(open.id, token)).value);
    EXPECT_EQ(fetch("GET", QUrl(open.url)).status, 410);
    EXPECT_EQ(kindOf(test::wait(revoked(open.id, token))), Kind::notFound);
    // A revoked link leaves the list, while an expired one stays in it, as the next line checks.
    EXPECT_FALSE(find(open.id));
    EXPECT_TRUE(find(locked.id));
}

} // namespace
} // namespace parvel
