// The emulator's own rules: what it keeps is private, its control endpoints need its secret, and
// requests it can't read get an answer instead of a dropped connection.
#include "CloudTestSupport.h"
#include "TestAccount.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {
namespace {

using test::CloudEmulator;

struct Answer {
    // Stays 0 when no HTTP response came at all.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Sends one request through a network access of its own and waits for the end. Unlike
// CloudEmulator::control(), it hands error statuses back as results, so that tests can compare
// them.
Answer fetch(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
             const QList<std::pair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkAccessManager access;
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = access.sendCustomRequest(request, method, body);
    QCoro::waitFor(qCoro(reply).waitForFinished());
    // The reply belongs to the local network access and goes with it, so all three values are
    // copied out first.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    reply->deleteLater();
    return answer;
}

// Sends raw bytes, ends the sending side, and gives everything that comes back.
QByteArray exchange(const QUrl& base, const QByteArray& bytes)
{
    // A bare socket is needed because QNetworkAccessManager writes the framing headers itself, and
    // the callers send lengths and chunks that are wrong on purpose.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(base.port()));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // One write is expected to take the whole request; a short write fails the test.
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::shutdown(fd, SHUT_WR);
    // Ending the sending side tells the server that the rest of a short body won't come. Should it
    // still not answer, each read gives up after 20 seconds instead of hanging the test.
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray out;
    char buffer[4096];
    // read() gives 0 once the server closes and -1 on a timeout or error. Both end the loop, and
    // what arrived before is kept.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

mode_t modeOf(const QString& path)
{
    // Zeroed so that a failed stat gives mode 0, which matches none of the modes the tests expect.
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    // Drops the file type and the special bits: a folder's 040700 becomes 0700.
    return st.st_mode & 0777;
}

class CloudEmulatorTest : public test::EmulatorTest {};

TEST_F(CloudEmulatorTest, ControlEndpointsAnswerOnlyWithTheEmulatorsSecret)
{
    // The request log holds every request's bearer token.
    fetch("GET", emulator().url("/api/app/me"), {}, {{"Authorization", "Bearer secret-token"}});
    // A missing secret and a wrong one are separate cases, and both must be refused for reading
    // and for resetting.
    for (const QByteArray& secret : {QByteArray(), QByteArray("guess")}) {
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!secret.isEmpty())
            headers.append({"X-Emulator-Secret", secret});
        const Answer answer = fetch("GET", emulator().url("/__emulator/requests"), {}, headers);
        EXPECT_EQ(answer.status, 403);
        EXPECT_FALSE(answer.body.contains("secret-token"));
        EXPECT_EQ(fetch("POST", emulator().url("/__emulator/reset"), {}, headers).status, 403);
    }
    // Finding the token now proves two things: the log held it while the refusals above hid it,
    // and the refused resets cleared nothing.
    EXPECT_TRUE(emulator().control("GET", "requests").contains("secret-token"));
}

TEST_F(CloudEmulatorTest, WhatItKeepsIsForThisUserOnly)
{
    // Signing in stores a code in state.json.
    fetch("GET", emulator().url("/app/authorize?challenge=" + QString(43, u'a') + "&state=s&app=pdf"));
    // The folder and the file are checked separately, as the file must be closed to other users by
    // its own mode, not just by the folder around it.
    EXPECT_EQ(modeOf(emulator().statePath()), 0700u);
    EXPECT_EQ(modeOf(emulator().statePath() + "/state.json"), 0600u);
}

TEST_F(CloudEmulatorTest, RequestsItCantFrameGetA400)
{
    const QByteArray head = "POST /api/errors HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Each case breaks the framing in one way. A Content-Length of 50 with the two bytes "{}"
    // leaves 48 missing once the sending side ends. The chunk size 10 is hexadecimal, so it
    // promises 16 bytes and two come.
    const std::pair<const char*, QByteArray> cases[] = {
        {"length not a number", head + "Content-Length: ten\r\n\r\n{}"},
        {"negative length", head + "Content-Length: -5\r\n\r\n{}"},
        {"body shorter than its length", head + "Content-Length: 50\r\n\r\n{}"},
        {"chunk size not hexadecimal", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"},
        {"chunk shorter than its size", head + "Transfer-Encoding: chunked\r\n\r\n10\r\n{}"},
        {"chunked body without its end", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n"},
    };
    for (const auto& [what, request] : cases) {
        const QByteArray answer = exchange(emulator().baseURL(), request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << what << ": " << answer.toStdString();
        // The raw answer is searched, not parsed, so both ways of spacing the JSON are accepted.
        EXPECT_TRUE(answer.contains(R"("error": "badRequest")") ||
                    answer.contains(R"("error":"badRequest")"))
            << what;
    }
    // The service still answers afterwards.
    EXPECT_EQ(fetch("GET", emulator().url("/account")).status, 200);
}

TEST_F(CloudEmulatorTest, ErrorReportsAreReadBeforeTheyAreTaken)
{
    // In order: text that isn't JSON, JSON that isn't an object, an object with no message, and a
    // meta that isn't an object. The last report has everything in the right shape and is taken
    // with 204, which has no body.
    const std::pair<QByteArray, int> cases[] = {
        {"not json", 400},
        {"[]", 400},
        {R"({"source": "app"})", 400},
        {R"({"source": "app", "message": "x", "meta": "x"})", 400},
        {R"({"source": "app", "message": "It failed", "path": "/x", "meta": {"app": "pdf"}})", 204},
    };
    for (const auto& [body, status] : cases)
        EXPECT_EQ(fetch("POST", emulator().url("/api/errors"), body,
                        {{"Content-Type", "application/json"}})
                      .status,
                  status)
            << body.toStdString();
}

// Bodies a hostile client sends get the answer a real service gives (400 for JSON nested past
// reason, 413 for a body too large, judged from its length before it is read), and the
// emulator goes on serving.
TEST_F(CloudEmulatorTest, HostileBodiesGetACleanRefusal)
{
    const std::optional<QString> token = test::emulatorAccessToken();
    ASSERT_TRUE(token);
    const QByteArray bearer = "Bearer " + token->toUtf8();
    // Well-formed JSON of 200,000 bytes, with 100,000 arrays one inside another. A parser that
    // calls itself for each level could run out of stack on it.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    // The outer object looks like an ordinary report and the depth sits in one field, so looking
    // at the outermost value alone would not catch it.
    const QByteArray deepMeta = R"({"source": "app", "message": "m", "meta": )" +
                                QByteArray(50000, '[') + QByteArray(50000, ']') + "}";
    const struct {
        const char* method;
        const char* path;
        QByteArray body;
        int status;
    } cases[] = {
        {"DELETE", "/api/app/share", deep, 400},
        {"POST", "/api/sign/records", deep, 400},
        {"POST", "/api/folders", deep, 400},
        {"PUT", "/api/app/prefs", deep, 400},
        {"POST", "/api/errors", deep, 400},
        {"POST", "/api/errors", deepMeta, 400},
    };
    for (const auto& c : cases) {
        const Answer answer = fetch(c.method, emulator().url(QString::fromLatin1(c.path)), c.body,
                                    {{"Authorization", bearer},
                                     {"Content-Type", "application/json"}});
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        // The refusal must be a JSON answer that a client can read, not a bare error page.
        EXPECT_TRUE(answer.contentType.startsWith("application/json")) << c.path;
    }
    try {
        // control() throws on a refusal and puts the answer's body in the message, so the error
        // code is looked for in what(). Getting past this call means that the body was accepted.
        emulator().control("POST", "faults", deep);
        ADD_FAILURE() << "a control body nested 100,000 deep was taken";
    } catch (const std::exception& refused) {
        EXPECT_TRUE(QByteArray(refused.what()).contains("badControl")) << refused.what();
    }

    // A length past any endpoint's is refused before a byte of the body is read.
    const QByteArray answer =
        exchange(emulator().baseURL(), "POST /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Length: 99999999999\r\n\r\n");
    // Only the headers were sent, so the answer can rest on the declared length alone. It must be
    // 413, not the 400 that a body shorter than its length gets.
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("tooLarge"));

    // A real PDF past the size the service signs is too large, not "not a PDF".
    const QByteArray boundary = "pv-hostile";
    QByteArray pdf("%PDF-1.7\n");
    // Pads the document with 157,286,400 spaces between a proper PDF header and end marker, so
    // that its size is what gets it refused.
    pdf.append(QByteArray(150 * 1024 * 1024, ' '));
    pdf.append("\n%%EOF\n");
    const QByteArray meta =
        R"({"title": "Big", "message": "", "ordered": false, "days": 7, "lang": "en",)"
        R"( "signers": [{"name": "Ann", "email": "ann@example.com"}], "fields": []})";
    QByteArray form = "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n" + meta +
                      "\r\n--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Big.pdf\"\r\n"
                      "Content-Type: application/pdf\r\n\r\n";
    form.append(pdf);
    // The form holds its own copy by now, so these 150 MiB are released before the request is
    // built.
    pdf.clear();
    form.append("\r\n--" + boundary + "--\r\n");
    const Answer big = fetch("POST", emulator().url("/api/app/sign"), form,
                             {{"Authorization", bearer},
                              {"Content-Type", "multipart/form-data; boundary=" + boundary}});
    EXPECT_EQ(big.status, 413) << big.body.toStdString();
    EXPECT_TRUE(big.body.contains("tooLarge"));

    // The service still answers afterwards.
    EXPECT_EQ(fetch("GET", emulator().url("/account")).status, 200);
}

TEST_F(CloudEmulatorTest, TheAccountCardsLinksOpenPages)
{
    for (const char* path : {"/account", "/files"}) {
        // No token is sent and the network access is new, so it has no cookies either: both pages
        // must open without signing in.
        const Answer page = fetch("GET", emulator().url(QString::fromLatin1(path)));
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_TRUE(page.contentType.startsWith("text/html")) << path;
        EXPECT_TRUE(page.body.contains("<h1>")) << path;
    }
}

} // namespace
} // namespace parvel
