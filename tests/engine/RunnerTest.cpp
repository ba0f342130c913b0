#include "engine/Runner.h"
#include "cloud/APIClient.h"
#include "cloud/CloudEmulator.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/CloudJobs.h"
#include "cloud/TestAccount.h"
#include "engine/EngineTestSupport.h"
#include "engine/FailureText.h"
#include "engine/LauncherEntry.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;
using namespace std::chrono_literals;

namespace parvel {
namespace {

using Kind = Runner::State::Kind;

void writeFile(const QString& path, qint64 size, char fill = 'x')
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, fill));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits, with the event loop running, until `done` holds or five seconds have passed.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// --- history, output rules -----------------------------------------------------------------------

TEST(RunHistory, KeepsTheNewestFortyFinishedRunsInItsExactForm)
{
    const QDateTime started =
        QDateTime::fromMSecsSinceEpoch((978307200 + 1000) * 1000LL + 250, QTimeZone::utc());
    Runner::Job done;
    done.tool.slug = QStringLiteral("merge-pdf");
    done.inputs = {QStringLiteral("/home/me/Documents/a.pdf"), QStringLiteral("/media/Disk/b.pdf")};
    done.started = started;
    done.state = Runner::State::done({});
    Runner::Job failed = done;
    failed.tool.slug = QStringLiteral("compress-pdf");
    failed.inputs = {QStringLiteral("/home/meg/a.pdf")};
    failed.state = Runner::State::failed(QStringLiteral("That password didn't open the file."));
    failed.kept = 1;
    failed.title = QStringLiteral("Taxes");
    Runner::Job placed = done;
    placed.state = Runner::State::done({QStringLiteral("/home/me/Documents/a 2.pdf")});
    Runner::Job running = done;
    running.state = Runner::State::working(0.5);

    EXPECT_EQ(
        historyJSON({running, done, failed, placed}, QStringLiteral("/home/me")).toStdString(),
        R"([{"slug":"merge-pdf","inputs":["~/Documents/a.pdf","/media/Disk/b.pdf"],)"
        R"("outputs":[],"started":1000.25,"kept":0},)"
        R"({"slug":"compress-pdf","inputs":["/home/meg/a.pdf"],"outputs":[],)"
        R"("error":"That password didn't open the file.","started":1000.25,"kept":1,)"
        R"("title":"Taxes"},)"
        R"({"slug":"merge-pdf","inputs":["~/Documents/a.pdf","/media/Disk/b.pdf"],)"
        R"("outputs":["~/Documents/a 2.pdf"],"started":1000.25,"kept":0}])");

    std::vector<Runner::Job> many;
    for (int i = 0; i < 45; ++i) {
        Runner::Job job = done;
        job.tool.slug = QStringLiteral("tool-%1").arg(i);
        many.push_back(job);
    }
    many.insert(many.begin() + 3, running);
    const json stored = json::parse(historyJSON(many, QStringLiteral("/home/me")).toStdString());
    ASSERT_EQ(stored.size(), 40u);
    EXPECT_EQ(stored.front().at("slug"), "tool-0");
    EXPECT_EQ(stored.back().at("slug"), "tool-39");
}

TEST(RunHistory, OnlyTheHomeFolderItselfIsShortened)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/home/me/Documents/a.pdf", "~/Documents/a.pdf"},
        {"/home/me/a.pdf", "~/a.pdf"},
        {"/home/meg/a.pdf", "/home/meg/a.pdf"},
        {"/home/me", "/home/me"},
        {"/media/Disk/a.pdf", "/media/Disk/a.pdf"},
    };
    for (const auto& [path, text] : cases)
        EXPECT_EQ(historyPathText(QString::fromUtf8(path), QStringLiteral("/home/me")),
                  QString::fromUtf8(text))
            << path;
}

TEST(RunOutputs, ACompressedOutputStaysOnlyWhenItIsTwoPercentSmaller)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.pdf"));
    writeFile(input, 1000000);
    struct Case {
        const char* slug;
        qint64 outputSize;
        int inputs;
        bool kept;
    };
    const Case cases[] = {
        {"compress-pdf", 980000, 1, false}, {"compress-pdf", 979999, 1, true},
        {"compress-pdf", 0, 1, true},      // no size known: kept
        {"compress-pdf", 990000, 2, true}, // counts differ
        {"rotate-pdf", 2000000, 1, true},  // only compress tools drop outputs
    };
    for (const Case& c : cases) {
        const QString output = dir.filePath(QStringLiteral("out.pdf"));
        writeFile(output, c.outputSize);
        const QStringList inputs = c.inputs == 1 ? QStringList{input} : QStringList{input, input};
        const auto [kept, dropped] = keepSmallerOutputs(test::bareTool(c.slug), inputs, {output});
        EXPECT_EQ(kept.size(), c.kept ? 1 : 0) << c.slug << " " << c.outputSize;
        EXPECT_EQ(dropped, c.kept ? 0 : 1) << c.slug << " " << c.outputSize;
    }
}

class PlaceOutputTest : public ::testing::Test {
protected:
    QString work(const QString& name, const QByteArray& bytes = "new")
    {
        const QString path = m_work.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString near() const { return m_target.filePath(QStringLiteral("input.pdf")); }

    QTemporaryDir m_work, m_target, m_downloads;
};

TEST_F(PlaceOutputTest, NamesAreCleanedAndNumberedAndNothingIsReplaced)
{
    writeFile(m_target.filePath(QStringLiteral("report.pdf")), 3, 'o');
    struct Case {
        QString name;
        const char* placed;
    };
    const Case cases[] = {
        {QStringLiteral("report.pdf"), "report 2.pdf"},
        {QStringLiteral("report.pdf"), "report 3.pdf"},
        {QStringLiteral("a/b:c.pdf"), "a-b-c.pdf"},
        {QStringLiteral("notes"), "notes"},
        {QStringLiteral("notes"), "notes 2"},
        {QStringLiteral(".."), "fallback.bin"},
        {QStringLiteral("line\nbreak.pdf"), "line-break.pdf"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString source = work(QStringLiteral("fallback.bin"), QByteArray::number(++i));
        const QString placed = placeOutput(source, c.name, near(), m_downloads.path());
        EXPECT_EQ(placed, m_target.filePath(QString::fromUtf8(c.placed))) << c.placed;
        EXPECT_EQ(readAll(placed), QByteArray::number(i));
        EXPECT_FALSE(QFileInfo::exists(source));
    }
    EXPECT_EQ(readAll(m_target.filePath(QStringLiteral("report.pdf"))), QByteArray("ooo"));
}

TEST_F(PlaceOutputTest, AMoveAcrossFileSystemsCopiesWithoutReplacing)
{
    // The engine's work folder and the person's folders often lie on different file systems.
    struct stat shm {
    }, target{};
    if (stat("/dev/shm", &shm) != 0 ||
        stat(QFile::encodeName(m_target.path()).constData(), &target) != 0 ||
        shm.st_dev == target.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move from";
    QTemporaryDir other(QStringLiteral("/dev/shm/parvel-test-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    writeFile(m_target.filePath(QStringLiteral("out.pdf")), 3, 'o');
    const QString source = other.filePath(QStringLiteral("out.pdf"));
    writeFile(source, 5, 'n');

    const QString placed =
        placeOutput(source, QStringLiteral("out.pdf"), near(), m_downloads.path());
    EXPECT_EQ(placed, m_target.filePath(QStringLiteral("out 2.pdf")));
    EXPECT_EQ(readAll(placed), QByteArray("nnnnn"));
    EXPECT_EQ(readAll(m_target.filePath(QStringLiteral("out.pdf"))), QByteArray("ooo"));
    EXPECT_FALSE(QFileInfo::exists(source));
}

TEST_F(PlaceOutputTest, AFolderThatCantBeWrittenSendsOutputsToDownloads)
{
    // A folder this user can't write to: one made read-only, or for root (whom modes don't
    // stop) a folder of the kernel's that is read-only for everyone.
    QString readOnly = m_target.path();
    if (geteuid() == 0)
        readOnly = QStringLiteral("/proc/sys");
    else
        ASSERT_EQ(chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    if (access(QFile::encodeName(readOnly).constData(), W_OK) == 0)
        GTEST_SKIP() << "no folder here is read-only for this user";

    const QString placed = placeOutput(work(QStringLiteral("a.pdf")), QStringLiteral("a.pdf"),
                                       readOnly + QStringLiteral("/input.pdf"), m_downloads.path());
    EXPECT_EQ(placed, QDir(m_downloads.path()).filePath(QStringLiteral("a.pdf")));
    // With no input there is no folder to go next to: Downloads again.
    EXPECT_EQ(placeOutput(work(QStringLiteral("b.pdf")), QStringLiteral("b.pdf"), std::nullopt,
                          m_downloads.path()),
              QDir(m_downloads.path()).filePath(QStringLiteral("b.pdf")));
    chmod(QFile::encodeName(m_target.path()).constData(), 0755);
}

TEST_F(PlaceOutputTest, AFailedMoveKeepsTheOutputAndSaysWhereItIs)
{
    // Neither the input's folder nor Downloads is a folder at all.
    const QString blocker = work(QStringLiteral("not-a-folder"));
    const QString source = work(QStringLiteral("c.pdf"));
    try {
        placeOutput(source, QStringLiteral("c.pdf"), blocker + QStringLiteral("/input.pdf"),
                    blocker + QStringLiteral("/Downloads"));
        ADD_FAILURE() << "the move went through";
    } catch (const Failure& failure) {
        EXPECT_TRUE(failure.message().contains(source)) << failure.message().toStdString();
    }
    EXPECT_EQ(readAll(source), QByteArray("new"));
}

// --- the runner ---------------------------------------------------------------------------------

// A runner whose engine, clock and desktop are the test's, and whose server is the emulator.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::CloudEmulator& emulator = test::CloudEmulator::shared();
        emulator.reset();
        CloudEnvironment environment;
        const QUrl base = emulator.baseURL();
        environment.baseURL = [base] { return base; };
        environment.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
        environment.region = [] { return std::optional<QString>(); };
        environment.builtInHost = QStringLiteral("cloud.example.com");
        setCloudEnvironment(environment);
        token = test::emulatorAccessToken();
        ASSERT_TRUE(token);
        emulator.reset();

        settings = std::make_unique<Settings>(m_home.filePath(QStringLiteral("settings.json")));
        places.waitReady = []() -> QCoro::Task<void> { co_return; };
        places.engineTools = [this] { return engineTools; };
        places.runInEngine =
            [this](Tool, QStringList files, OptionValues, QString, std::optional<QString>,
                   std::function<void(double)> progress) -> QCoro::Task<QStringList> {
            co_return engine(files, progress);
        };
        places.pause = [this](std::chrono::nanoseconds delay) -> QCoro::Task<void> {
            pauses.push_back(delay);
            clock += delay + extraPerPause;
            co_return;
        };
        places.now = [this] { return std::chrono::steady_clock::time_point(clock); };
        places.appActive = [this] { return active; };
        places.showFinishedCount = [this](int count) { counts.push_back(count); };
        places.downloadsFolder = [this] { return m_downloads.path(); };
    }
    void TearDown() override { setCloudEnvironment(CloudEnvironment()); }

    static test::CloudEmulator& emulator() { return test::CloudEmulator::shared(); }

    QString input(const QString& name)
    {
        const QString path = m_inputs.filePath(name);
        fixtures::PdfBuilder().addNumberedPages(2).writeTo(path);
        return path;
    }
    // What the stand-in engine makes: one small file in its own work folder.
    QStringList engineOutput()
    {
        const QString out = m_engineOut.filePath(QStringLiteral("o/x.pdf"));
        QDir().mkpath(QFileInfo(out).absolutePath());
        writeFile(out, 10);
        return {out};
    }
    // The job once it has finished.
    const Runner::Job& finished(Runner& runner)
    {
        EXPECT_TRUE(waitUntil([&] { return runner.jobs().front().state.finished(); }));
        return runner.jobs().front();
    }
    std::vector<json> requestsTo(const std::string& path)
    {
        std::vector<json> found;
        for (const json& request : emulator().requests())
            if (request["path"] == path)
                found.push_back(request);
        return found;
    }

    std::optional<QString> token;
    std::unique_ptr<Settings> settings;
    Runner::Places places;
    QSet<QString> engineTools;
    std::function<QStringList(const QStringList&, const std::function<void(double)>&)> engine;
    std::vector<std::chrono::nanoseconds> pauses;
    std::chrono::nanoseconds clock{0};
    std::chrono::nanoseconds extraPerPause{0};
    bool active = false;
    std::vector<int> counts;
    QTemporaryDir m_home, m_inputs, m_downloads, m_engineOut;
};

TEST_F(RunnerTest, ANewJobIsFirstAndUploadingUntilItsTaskRuns)
{
    // An engine that takes a moment, so that the jobs are still running when they are looked at.
    places.waitReady = []() -> QCoro::Task<void> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(20);
        co_await timer;
    };
    engineTools = {QStringLiteral("rotate-pdf")};
    engine = [this](const QStringList&, const auto& progress) {
        progress(0.5); // arrives after the job has ended, and must not bring it back to life
        return engineOutput();
    };
    Runner runner(*settings, places);
    runner.start(test::bareTool(QStringLiteral("rotate-pdf")), {input("a.pdf")}, {}, token);
    runner.start(test::bareTool(QStringLiteral("rotate-pdf")), {input("b.pdf")}, {}, token);
    ASSERT_EQ(runner.jobs().size(), 2u);
    EXPECT_EQ(runner.jobs()[0].inputs, QStringList{m_inputs.filePath("b.pdf")});
    EXPECT_EQ(runner.jobs()[0].state, Runner::State::uploading(0));
    EXPECT_EQ(runner.jobs()[1].inputs, QStringList{m_inputs.filePath("a.pdf")});

    ASSERT_TRUE(waitUntil(
        [&] { return runner.jobs()[0].state.finished() && runner.jobs()[1].state.finished(); }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    for (const Runner::Job& job : runner.jobs()) {
        ASSERT_EQ(job.state.kind, Kind::done) << job.state.message.toStdString();
        EXPECT_FALSE(job.onServer);
    }
    // Both outputs were called x.pdf and went next to their first input: distinct names.
    EXPECT_NE(runner.jobs()[0].state.outputs, runner.jobs()[1].state.outputs);
    EXPECT_TRUE(QFileInfo::exists(m_inputs.filePath("x.pdf")));
    EXPECT_TRUE(QFileInfo::exists(m_inputs.filePath("x 2.pdf")));
    // Parvel was in the background: each finished job adds to the launcher's count.
    EXPECT_EQ(counts, (std::vector<int>{1, 2}));
    EXPECT_EQ(json::parse(settings->value("recentRuns").toByteArray().toStdString()).size(), 2u);

    // In the foreground nothing is signalled, and an unknown id changes nothing.
    active = true;
    runner.start(test::bareTool(QStringLiteral("rotate-pdf")), {input("c.pdf")}, {}, token);
    finished(runner);
    EXPECT_EQ(counts.size(), 2u);
    runner.update(QUuid::createUuid(), [](Runner::Job& job) { job.kept = 7; });
    for (const Runner::Job& job : runner.jobs())
        EXPECT_EQ(job.kept, 0);
}

// A result kept somewhere else (saved with a name of the person's, or placed beside the
// document) is what the job and Recent runs name afterwards, so its buttons still reach it.
TEST_F(RunnerTest, AResultSavedElsewhereIsWhatTheHistoryNames)
{
    active = true;
    engineTools = {QStringLiteral("rotate-pdf")};
    engine = [this](const QStringList&, const auto&) { return engineOutput(); };
    Runner runner(*settings, places);
    runner.start(test::bareTool(QStringLiteral("rotate-pdf")), {input("a.pdf")}, {}, token);
    const Runner::Job& job = finished(runner);
    ASSERT_EQ(job.state.kind, Kind::done) << job.state.message.toStdString();
    const QString placed = job.state.outputs.value(0);
    const QString kept = m_downloads.filePath(QStringLiteral("mine.pdf"));

    runner.outputSaved(m_downloads.filePath(QStringLiteral("other.pdf")), kept);
    EXPECT_EQ(runner.jobs().front().state.outputs, QStringList{placed});
    runner.outputSaved(placed, kept);
    EXPECT_EQ(runner.jobs().front().state.outputs, QStringList{kept});
    const std::vector<RunRecord> stored =
        readHistory(settings->value("recentRuns").toByteArray());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(historyPath(stored.front().outputs.value(0), QDir::homePath()), kept);
}

TEST_F(RunnerTest, AServerJobPollsWithGrowingPausesAndPlacesItsResults)
{
    // A real job first, for a result the service can hand out.
    const QString pdf = input("three.pdf");
    auto submit = runCloudJob(
        QStringLiteral("reverse-pdf"), {pdf}, {}, [](double) {}, token);
    const JobView real = QCoro::waitFor(std::move(submit));
    ASSERT_EQ(real.status, QStringLiteral("done"));

    // Then the service answers "queued" three times before "done".
    emulator().reset();
    const json queued = {{"id", "J 1"},
                         {"tool", "reverse-pdf"},
                         {"status", "queued"},
                         {"progress", 40},
                         {"files", json::array()}};
    json done = queued;
    done["status"] = "done";
    done["files"] = {{{"name", "a/b:c.pdf"},
                      {"type", "application/pdf"},
                      {"size", 1},
                      {"path", real.files[0].path.toStdString()}}};
    emulator().addFault({{"path", "/api/app/jobs"}, {"status", 200}, {"body", queued.dump()}});
    emulator().addFault(
        {{"path", "/api/app/jobs/J%201"}, {"status", 200}, {"body", queued.dump()}, {"times", 3}});
    emulator().addFault({{"path", "/api/app/jobs/J%201"}, {"status", 200}, {"body", done.dump()}});

    Runner runner(*settings, places);
    runner.start(test::bareTool(QStringLiteral("reverse-pdf")), {pdf}, {}, token);
    const Runner::Job& job = finished(runner);
    ASSERT_EQ(job.state.kind, Kind::done) << job.state.message.toStdString();
    EXPECT_EQ(job.serverId, QStringLiteral("J 1"));
    EXPECT_FALSE(job.onServer);
    EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{700ms, 1050ms, 1575ms, 2362500us}));
    ASSERT_EQ(job.state.outputs, QStringList{m_inputs.filePath(QStringLiteral("a-b-c.pdf"))});
    EXPECT_EQ(fixtures::qpdfCheckFailure(job.state.outputs[0]), QString());
}

TEST_F(RunnerTest, AServerJobEndsWithItsFailureTextOrAtTheTimeLimit)
{
    const QString pdf = input("a.pdf");
    struct Case {
        json reply;
        QString message;
    };
    const Case cases[] = {
        {{{"id", "J"},
          {"tool", "t"},
          {"status", "failed"},
          {"error", "timeout"},
          {"files", json::array()}},
         failureText(QStringLiteral("timeout"))},
        {{{"id", "J"}, {"tool", "t"}, {"status", "failed"}, {"files", json::array()}},
         QStringLiteral("Something went wrong. Try again.")},
    };
    for (const Case& c : cases) {
        emulator().reset();
        emulator().addFault({{"path", "/api/app/jobs"}, {"status", 200}, {"body", c.reply.dump()}});
        Runner runner(*settings, places);
        runner.start(test::bareTool(QStringLiteral("reverse-pdf")), {pdf}, {}, token);
        EXPECT_EQ(finished(runner).state, Runner::State::failed(c.message));
    }

    // A job the service keeps "running" ends at the time limit, on the fake clock.
    emulator().reset();
    const json running = {
        {"id", "J"}, {"tool", "t"}, {"status", "running"}, {"files", json::array()}};
    emulator().addFault({{"path", "/api/app/jobs"}, {"status", 200}, {"body", running.dump()}});
    emulator().addFault(
        {{"path", "/api/app/jobs/J"}, {"status", 200}, {"body", running.dump()}, {"times", 20}});
    extraPerPause = 5min;
    Runner runner(*settings, places);
    runner.start(test::bareTool(QStringLiteral("reverse-pdf")), {pdf}, {}, token);
    EXPECT_EQ(finished(runner).state,
              Runner::State::failed(failureText(QStringLiteral("timeout"))));
    // 0.7 s to 3 s pauses, each with five minutes of slow service: six polls fit in the limit.
    EXPECT_EQ(pauses.size(), 6u);

    // Without a token the service has nobody to run for.
    emulator().reset();
    Runner anonymous(*settings, places);
    anonymous.start(test::bareTool(QStringLiteral("reverse-pdf")), {pdf}, {}, std::nullopt);
    EXPECT_EQ(finished(anonymous).state,
              Runner::State::failed(apiErrorMessage(APIError::signedOut())));
}

TEST_F(RunnerTest, AFailedRunHereGoesToTheServerOnlyWithConsent)
{
    const QString pdf = input("a.pdf");
    engineTools = {QStringLiteral("reverse-pdf")};
    engine = [](const QStringList&, const auto&) -> QStringList {
        throw APIError::tool(QStringLiteral("crashed"), QStringLiteral("The engine stopped."));
    };
    int asked = 0;
    Runner::ServerConsent answer;
    places.askServerConsent = [&](const Runner::Job& job) -> QCoro::Task<Runner::ServerConsent> {
        ++asked;
        EXPECT_EQ(job.state.kind, Kind::working);
        co_return answer;
    };

    // Without a token: nothing to ask, the run ends here with a hint.
    {
        Runner runner(*settings, places);
        runner.start(test::bareTool(QStringLiteral("reverse-pdf")), {pdf}, {}, std::nullopt);
        EXPECT_EQ(finished(runner).state,
                  Runner::State::failed(QStringLiteral(
                      "The engine stopped. Sign in to run it on our server instead.")));
        EXPECT_EQ(asked, 0);
    }
    // The person says no: the file stays here and the engine's failure is the answer.
    {
        Runner runner(*settings, places);
        runner.start(test::bareTool(QStringLiteral("reverse-pdf")), {pdf}, {}, token);
        EXPECT_EQ(finished(runner).state,
                  Runner::State::failed(QStringLiteral("The engine stopped. Your files stayed on "
                                                       "this computer: nothing was sent to our "
                                                       "server.")));
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(requestsTo("/api/app/jobs").empty());
        EXPECT_FALSE(settings->contains(QStringLiteral("allowServerRuns")));
    }
    // Yes, and remember it: the job goes to the server, and the next one isn't asked again.
    answer = {true, true};
    for (int run = 0; run < 2; ++run) {
        Runner runner(*settings, places);
        runner.start(test::bareTool(QStringLiteral("reverse-pdf")), {pdf}, {}, token);
        const Runner::Job& job = finished(runner);
        ASSERT_EQ(job.state.kind, Kind::done) << job.state.message.toStdString();
        EXPECT_TRUE(job.onServer);
        EXPECT_TRUE(job.serverId);
    }
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(requestsTo("/api/app/jobs").size(), 2u);

    // Another failure code is not a reason to leave the computer.
    engine = [](const QStringList&, const auto&) -> QStringList {
        throw APIError::tool(QStringLiteral("wrongPassword"),
                             failureText(QStringLiteral("wrongPassword")));
    };
    Runner runner(*settings, places);
    runner.start(test::bareTool(QStringLiteral("reverse-pdf")), {pdf}, {}, token);
    EXPECT_EQ(finished(runner).state,
              Runner::State::failed(failureText(QStringLiteral("wrongPassword"))));
    EXPECT_EQ(requestsTo("/api/app/jobs").size(), 2u);
}

// The launcher count goes out as the desktop's launcher signal; dbus-monitor, on a private bus,
// reads what was sent.
TEST_F(RunnerTest, ACancelledJobEndsAtOnceAndKeepsNothingItMade)
{
    engineTools = {QStringLiteral("rotate-pdf")};
    bool release = false;
    const QString work = m_engineOut.filePath(QStringLiteral("w"));
    places.runInEngine = [&](Tool, QStringList, OptionValues, QString, std::optional<QString>,
                             std::function<void(double)>) -> QCoro::Task<QStringList> {
        // The engine has made its output and answers only later, as a busy worker would.
        QDir().mkpath(work);
        const QString out = work + QStringLiteral("/x.pdf");
        writeFile(out, 10);
        while (!release)
            co_await QCoro::sleepFor(5ms);
        co_return QStringList{out};
    };
    QStringList calledOff;
    places.cancelInEngine = [&](QString id) { calledOff << id; };
    Runner runner(*settings, places);
    runner.start(test::bareTool(QStringLiteral("rotate-pdf")), {input("a.pdf")}, {}, token);
    const QUuid id = runner.jobs().front().id;
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(work + QStringLiteral("/x.pdf")); }));

    runner.cancel(id);
    EXPECT_EQ(runner.jobs().front().state, Runner::State::failed(QStringLiteral("Cancelled.")));
    EXPECT_EQ(calledOff, QStringList{id.toString(QUuid::WithoutBraces)});
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(work); }));
    EXPECT_FALSE(QFileInfo::exists(m_inputs.filePath(QStringLiteral("x.pdf"))));
    EXPECT_EQ(runner.jobs().front().state, Runner::State::failed(QStringLiteral("Cancelled.")));
    const json stored = json::parse(settings->value("recentRuns").toByteArray().toStdString());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("error"), "Cancelled.");

    // A finished job stays as it ended.
    runner.cancel(id);
    EXPECT_EQ(calledOff.size(), 1);

    // The next start of the program keeps that run in the history, after its own.
    places.runInEngine = [this](Tool, QStringList, OptionValues, QString, std::optional<QString>,
                                std::function<void(double)>) -> QCoro::Task<QStringList> {
        const QString out = m_engineOut.filePath(QStringLiteral("v/y.pdf"));
        QDir().mkpath(QFileInfo(out).absolutePath());
        writeFile(out, 10);
        co_return QStringList{out};
    };
    Runner next(*settings, places);
    next.start(test::bareTool(QStringLiteral("rotate-pdf")), {input("b.pdf")}, {}, token);
    finished(next);
    const std::vector<RunRecord> history =
        readHistory(settings->value("recentRuns").toByteArray());
    ASSERT_EQ(history.size(), 2u);
    EXPECT_FALSE(history[0].error);
    EXPECT_EQ(historyPath(history[0].outputs.value(0), QDir::homePath()),
              m_inputs.filePath(QStringLiteral("y.pdf")));
    EXPECT_EQ(history[1].error, QStringLiteral("Cancelled."));
    EXPECT_EQ(history[1].slug, QStringLiteral("rotate-pdf"));
}

TEST(LauncherEntry, TheCountGoesOutAsTheLauncherSignal)
{
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-daemon";
    while (!bus.canReadLine())
        ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QByteArray address = bus.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--address"), QString::fromLatin1(address),
                   QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry'")});
    if (!monitor.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-monitor";
    // Its first words come once it is listening.
    QByteArray seen;
    while (!seen.contains("NameAcquired") && monitor.waitForReadyRead(5000))
        seen += monitor.readAll();

    showLauncherCount(2);
    // The monitor prints a signal over several reads: wait for its last entry, whatever its value.
    static const QRegularExpression complete(
        QStringLiteral("application://parvel\\.desktop.*\"count-visible\" variant boolean (true|false)"));
    ASSERT_TRUE(waitUntil([&] {
        seen += monitor.readAll();
        return complete.match(QString::fromUtf8(seen).simplified()).hasMatch();
    })) << seen.toStdString();
    const QString text = QString::fromUtf8(seen).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("member=Update")));
    EXPECT_TRUE(text.contains(QStringLiteral("string \"count\" variant int64 2")));
    EXPECT_TRUE(text.contains(QStringLiteral("string \"count-visible\" variant boolean true")));
    monitor.kill();
    monitor.waitForFinished();
    bus.kill();
    bus.waitForFinished();
}

} // namespace
} // namespace parvel
