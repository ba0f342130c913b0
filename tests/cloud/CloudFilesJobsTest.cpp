/*
 * Drives the client's cloud file and job calls against the running emulator and checks both ends:
 * the value or error a call gives, and the requests the emulator logged. Before each test the
 * fixture points XDG_RUNTIME_DIR at a fresh folder, gets an access token and then resets the
 * emulator, so that counts and leftover checks start from nothing. A typical test writes a local
 * file or queues a fault, runs the client's coroutine to its end with test::wait, and compares the
 * outcome with the log, the emulator's state folder or the client's private folder. Tests with
 * several cases reset the emulator between them where an earlier request could be mistaken for the
 * current one.
 */
#include "cloud/APIClient.h"
#include "cloud/CloudFiles.h"
#include "cloud/CloudJobs.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/JsonReader.h"
#include "cloud/TestAccount.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <qcoro/qcoronetworkreply.h>

#include <set>

#include <sys/stat.h>

using nlohmann::json;

namespace parvel {
namespace {

// Gives nothing for a failure of another type: a reply that can't be decoded ends in
// CloudDecodingError, which tests look for with errorOf directly.
template <typename T> std::optional<APIError> apiError(const test::Outcome<T>& outcome)
{
    return test::errorOf<APIError>(outcome);
}

// Makes a file entry without asking the service, for ids it doesn't have. Just the id and the name
// are set.
CloudFile cloudFile(const QString& id, const QString& name)
{
    CloudFile file;
    file.id = id;
    file.name = name;
    return file;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, so a comparison with the expected bytes fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Signs in once through the emulator and gives each test an access token and a private
// temporary folder of its own, so that leftovers of other tests can't hide or fake its own.
class CloudFilesJobsTest : public test::EmulatorTest {
protected:
    void SetUp() override
    {
        test::EmulatorTest::SetUp();
        // Saved before the first assertion: a failed assertion leaves SetUp early, but TearDown
        // still runs and puts this value back.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        token = test::emulatorAccessToken();
        ASSERT_TRUE(token);
        // Comes after the token, because signing in goes through the emulator and its requests
        // would otherwise count in the test's log.
        emulator().reset();
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
        test::EmulatorTest::TearDown();
    }

    // The private temporary folder the client must use, and what it holds now.
    QString privateDir() const
    {
        // For user id 1000 this is the folder "parvel-1000" under the test's own XDG_RUNTIME_DIR.
        return m_runtime.path() + QStringLiteral("/parvel-") + QString::number(getuid());
    }
    QStringList leftovers(const QString& prefix) const
    {
        // A folder that doesn't exist lists as empty, so a check for no leftovers also holds when
        // the client had no reason to make it.
        return QDir(privateDir()).entryList({prefix + u'*'}, QDir::AllEntries | QDir::Hidden);
    }
    // Writes an input file for a test. It goes into m_files, apart from the client's private
    // folder, so inputs don't count as leftovers.
    QString scratch(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Picks the logged requests whose path matches exactly, oldest first. The query is a separate
    // field, so "/api/files" finds a listing with any query but not a download from
    // "/api/files/f-1".
    std::vector<json> requestsTo(const std::string& path)
    {
        std::vector<json> found;
        for (const json& request : emulator().requests())
            if (request["path"] == path)
                found.push_back(request);
        return found;
    }
    // Starts from the test defaults and replaces just the language preference. Nothing here puts
    // the old environment back, so a test that needs English afterwards has to set it again.
    void useFrench()
    {
        CloudEnvironment environment = test::testEnvironment(emulator().baseURL());
        environment.preferredLanguages = [] { return QStringList{QStringLiteral("fr-FR")}; };
        setCloudEnvironment(environment);
    }

    // The input folders of the emulator's jobs that are still there.
    static QStringList jobInputsKept()
    {
        // Looks at the emulator's disk, because no reply tells whether a job's input is still
        // there. A job counts while its folder has an "in" entry.
        QStringList kept;
        QDir jobs(emulator().statePath() + QStringLiteral("/jobs"));
        for (const QString& job : jobs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFileInfo::exists(jobs.filePath(job + QStringLiteral("/in"))))
                kept << job;
        return kept;
    }

    std::optional<QString> token;
    QTemporaryDir m_files;

private:
    QTemporaryDir m_runtime;
    QByteArray m_savedRuntime;
};

// --- files and folders -------------------------------------------------------------------------

TEST_F(CloudFilesJobsTest, ListingsRequestTheirItemsInOrderAndEncodeValues)
{
    struct Case {
        std::optional<QString> folder, space, search;
        const char* query;
    };
    // The query is compared as raw text, so the order of the items and their escaping both matter.
    // A space becomes %20, not a plus sign; a real plus becomes %2B, and é becomes its two UTF-8
    // bytes, %C3%A9. Giving a search text also changes the view from folder to search.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "view=folder"},
        {QStringLiteral("F"), std::nullopt, QStringLiteral("report"),
         "view=search&folder=F&q=report"},
        {QStringLiteral("F"), QStringLiteral("team 1"), std::nullopt,
         "view=folder&folder=F&space=team%201"},
        {std::nullopt, std::nullopt, QStringLiteral("a+b&c=d#e é"),
         "view=search&q=a%2Bb%26c%3Dd%23e%20%C3%A9"},
    };
    for (const Case& c : cases) {
        // Without this, a listing that sent nothing would be judged by the request of the case
        // before.
        emulator().reset();
        test::wait(listCloudFiles(c.folder, c.space, c.search, token));
        const json last = emulator().lastRequest();
        EXPECT_EQ(last.at("path"), "/api/files");
        EXPECT_EQ(last.at("query"), c.query);
    }
    test::wait(listRecentCloudFiles(token));
    EXPECT_EQ(emulator().lastRequest().at("query"), "view=recent");
}

TEST_F(CloudFilesJobsTest, UploadsListAndSearchRoundTripThroughTheService)
{
    const auto folder = test::wait(
        findOrCreateCloudFolder(QStringLiteral("Scans"), std::nullopt, std::nullopt, token));
    ASSERT_TRUE(folder.value) << test::errorOf<APIError>(folder)->message().toStdString();

    struct Case {
        const char* name;
        const char* type;
    };
    // The content type follows the file's extension, and a name without one falls back to
    // application/octet-stream.
    const Case cases[] = {{"scan.png", "image/png"},
                          {"Q1 report.pdf", "application/pdf"},
                          {"notes", "application/octet-stream"}};
    for (const Case& c : cases) {
        const QString path = scratch(QString::fromUtf8(c.name), QByteArray("bytes of ") + c.name);
        // Wraps the upload in a task with a value of its own, since only a failure matters here.
        // The lambda holds references and must outlive the coroutine; it does, because test::wait
        // finishes within the same full expression.
        const auto upload = test::wait([&]() -> QCoro::Task<bool> {
            co_await uploadCloudFile(path, folder.value, std::nullopt, token);
            co_return true;
        }());
        ASSERT_FALSE(upload.error) << c.name;
        const json last = emulator().lastRequest();
        EXPECT_EQ(last.at("headers").at("content-type"), c.type) << c.name;
        EXPECT_EQ(last.at("body"), std::string("bytes of ") + c.name);
    }

    const auto listing =
        test::wait(listCloudFiles(folder.value, std::nullopt, std::nullopt, token));
    ASSERT_TRUE(listing.value);
    ASSERT_EQ(listing.value->files.size(), 3u);
    // Uploaded last but listed first: the listing doesn't follow the order of the uploads.
    EXPECT_EQ(listing.value->files[0].name, QStringLiteral("notes"));

    // The search text differs from the name in letter case, and no folder is given although the
    // file lies in "Scans". Finding it shows that case is ignored and that folders are searched
    // too.
    const auto found =
        test::wait(listCloudFiles(std::nullopt, std::nullopt, QStringLiteral("REPORT"), token));
    ASSERT_TRUE(found.value);
    ASSERT_EQ(found.value->files.size(), 1u);
    EXPECT_EQ(found.value->files[0].name, QStringLiteral("Q1 report.pdf"));
}

TEST_F(CloudFilesJobsTest, DownloadNamesAreSafeOnDisk)
{
    const QString longStem(200, QChar(0xE9)); // 400 bytes of UTF-8
    struct Case {
        QString name;
        QString expected;
    };
    // Slashes turn into dashes, control characters are dropped, and a name that is empty or just
    // dots becomes "download". In the long case ".pdf" takes 4 of 255 bytes and leaves 251. Each é
    // needs two, so 125 of them fit and the name comes to 254 bytes, with no character cut in
    // half.
    const Case cases[] = {
        {QStringLiteral("Taxes/Q1 report.pdf"), QStringLiteral("Taxes-Q1 report.pdf")},
        {QString(), QStringLiteral("download")},
        {QStringLiteral("."), QStringLiteral("download")},
        {QStringLiteral(".."), QStringLiteral("download")},
        {QStringLiteral("\x01\n"), QStringLiteral("download")},
        {QStringLiteral("../../.bashrc"), QStringLiteral("..-..-.bashrc")},
        {QStringLiteral("a\r\nb\tc\x7f.pdf"), QStringLiteral("abc.pdf")},
        {longStem + QStringLiteral(".pdf"), QString(125, QChar(0xE9)) + QStringLiteral(".pdf")},
    };
    for (const Case& c : cases) {
        const QString name = cloudDownloadName(c.name);
        EXPECT_EQ(name, c.expected) << c.name.toStdString();
        // Measured in UTF-8 bytes, not characters, because that is how the file system counts its
        // limit.
        EXPECT_LE(name.toUtf8().size(), 255);
    }
}

TEST_F(CloudFilesJobsTest, ADownloadLandsInItsOwnPrivateFolder)
{
    const QString path = scratch(QStringLiteral("q1.pdf"), "%PDF-1.7 taxes");
    test::wait([&]() -> QCoro::Task<bool> {
        co_await uploadCloudFile(path, std::nullopt, std::nullopt, token);
        co_return true;
    }());
    const auto listing = test::wait(listRecentCloudFiles(token));
    ASSERT_TRUE(listing.value);
    ASSERT_FALSE(listing.value->files.empty());
    CloudFile file = listing.value->files.front();
    // Changes the client's copy alone; the service still knows the file as q1.pdf. The name on
    // disk must therefore come from this object, with its slash made harmless.
    file.name = QStringLiteral("Taxes/Q1 report.pdf");

    const auto first = test::wait(downloadCloudFile(file, token));
    // The same file is fetched twice under the same name, so a shared folder would make the second
    // download collide with the first.
    const auto second = test::wait(downloadCloudFile(file, token));
    ASSERT_TRUE(first.value && second.value);
    EXPECT_EQ(readAll(*first.value), QByteArray("%PDF-1.7 taxes"));
    EXPECT_EQ(QFileInfo(*first.value).fileName(), QStringLiteral("Taxes-Q1 report.pdf"));
    // Each download has its own folder, inside the private temporary folder.
    const QString folder = QFileInfo(*first.value).absolutePath();
    EXPECT_NE(folder, QFileInfo(*second.value).absolutePath());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(privateDir()).absoluteFilePath());
    // The folder's name ends in an upper-case UUID, which is what keeps downloads of equal names
    // apart.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^am-cloud-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
            .match(QFileInfo(folder).fileName())
            .hasMatch());
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &info), 0);
    // The folder must be closed to other users, and the file inside must be so by its own mode as
    // well.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(QFile::encodeName(*first.value).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing with this prefix may stay beside the finished folder once the download is over.
    EXPECT_TRUE(leftovers(QStringLiteral("am-download-")).isEmpty());
}

TEST_F(CloudFilesJobsTest, IdsTravelAsOnePathSegment)
{
    struct Case {
        QString id;
        const char* path;
    };
    // Characters with a meaning in a URL must be escaped. Left as it is, "../app/me" would resolve
    // from /api/files/ to /api/app/me, another endpoint that would then receive the token.
    const Case cases[] = {
        {QStringLiteral("f-1"), "/api/files/f-1"},
        {QStringLiteral("a/b"), "/api/files/a%2Fb"},
        {QStringLiteral("x?y#z"), "/api/files/x%3Fy%23z"},
        {QStringLiteral("../app/me"), "/api/files/..%2Fapp%2Fme"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloudFilePath(c.id), QString::fromLatin1(c.path));
        emulator().reset();
        // None of these files exist: the service answers 404, but the path is what counts.
        const auto outcome =
            test::wait(downloadCloudFile(cloudFile(c.id, QStringLiteral("x")), token));
        EXPECT_TRUE(outcome.error);
        // Exactly one request: a 404 is an answer, so it isn't tried again.
        ASSERT_EQ(emulator().requests().size(), 1u) << c.path;
        EXPECT_EQ(emulator().lastRequest().at("path"), c.path);
    }
    // A whole segment of dots would read as a step up the path: such an id is never sent.
    emulator().reset();
    // Escaping can't help with these two, as dots pass through it unchanged ("../app/me" keeps its
    // dots above). The client has to refuse them itself, with an error of the server kind and
    // without a request.
    for (const char* id : {".", ".."}) {
        const auto outcome = test::wait(
            downloadCloudFile(cloudFile(QString::fromLatin1(id), QStringLiteral("x")), token));
        ASSERT_TRUE(apiError(outcome));
        EXPECT_EQ(apiError(outcome)->kind(), APIError::Kind::server);
    }
    EXPECT_TRUE(emulator().requests().empty());
}

TEST_F(CloudFilesJobsTest, FailedDownloadsReadNoErrorBodyAndLeaveNothing)
{
    struct Case {
        int status;
        APIError expected;
    };
    // The fault's body says "No such file.", yet the expected text is the general one with the
    // status in it, which shows that the body wasn't used. A 401 becomes the signed-out error
    // whatever its body says.
    const Case cases[] = {
        {404, APIError::server(QStringLiteral(
                  "Something went wrong on our side (404). Try again in a minute."))},
        {401, APIError::signedOut()},
    };
    for (const Case& c : cases) {
        emulator().addFault({{"path", "/api/files/f-9"},
                             {"status", c.status},
                             {"body", R"({"error":"notFound","message":"No such file."})"}});
        const auto outcome = test::wait(
            downloadCloudFile(cloudFile(QStringLiteral("f-9"), QStringLiteral("a.pdf")), token));
        EXPECT_EQ(apiError(outcome), c.expected);
    }
    // Drops the connection three times, since a client that tries again after a single drop would
    // get through and not report that it is offline.
    emulator().addFault({{"path", "/api/files/f-9"}, {"drop", true}, {"times", 3}});
    const auto dropped = test::wait(
        downloadCloudFile(cloudFile(QStringLiteral("f-9"), QStringLiteral("a.pdf")), token));
    EXPECT_EQ(apiError(dropped), APIError::offline());
    // The short prefix covers the download, upload and finished-folder names alike, for all the
    // failures above.
    EXPECT_TRUE(leftovers(QStringLiteral("am-")).isEmpty())
        << leftovers("am-").join(", ").toStdString();
}

TEST_F(CloudFilesJobsTest, AFolderIsMadeOnlyWhenASuccessfulListingLacksIt)
{
    const auto made = test::wait(
        findOrCreateCloudFolder(QStringLiteral("signatures"), std::nullopt, std::nullopt, token));
    ASSERT_TRUE(made.value);
    // The match is exact: another letter case is another folder.
    const auto other = test::wait(
        findOrCreateCloudFolder(QStringLiteral("Signatures"), std::nullopt, std::nullopt, token));
    ASSERT_TRUE(other.value);
    EXPECT_NE(*other.value, *made.value);
    const std::vector<json> creations = requestsTo("/api/folders");
    // Two creations show that "signatures" wasn't taken for "Signatures"; a match that ignored
    // case would have left one.
    ASSERT_EQ(creations.size(), 2u);
    // At the top level the body holds just the name. The creation inside a folder further down
    // also carries parentId.
    EXPECT_EQ(json::parse(creations[1].at("body").get<std::string>()),
              json({{"name", "Signatures"}}));

    // Found again, also under another Unicode form of the same name: no new folder.
    emulator().reset();
    const auto composed = test::wait(
        findOrCreateCloudFolder(QStringLiteral("Reçus"), other.value, std::nullopt, token));
    const auto decomposed = test::wait(
        findOrCreateCloudFolder(QStringLiteral("Rec\u0327us"), other.value, std::nullopt, token));
    ASSERT_TRUE(composed.value && decomposed.value);
    EXPECT_EQ(*composed.value, *decomposed.value);
    // The first call creates the folder and the second finds it, hence one creation. The two
    // spellings differ in their code points, ç against c with U+0327, so the names must be
    // compared in a normalised form.
    ASSERT_EQ(requestsTo("/api/folders").size(), 1u);
    EXPECT_EQ(json::parse(requestsTo("/api/folders")[0].at("body").get<std::string>()),
              json({{"name", "Reçus"}, {"parentId", other.value->toStdString()}}));

    // A listing that failed says nothing about the folder: its failure is the answer.
    struct Case {
        json fault;
        std::optional<APIError> expected; // nothing: the reply does not decode
    };
    // The last reply has status 200 and is valid JSON, but not a complete listing. Read as "no
    // such folder", any of the three would lead to a second folder of the same name.
    const Case cases[] = {
        {{{"path", "/api/files"}, {"drop", true}, {"times", 3}}, APIError::offline()},
        {{{"path", "/api/files"}, {"status", 503}, {"body", ""}},
         APIError::server(
             QStringLiteral("Something went wrong on our side (503). Try again in a minute."))},
        {{{"path", "/api/files"}, {"status", 200}, {"body", R"({"folders":[]})"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        emulator().reset();
        emulator().addFault(c.fault);
        const auto outcome = test::wait(
            findOrCreateCloudFolder(QStringLiteral("New"), std::nullopt, std::nullopt, token));
        if (c.expected)
            EXPECT_EQ(apiError(outcome), c.expected);
        else
            EXPECT_TRUE(test::errorOf<CloudDecodingError>(outcome));
        // No creation may follow a listing that failed.
        EXPECT_TRUE(requestsTo("/api/folders").empty());
    }
}

TEST_F(CloudFilesJobsTest, AnUnreadableLocalFileIsNotOffline)
{
    const QString missing = m_files.filePath(QStringLiteral("gone.pdf"));
    const auto upload = test::wait([&]() -> QCoro::Task<bool> {
        co_await uploadCloudFile(missing, std::nullopt, std::nullopt, token);
        co_return true;
    }());
    const auto error = apiError(upload);
    ASSERT_TRUE(error);
    // A failure to read the disk must have its own kind: reported as offline, it would send the
    // user to check the connection instead of the file.
    EXPECT_EQ(error->kind(), APIError::Kind::failed);
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("“gone.pdf” couldn't be read: ")))
        << error->text().toStdString();
    // The file is opened before anything is sent, so the service hears nothing of the attempt.
    EXPECT_TRUE(emulator().requests().empty());

    const auto job = test::wait(runCloudJob(
        QStringLiteral("reverse-pdf"), {missing}, {}, [](double) {}, token));
    ASSERT_TRUE(apiError(job));
    EXPECT_EQ(apiError(job)->kind(), APIError::Kind::failed);
    // A job first gathers its form in a body file, which must not stay behind when one of the
    // inputs can't be read.
    EXPECT_TRUE(leftovers(QStringLiteral("am-upload-")).isEmpty());
    EXPECT_TRUE(emulator().requests().empty());
}

// --- jobs --------------------------------------------------------------------------------------

// The multipart body as the service receives it, rebuilt by hand from the boundary it was sent.
TEST_F(CloudFilesJobsTest, TheJobBodyIsExactlyTheMultipartForm)
{
    const QString plain = scratch(QStringLiteral("in.pdf"), "%PDF-1.7 one");
    const QString empty = scratch(QStringLiteral("empty.pdf"), QByteArray());
    // Unescaped, the quote would end the filename early and the line break would start a header of
    // its own. The quotes must arrive as apostrophes and the carriage return and line feed as a
    // dash each: say 'hi'--X-Evil: 1.pdf.
    const QString quoted = scratch(QStringLiteral("say \"hi\"\r\nX-Evil: 1.pdf"), "two");
    // A fixed answer stands in for the service, so no job runs and just the request is examined.
    const QByteArray reply = R"({"id":"j1","tool":"t","status":"queued","files":[]})";

    struct Case {
        const char* name;
        bool french;
        OptionValues options;
        QStringList files;
        std::string options_json;
        std::vector<std::pair<std::string, std::string>> parts; // filename, bytes
    };
    // The client adds the app's language to the options unless the caller set lang, and it does so
    // even when there are no options. The JSON is compared as text, so lang must come before
    // level.
    const Case cases[] = {
        {"French gives lang fr",
         true,
         {{QStringLiteral("level"), QStringLiteral("2")}},
         {plain},
         R"({"lang":"fr","level":"2"})",
         {{"in.pdf", "%PDF-1.7 one"}}},
        {"a lang of its own stays",
         true,
         {{QStringLiteral("lang"), QStringLiteral("de")}},
         {},
         R"({"lang":"de"})",
         {}},
        {"empty options carry lang",
         false,
         {},
         {empty, quoted},
         R"({"lang":"en"})",
         {{"empty.pdf", ""}, {"say 'hi'--X-Evil: 1.pdf", "two"}}},
    };
    for (const Case& c : cases) {
        // Both branches set the environment, because the French one would otherwise last into the
        // English case.
        if (c.french)
            useFrench();
        else
            setCloudEnvironment(test::testEnvironment(emulator().baseURL()));
        emulator().reset();
        emulator().addFault(
            {{"path", "/api/app/jobs"}, {"status", 200}, {"body", reply.toStdString()}});
        const auto job = test::wait(runCloudJob(
            QStringLiteral("merge-pdf"), c.files, c.options, [](double) {}, token));
        ASSERT_TRUE(job.value) << c.name;
        EXPECT_EQ(job.value->id, QStringLiteral("j1"));

        const json request = emulator().lastRequest();
        EXPECT_EQ(request.at("query"), "wait=25");
        const std::string type = request.at("headers").at("content-type");
        const std::string prefix = "multipart/form-data; boundary=";
        // rfind with position 0 looks at the start of the text alone, so this checks that the
        // header begins with the prefix.
        ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
        // The boundary differs from request to request, so it is taken from the header and the
        // expected body is built around it.
        const std::string boundary = type.substr(prefix.size());
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^am-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                .match(QString::fromStdString(boundary))
                .hasMatch())
            << boundary;

        std::string expected =
            "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"tool\"\r\n\r\nmerge-pdf\r\n" + "--" +
            boundary + "\r\nContent-Disposition: form-data; name=\"options\"\r\n\r\n" +
            c.options_json + "\r\n";
        // One part for each file, in the order given. An empty file still gets its part, with no
        // bytes between the blank line and the next boundary.
        for (const auto& [filename, bytes] : c.parts)
            expected += "--" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
                        filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
                        "\r\n";
        // Two extra dashes mark the last boundary; without them a reader would wait for another
        // part.
        expected += "--" + boundary + "--\r\n";
        // The Base64 copy gives the exact bytes, so line ends and non-text content can be compared
        // too.
        const QByteArray body =
            QByteArray::fromBase64(QByteArray::fromStdString(request.at("bodyBase64")));
        EXPECT_EQ(body.toStdString(), expected) << c.name;
        EXPECT_TRUE(leftovers(QStringLiteral("am-upload-")).isEmpty());
    }
}

TEST_F(CloudFilesJobsTest, AJobRunsOnTheServerAndItsResultComesBack)
{
    const QString input = fixtures::PdfBuilder::tempPath(QStringLiteral("three.pdf"));
    fixtures::PdfBuilder().addNumberedPages(3).writeTo(input);
    std::vector<double> reported;
    const auto job = test::wait(runCloudJob(
        QStringLiteral("reverse-pdf"), {input}, {}, [&](double f) { reported.push_back(f); },
        token));
    ASSERT_TRUE(job.value) << test::errorOf<std::exception>(job).has_value();
    EXPECT_EQ(job.value->status, QStringLiteral("done"))
        << job.value->error.value_or("").toStdString();
    ASSERT_EQ(job.value->files.size(), 1u);
    ASSERT_FALSE(reported.empty());
    // Progress must end at exactly 1, so that a progress bar doesn't stop short of its end.
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);

    // The job can be read again, and its output fetched.
    const auto polled = test::wait(sendAPIRequest(
        makeAPIRequest(QStringLiteral("/api/app/jobs/") + job.value->id, "GET", token)));
    ASSERT_TRUE(polled.value);
    EXPECT_EQ(JobView::decode(*polled.value).status, QStringLiteral("done"));
    const auto result = test::wait(downloadJobResult(job.value->files[0], token));
    ASSERT_TRUE(result.value);
    // The slash after the folder matters: without it a sibling such as "parvel-10001" would pass
    // for "parvel-1000".
    EXPECT_TRUE(result.value->startsWith(privateDir() + u'/'));
    // An empty string means that qpdf found nothing wrong with the file.
    EXPECT_EQ(fixtures::qpdfCheckFailure(*result.value), QString());
    const QString text = fixtures::pdftotext(*result.value);
    // The pages were numbered 1 to 3, so in a reversed document the text of page 3 comes before
    // that of page 1.
    EXPECT_LT(text.indexOf(QStringLiteral("Page 3")), text.indexOf(QStringLiteral("Page 1")));
    QFile::remove(*result.value);
    // The service keeps the result, not what was sent to make it.
    EXPECT_EQ(jobInputsKept(), QStringList());
}

TEST_F(CloudFilesJobsTest, AJobTheEngineFailsEndsWithItsCode)
{
    const QString broken = scratch(QStringLiteral("broken.pdf"), "this is no PDF");
    const auto job = test::wait(
        runCloudJob(QStringLiteral("reverse-pdf"), {broken}, {}, [](double) {}, token));
    // The call itself succeeds. The service took the request and ran the job, so the engine's
    // failure arrives as a job with a status and an error code, not as an exception.
    ASSERT_TRUE(job.value);
    EXPECT_EQ(job.value->status, QStringLiteral("failed"));
    EXPECT_EQ(job.value->error, QStringLiteral("corrupt"));
    EXPECT_TRUE(job.value->files.empty());
    // The input has to go after a failed job just as after a finished one.
    EXPECT_EQ(jobInputsKept(), QStringList());
}

TEST_F(CloudFilesJobsTest, TheServiceChecksWhatAJobBrings)
{
    const QString text = scratch(QStringLiteral("notes.txt"), "plain");
    const QString pdf = scratch(QStringLiteral("a.pdf"), "%PDF-1.7");
    struct Case {
        const char* tool;
        QStringList files;
        APIError::Kind kind;
    };
    // A text file for a PDF tool, a single file to merge, and a tool that doesn't exist. The first
    // two are faults of the files and get a kind of their own; the unknown tool is reported as a
    // server error.
    const Case cases[] = {
        {"reverse-pdf", {text}, APIError::Kind::badFiles},
        {"merge-pdf", {pdf}, APIError::Kind::badFiles},
        {"no-such-tool", {pdf}, APIError::Kind::server},
    };
    for (const Case& c : cases) {
        const auto job = test::wait(runCloudJob(
            QString::fromLatin1(c.tool), c.files, {}, [](double) {}, token));
        ASSERT_TRUE(apiError(job)) << c.tool;
        EXPECT_EQ(apiError(job)->kind(), c.kind) << c.tool;
    }
    // Without a token the service has nobody to run for.
    const auto anonymous = test::wait(runCloudJob(
        QStringLiteral("reverse-pdf"), {pdf}, {}, [](double) {}, std::nullopt));
    // A missing token gives the same error as a 401 does for a download, so callers can treat both
    // alike.
    EXPECT_EQ(apiError(anonymous), APIError::signedOut());
}

TEST_F(CloudFilesJobsTest, ADroppedOrUnreadableJobReplyLeavesNoBodyFile)
{
    const QString pdf = scratch(QStringLiteral("a.pdf"), QByteArray(300000, 'x'));
    emulator().addFault({{"path", "/api/app/jobs"}, {"drop", true}, {"times", 3}});
    const auto dropped = test::wait(runCloudJob(
        QStringLiteral("reverse-pdf"), {pdf}, {}, [](double) {}, token));
    EXPECT_EQ(apiError(dropped), APIError::offline());
    EXPECT_TRUE(leftovers(QStringLiteral("am-upload-")).isEmpty());

    // An answer that isn't a job is a reply Parvel can't read, not a lost connection.
    emulator().reset();
    emulator().addFault({{"path", "/api/app/jobs"}, {"status", 200}, {"body", R"({"id":"j"})"}});
    const auto undecodable = test::wait(runCloudJob(
        QStringLiteral("reverse-pdf"), {pdf}, {}, [](double) {}, token));
    EXPECT_FALSE(apiError(undecodable));
    // The reply has an id but lacks the rest of a job. It fails in decoding, after the upload, and
    // the body file must be gone on this path as well.
    EXPECT_TRUE(test::errorOf<CloudDecodingError>(undecodable));
    EXPECT_TRUE(leftovers(QStringLiteral("am-upload-")).isEmpty());

    // The body file lives only while its upload runs.
    emulator().reset();
    // The delay of one second holds the request open, so there is time to see the body file before
    // the drop ends the upload.
    emulator().addFault({{"path", "/api/app/jobs"}, {"delay", 1}, {"drop", true}, {"times", 3}});
    // Not waited for yet: a QCoro task starts at once and goes on whenever an event loop runs.
    auto running = runCloudJob(
        QStringLiteral("reverse-pdf"), {pdf}, {}, [](double) {}, token);
    QEventLoop loop;
    // Turns the event loop for 300 ms, enough to start the upload and well within the delay of one
    // second.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(leftovers(QStringLiteral("am-upload-")).size(), 1);
    // Now the same task is run to its end. The body file counted a moment ago must be gone once
    // the error is out.
    EXPECT_EQ(apiError(QCoro::waitFor(test::caught(std::move(running)))), APIError::offline());
    EXPECT_TRUE(leftovers(QStringLiteral("am-upload-")).isEmpty());
}

TEST_F(CloudFilesJobsTest, AJobWhoseAnswerIsLostRunsOnce)
{
    const QString input = fixtures::PdfBuilder::tempPath(QStringLiteral("once.pdf"));
    fixtures::PdfBuilder().addNumberedPages(2).writeTo(input);
    // Counts the jobs in the emulator's stored state, not the requests in its log, because a
    // request sent twice must still make one job. With no state or no jobs yet the count is 0.
    const auto jobCount = [this] {
        const nlohmann::json jobs = emulator().stored().value("jobs", nlohmann::json::object());
        return jobs.size();
    };
    // A reset clears the log and the faults but not the stored jobs, so earlier tests may have
    // left some. The check is on the difference: 4 before must be 5 after.
    const std::size_t before = jobCount();
    // The service makes the job, then the connection goes before its answer arrives.
    emulator().addFault({{"path", "/api/app/jobs"}, {"dropReply", true}});
    const auto job = test::wait(runCloudJob(QStringLiteral("reverse-pdf"), {input}, {},
                                            [](double) {}, token));
    EXPECT_EQ(jobCount(), before + 1);
    // However often the request reached the service, it was one request: one key.
    std::set<std::string> keys;
    int posts = 0;
    for (const auto& r : emulator().requests()) {
        if (r.at("method") != "POST" || r.at("path") != "/api/app/jobs")
            continue;
        // Posts and distinct keys are counted apart: a request sent three times under one key
        // gives 3 posts and a set of one.
        ++posts;
        // A request without the header adds an empty string, which the checks below would notice
        // as a second key or as an empty one.
        keys.insert(r.at("headers").value("idempotency-key", std::string()));
    }
    ASSERT_GE(posts, 1);
    // Stops the test here on a mismatch, since the next line reads the first key and an empty set
    // has none.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_FALSE(keys.begin()->empty());
    // A retried request gets the job that was made; an unretried one reports the lost answer.
    if (posts > 1)
        EXPECT_TRUE(job.value);
    else
        EXPECT_EQ(apiError(job), APIError::offline());
}

TEST_F(CloudFilesJobsTest, UploadProgressReportsTheFractionSent)
{
    std::vector<double> seen;
    UploadProgress progress([&](double f) { seen.push_back(f); });
    // 100 of 400 bytes is reported as 0.25. A total of 0 can't be divided by, and Qt gives -1 when
    // the size isn't known, so neither of the next two calls may report anything.
    progress.didSendBodyData(100, 400);
    progress.didSendBodyData(5, 0);
    progress.didSendBodyData(5, -1);
    EXPECT_EQ(seen, std::vector<double>{0.25});
}

TEST_F(CloudFilesJobsTest, AResultIsFetchedOnlyFromTheServiceItself)
{
    const QUrl base = emulator().baseURL();
    QUrl otherPort = base;
    // Any port but the emulator's own will do; 2 is there for the case that the emulator itself
    // has port 1.
    otherPort.setPort(base.port() == 1 ? 2 : 1);
    QUrl otherScheme = base;
    otherScheme.setScheme(QStringLiteral("https"));
    // An origin is scheme, host and port, and each of the first three addresses differs from the
    // service in one of them. The fourth names no scheme, so it would take the service's own and
    // still lead to another host. Following any of them would carry the token elsewhere.
    const QString paths[] = {
        emulator().otherOriginURL(QStringLiteral("/api/app/jobs/j/files/0")).toString(),
        otherPort.resolved(QUrl(QStringLiteral("/api/app/jobs/j/files/0"))).toString(),
        otherScheme.resolved(QUrl(QStringLiteral("/x"))).toString(),
        QStringLiteral("//example.com/api/app/jobs/j/files/0"),
        QStringLiteral("https://example.com/x"),
    };
    for (const QString& path : paths) {
        const auto outcome = test::wait(downloadJobResult(
            JobFile{QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), 1, path}, token));
        // This message has no status in it, because the address is refused before a request is
        // made.
        EXPECT_EQ(apiError(outcome),
                  APIError::server(QStringLiteral("The result couldn't be downloaded.")))
            << path.toStdString();
    }
    EXPECT_TRUE(emulator().requests().empty());

    // A path on the service itself is requested, so here the failure is a real answer and its
    // status appears in the message. The body "no" isn't shown.
    emulator().addFault({{"path", "/api/app/jobs/j/files/0"}, {"status", 403}, {"body", "no"}});
    const auto forbidden = test::wait(
        downloadJobResult(JobFile{QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), 1,
                                  QStringLiteral("/api/app/jobs/j/files/0")},
                          token));
    EXPECT_EQ(apiError(forbidden),
              APIError::server(QStringLiteral("The result couldn't be downloaded (403).")));
    EXPECT_TRUE(leftovers(QStringLiteral("am-")).isEmpty());
}

TEST_F(CloudFilesJobsTest, TheCatalogueIsAskedForInTheAppLanguage)
{
    useFrench();
    const auto tools = test::wait(fetchTools(token));
    ASSERT_TRUE(tools.value);
    EXPECT_FALSE(tools.value->tools.empty());
    // The region is left out: the preference "fr-FR" is sent as "fr".
    EXPECT_EQ(emulator().lastRequest().at("query"), "lang=fr");
}

} // namespace
} // namespace parvel
