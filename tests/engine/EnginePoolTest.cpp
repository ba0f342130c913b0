/*
 * Runs an Engine, for the most part with a scripted Python worker, and checks how its pool handles
 * slots, start-up, results, failures, cancelling, time limits and error reports. A typical test
 * starts the engine, waits on waitReady() and then gives it jobs. It uses runJob() where it can
 * block until the outcome, and a coroutine around runCaught() where it has to act while a job is
 * still running. In that second form the test must keep the event loop turning with
 * QTest::qWaitFor(), or the coroutines don't resume. Job options script what the worker does, and
 * environment variables script how it starts.
 */
#include "EngineTestSupport.h"

#include "engine/FailureText.h"

#include "cloud/CloudEmulator.h"
#include "cloud/CloudEnvironment.h"
#include "fixtures/PdfBuilder.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

using namespace parvel;
using namespace parvel::test;

namespace {

// An engine whose workers are the scripted stand-in.
std::unique_ptr<Engine> fakeEngine(int slotCount = 2)
{
    // The command and the slot count are in place before start(), so the pool comes up with them.
    // The engine is returned while its workers may still be starting, so callers wait on
    // waitReady() before they read tools() or version().
    auto engine = std::make_unique<Engine>();
    engine->setWorkerCommand(
        {QStringLiteral(PARVEL_PYTHON3), {QStringLiteral(PARVEL_FAKE_WORKER)}});
    engine->setSlotCount(slotCount);
    engine->start();
    return engine;
}

// Option values travel as texts, so the number is formatted here: 30 becomes "30" and 0 becomes
// "0".
OptionValues seconds(double s)
{
    return {{QStringLiteral("seconds"), QString::number(s)}};
}

} // namespace

TEST(EnginePool, SlotCountFollowsTheProcessors)
{
    // The pairs fit a quarter of the processors, rounded down and held between 2 and 4. So 11 / 4
    // gives 2, 12 / 4 gives 3, 1 / 4 gives 0 and is raised to 2, and 128 / 4 gives 32 and is
    // lowered to 4. The values next to each step (11 and 12, 15 and 16) catch an error by one.
    const std::pair<int, int> cases[] = {{1, 2},  {4, 2},  {6, 2},  {8, 2},  {10, 2},
                                         {11, 2}, {12, 3}, {15, 3}, {16, 4}, {128, 4}};
    for (const auto& [processors, expected] : cases)
        EXPECT_EQ(Engine::slotCountFor(processors), expected) << processors;
}

TEST(EnginePool, WithoutAWorkerProgramEveryRunSaysTheToolCantRunHere)
{
    Engine engine;
    engine.setWorkerCommand({QStringLiteral("/nonexistent/parvel-worker"), {}});
    engine.start();
    // No slots is a settled state and not a start-up phase. Waiting for readiness must therefore
    // end although no worker will come, or the next line would hang the test.
    EXPECT_EQ(engine.slotCount(), 0);
    QCoro::waitFor(engine.waitReady()); // returns at once
    const Outcome outcome = runJob(engine, bareTool(QStringLiteral("echo")), {});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), APIError::Kind::failed);
    EXPECT_EQ(outcome.error->text(), QStringLiteral("This tool can't run on this computer."));
}

TEST(EnginePool, ReadyWithTheWorkersToolsAndVersion)
{
    auto engine = fakeEngine();
    QCoro::waitFor(engine->waitReady());
    EXPECT_TRUE(engine->ready());
    EXPECT_EQ(engine->slotCount(), 2);
    EXPECT_EQ(engine->version(), QStringLiteral("fake-1"));
    EXPECT_TRUE(engine->tools().contains(QStringLiteral("echo")));
    EXPECT_FALSE(engine->tools().contains(QStringLiteral("compress-pdf")));

    // A tool that is not in the worker's list fails with the same text as an engine without a
    // worker program, so the person sees one message for both.
    const Outcome unknown = runJob(*engine, bareTool(QStringLiteral("compress-pdf")), {});
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->text(), QStringLiteral("This tool can't run on this computer."));
}

TEST(EnginePool, AToolListThatIsNotTextsLeavesTheEngineReadyWithNoTools)
{
    // The worker reads this from the environment it inherits, so it has to be set before the
    // engine starts and may be cleared only once the engine is ready. One entry that isn't a text
    // spoils the whole list: "echo" is dropped along with the 3.
    qputenv("FAKE_TOOLS", "[\"echo\", 3]");
    auto engine = fakeEngine();
    QCoro::waitFor(engine->waitReady());
    qunsetenv("FAKE_TOOLS");
    EXPECT_TRUE(engine->ready());
    EXPECT_TRUE(engine->tools().isEmpty());
}

TEST(EnginePool, AWorkerThatDiesBeforeListingTheToolsIsNotWaitedForEver)
{
    // The fresh id in the name keeps a file left by an earlier run from passing for a death in
    // this one. The variable is still set when the replacement starts, so the marker file is what
    // tells the second worker to live.
    const QString marker = QDir::temp().filePath(QStringLiteral("engine-died-") + newJobId());
    qputenv("FAKE_DIE_ON_TOOLS_ONCE", marker.toLocal8Bit());
    auto engine = fakeEngine(1);
    bool ready = false;
    // The wait runs as a coroutine beside the test because QCoro::waitFor() has no limit here: a
    // lost worker would block it, while the polling below gives up after 10 seconds. The lambda
    // captures nothing and takes parameters, since the lambda object is gone after this statement
    // while the suspended coroutine still needs its values.
    auto wait = [](Engine& e, bool& done) -> QCoro::Task<void> {
        co_await e.waitReady();
        done = true;
    }(*engine, ready);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000));
    qunsetenv("FAKE_DIE_ON_TOOLS_ONCE");
    EXPECT_TRUE(QFile::exists(marker)); // the first worker did die
    EXPECT_TRUE(engine->tools().contains(QStringLiteral("echo")));
    QFile::remove(marker);
}

TEST(EnginePool, AThirdRunOnTwoSlotsWaitsForAFreeSlot)
{
    // Each job holds its slot until the test opens its gate (creates a file).
    auto engine = fakeEngine(2);
    QCoro::waitFor(engine->waitReady());
    // A folder named with a new id, so a gate opened by another run can't let a job through.
    const QDir gates(QDir::temp().filePath(QStringLiteral("engine-gates-") + newJobId()));
    QDir().mkpath(gates.path());
    // ASSERT_TRUE returns from this lambda only. If a gate can't be created the test is marked as
    // failed but goes on, until a later wait runs out.
    const auto open = [&](const QString& name) {
        QFile file(gates.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    QStringList finished;
    std::vector<QCoro::Task<void>> tasks;
    const auto launch = [&](const QString& label) {
        // The label and the gate path are taken by value, because the arguments of launch() are
        // gone while the coroutine is still suspended. The list is taken by reference so that the
        // jobs record the order in which they end.
        tasks.push_back(
            [](Engine& e, QString label, QString gate, QStringList& done) -> QCoro::Task<void> {
                auto run = runCaught(e, bareTool(QStringLiteral("gate")), {},
                                     {{QStringLiteral("gate"), gate}}, newJobId(), {});
                const Outcome outcome = co_await run;
                done.append(outcome.ok() ? label : label + QStringLiteral(" failed"));
            }(*engine, label, gates.filePath(label), finished));
    };
    launch(QStringLiteral("A"));
    launch(QStringLiteral("B"));
    // Both slots must be taken before C is launched, otherwise C could get one of them and there
    // would be nothing to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->busySlotCount() == 2; }, 10000));
    open(QStringLiteral("C")); // the third job could end at once, if it had a slot
    launch(QStringLiteral("C"));
    // That something does not happen can't be polled for, so the event loop runs for a fixed half
    // second. With its gate already open, C would have time to end if it had been given a slot.
    QTest::qWait(500);
    EXPECT_TRUE(finished.isEmpty()) << finished.join(u',').toStdString();
    EXPECT_EQ(engine->busySlotCount(), 2);

    // Opening A frees one slot, C takes it and ends at once, and B still holds the other. That
    // makes the order certain: A, then C, then B after its own gate opens.
    open(QStringLiteral("A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 10000));
    EXPECT_EQ(finished, (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    open(QStringLiteral("B"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 3; }, 10000));
    EXPECT_EQ(finished.last(), QStringLiteral("B"));
    EXPECT_EQ(engine->busySlotCount(), 0);
    QDir(gates.path()).removeRecursively();
}

TEST(EnginePool, AKilledWorkerFailsItsJobAndTheNextJobRuns)
{
    auto engine = fakeEngine(1);
    std::vector<EngineReport> reports;
    engine->setReporter([&](const EngineReport& report) { reports.push_back(report); });
    QCoro::waitFor(engine->waitReady());
    const QString id = newJobId();
    std::optional<Outcome> outcome;
    auto task = [](Engine& e, QString id, std::optional<Outcome>& out) -> QCoro::Task<void> {
        auto run = runCaught(e, bareTool(QStringLiteral("sleep")), {}, seconds(30), id, {});
        out = co_await run;
    }(*engine, id, outcome);
    // The id is 0 until the job has a worker, and the wait is needed because kill() with 0 would
    // signal the test's own process group.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->workerProcessId(id) != 0; }, 5000));
    ::kill(static_cast<pid_t>(engine->workerProcessId(id)), SIGKILL);
    // The job sleeps for 30 seconds and this wait ends after 5, so an outcome that arrives here
    // comes from the kill and not from the job finishing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
    EXPECT_EQ(outcome->code(), QStringLiteral("crashed"));
    EXPECT_EQ(outcome->error->text(),
              QStringLiteral("The tool stopped on this computer before it finished. Try again; "
                             "with a large file, try a smaller one, or fewer files at once."));
    // Sent as an error report like any other failure.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().slug, QStringLiteral("sleep"));
    EXPECT_EQ(reports.front().code, QStringLiteral("crashed"));
    EXPECT_EQ(reports.front().step, QStringLiteral("engine"));
    EXPECT_FALSE(QFileInfo::exists(QDir::temp().filePath(QStringLiteral("am-out-") + id)));

    // The one slot has a new worker, which takes the next job.
    const QString input = QDir::temp().filePath(newJobId() + QStringLiteral(".txt"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    // Closing writes the buffered bytes to disk before the worker process opens the file.
    file.close();
    const Outcome next = runJob(*engine, bareTool(QStringLiteral("echo")), {input});
    ASSERT_TRUE(next.ok()) << next.code().toStdString();
    ASSERT_EQ(next.outputs.size(), 1);
    EXPECT_EQ(QFileInfo(next.outputs[0]).fileName(), QFileInfo(input).fileName());
    QFile::remove(input);

    // A worker that dies by itself is the same failure.
    EXPECT_EQ(runJob(*engine, bareTool(QStringLiteral("crash")), {}).code(),
              QStringLiteral("crashed"));
    // The count goes from 1 to 2 with the crash alone: the echo job that succeeded in between
    // added no report.
    EXPECT_EQ(reports.size(), 2u);
    // A sleep of zero seconds ends at once, so its success shows that the slot has a working
    // worker again after the second death.
    EXPECT_TRUE(runJob(*engine, bareTool(QStringLiteral("sleep")), {}, seconds(0)).ok());
}

TEST(EnginePool, ACancelledRunStopsItsWorkerAndKeepsNoOutput)
{
    auto engine = fakeEngine(1);
    QCoro::waitFor(engine->waitReady());
    const QDir gates(QDir::temp().filePath(QStringLiteral("engine-gates-") + newJobId()));
    QDir().mkpath(gates.path());
    const auto launch = [&](const QString& id, std::optional<Outcome>& out) {
        return [](Engine& e, QString id, QString gate, std::optional<Outcome>& out)
                   -> QCoro::Task<void> {
            // The "partial" option makes the worker write some output before it waits at the gate,
            // so there is something on disk for the cancel to clear away.
            auto run = runCaught(e, bareTool(QStringLiteral("gate")), {},
                                 {{QStringLiteral("gate"), gate},
                                  {QStringLiteral("partial"), QStringLiteral("half a result")}},
                                 id, {});
            out = co_await run;
        }(*engine, id, gates.filePath(id), out);
    };
    // The first job has written part of its output and waits; the second waits for the slot.
    const QString running = newJobId(), queued = newJobId();
    std::optional<Outcome> first, second;
    auto one = launch(running, first);
    // The output folder carries the job's id and the first output is the file "0" in it. Once that
    // file exists, the job is known to be in the middle of its work.
    const QString folder = AppPaths::privateTempDir() + QStringLiteral("/am-out-") + running;
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(folder + QStringLiteral("/0")); },
                                10000));
    // Read before the cancel, while the job still has its worker. The id is used below with signal
    // 0, which sends nothing and only asks whether the process exists. A dead child counts as
    // existing until its parent has collected it, hence the polling there.
    const qint64 worker = engine->workerProcessId(running);
    auto two = launch(queued, second);
    // The waiting job is cancelled first. The other way round, the slot freed by the running job
    // could go to it, and the cancel of a job without a worker would not be tested.
    engine->cancel(queued);
    engine->cancel(running);

    ASSERT_TRUE(QTest::qWaitFor([&] { return first && second; }, 10000));
    EXPECT_TRUE(first->cancelled);
    EXPECT_TRUE(second->cancelled);
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The worker busy with it was stopped: it no longer runs, and a new one takes the next job.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid_t(worker), 0) != 0; }, 5000));
    EXPECT_TRUE(runJob(*engine, bareTool(QStringLiteral("sleep")), {}, seconds(0)).ok());
    QDir(gates.path()).removeRecursively();
}

TEST(EnginePool, ARunPastTheTimeLimitFailsWithTimeoutAndTheWorkerIsReplaced)
{
    auto engine = fakeEngine(1);
    // The limit is far below the 30 seconds of the first job and also holds for the second, which
    // sleeps for zero seconds and so can pass under it.
    engine->setTimeLimit(std::chrono::milliseconds(400));
    QCoro::waitFor(engine->waitReady());
    const Outcome hung = runJob(*engine, bareTool(QStringLiteral("sleep")), {}, seconds(30));
    ASSERT_TRUE(hung.error);
    EXPECT_EQ(hung.code(), QStringLiteral("timeout"));
    EXPECT_EQ(hung.error->text(),
              QStringLiteral("This took too long. Try a smaller file, or fewer files at once."));
    EXPECT_TRUE(runJob(*engine, bareTool(QStringLiteral("sleep")), {}, seconds(0)).ok());
}

TEST(EnginePool, WorkerFailuresBecomeCodesAndTexts)
{
    auto engine = fakeEngine();
    QCoro::waitFor(engine->waitReady());
    // The tool has no options, so the text doesn't send the person to them.
    const QString password =
        QStringLiteral("This file is password-protected. Remove the password first.");
    // One message for the "fail" tool to fail with, and the code and the text that the engine must
    // make of it.
    struct Case {
        QString message;
        QString code;
        QString text;
    };
    // "Error: " and outer blanks are removed first, and what is left serves as the code if it
    // looks like one word of fitting length. "bad thing 2" has spaces, "a" is too short and 31
    // letters are too many, so these become "generic", with the message still quoted in the text.
    // An empty message leaves nothing to quote and gets the plain text.
    const Case cases[] = {
        {QStringLiteral("Error: encrypted"), QStringLiteral("encrypted"), password},
        {QStringLiteral(" \tpasswordRequired\t "), QStringLiteral("passwordRequired"), password},
        // "Error: " goes wherever it stands, also at the end of a longer word.
        {QStringLiteral("TypeError: oops"), QStringLiteral("Typeoops"),
         QStringLiteral("It didn't work (Typeoops). Try again, or contact support.")},
        {QStringLiteral("bad thing 2"), QStringLiteral("generic"),
         QStringLiteral("It didn't work (bad thing 2). Try again, or contact support.")},
        {QStringLiteral("a"), QStringLiteral("generic"),
         QStringLiteral("It didn't work (a). Try again, or contact support.")},
        {QString(31, u'x'), QStringLiteral("generic"),
         QStringLiteral("It didn't work (%1). Try again, or contact support.")
             .arg(QString(31, u'x'))},
        {QString(), QStringLiteral("generic"), QStringLiteral("Something went wrong. Try again.")},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runJob(*engine, bareTool(QStringLiteral("fail")), {},
                                       {{QStringLiteral("message"), c.message}});
        ASSERT_TRUE(outcome.error) << c.message.toStdString();
        // The kind tells who reported the failure: "tool" for a message from the worker, as here,
        // and "failed" where the engine itself gives up, as with a reply of the wrong shape.
        EXPECT_EQ(outcome.error->kind(), APIError::Kind::tool);
        EXPECT_EQ(outcome.code(), c.code) << c.message.toStdString();
        EXPECT_EQ(outcome.error->text(), c.text) << c.message.toStdString();
    }
    // These messages end the run as cancelled instead of as an error. The second shows that
    // "Error: " is removed before the comparison.
    for (const QString& message : {QStringLiteral("cancelled"), QStringLiteral("Error: cancelled"),
                                   QStringLiteral("navigation ended")}) {
        EXPECT_TRUE(runJob(*engine, bareTool(QStringLiteral("fail")), {},
                           {{QStringLiteral("message"), message}})
                        .cancelled)
            << message.toStdString();
    }
}

TEST(EnginePool, ErrorReportsCarryNoFileNamesOrPaths)
{
    auto engine = fakeEngine();
    std::vector<EngineReport> reports;
    engine->setReporter([&](const EngineReport& report) { reports.push_back(report); });
    QCoro::waitFor(engine->waitReady());
    const QString input = QStringLiteral("/home/someone/Tax return 2024.pdf");
    // The message holds two paths: the input, which has spaces in its name, and an output path
    // that was not among the inputs. Both have to go, so removing the known input alone is not
    // enough.
    const Outcome outcome = runJob(
        *engine, bareTool(QStringLiteral("fail")), {input},
        {{QStringLiteral("message"),
          QStringLiteral("can't read /home/someone/Tax return 2024.pdf near /tmp/am-out-1/0")}});
    ASSERT_TRUE(outcome.error);
    ASSERT_EQ(reports.size(), 1u);
    const EngineReport& report = reports.front();
    EXPECT_EQ(report.slug, QStringLiteral("fail"));
    EXPECT_EQ(report.step, QStringLiteral("engine"));
    EXPECT_EQ(report.version, QStringLiteral("fake-1"));
    // Looking for the slash and for the file name separately also catches a path that was cut at
    // its last slash or at its first space.
    for (const QString& text : {report.message, report.code, outcome.error->text()}) {
        EXPECT_FALSE(text.contains(u'/')) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Tax return"))) << text.toStdString();
    }
    // The words around the paths have to survive, or the report would say nothing about the cause.
    EXPECT_TRUE(report.message.startsWith(QStringLiteral("can't read")))
        << report.message.toStdString();
}

TEST(EnginePool, TheInstalledEngineSendsItsFailuresToTheServiceWithItsVersion)
{
    test::CloudEmulator& emulator = test::CloudEmulator::shared();
    // The emulator is shared, and the search below accepts any request to the errors path, so one
    // left by another test could be taken for this report.
    emulator.reset();
    CloudEnvironment environment;
    const QUrl base = emulator.baseURL();
    environment.baseURL = [base] { return base; };
    // Set before the engine is installed, because installing adds the engine's version to the
    // current environment and a fresh one set afterwards would replace it.
    setCloudEnvironment(environment);
    auto engine = fakeEngine();
    installToolEngine(*engine);
    QCoro::waitFor(engine->waitReady());
    EXPECT_EQ(cloudEnvironment().engineVersion(), QStringLiteral("fake-1"));

    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("Scan.PDF"));
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(input);
    const Outcome outcome = runJob(*engine, bareTool(QStringLiteral("fail")), {input},
                                   {{QStringLiteral("message"), QStringLiteral("encrypted")}});
    ASSERT_TRUE(outcome.error);
    // A new json value is null, which stands for "not arrived yet" in the polling below. The
    // report is sent in the background, so it can come after the outcome.
    nlohmann::json report;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The body is itself JSON kept as a text, so it is parsed a second time. If several
            // requests match, the last one is used.
            for (const nlohmann::json& request : emulator.requests())
                if (request["path"] == "/api/errors")
                    report = nlohmann::json::parse(request["body"].get<std::string>());
            return !report.is_null();
        },
        20000));
    EXPECT_EQ(report["slug"], "fail");
    EXPECT_EQ(report["code"], "encrypted");
    EXPECT_EQ(report["path"], "mac:engine");
    EXPECT_EQ(report["meta"]["engine"], "fake-1");
    // The comparison is exact, so it also shows that no file name is sent: an input has just its
    // extension, lowered from "PDF" to "pdf", and its size in bytes.
    EXPECT_EQ(report["meta"]["files"], nlohmann::json::parse(R"([{"ext":"pdf","size":)" +
                                                             std::to_string(QFileInfo(input).size()) +
                                                             "}]"));
    // The environment outlives the engine and can still be asked for a version afterwards. It must
    // then answer with an empty text and not reach into the destroyed engine.
    engine.reset();
    EXPECT_EQ(cloudEnvironment().engineVersion(), QString());
    // The environment is global, so the default is put back for the tests that run after this one.
    setCloudEnvironment(CloudEnvironment());
}

TEST(EnginePool, OutputNamesAreMadeSafeAndDistinct)
{
    auto engine = fakeEngine();
    QCoro::waitFor(engine->waitReady());
    const QString longName = QString(300, u'n') + QStringLiteral(".pdf");
    // A slash or a control character becomes a dash, and leading dots are dropped. A name with
    // nothing left, such as null, ".." or the empty text, becomes "result-" and its position
    // counted from 1: index 1 gives "result-2" and index 8 gives "result-9".
    const QJsonArray names{QStringLiteral("a/b.pdf"),
                           QJsonValue(),
                           QStringLiteral(".."),
                           QStringLiteral(".hidden"),
                           QStringLiteral("x\u0001y\ny"),
                           longName,
                           QStringLiteral("same.pdf"),
                           QStringLiteral("same.pdf"),
                           QStringLiteral("")};
    const Outcome outcome =
        runJob(*engine, bareTool(QStringLiteral("names")), {},
               {{QStringLiteral("names"),
                 QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact))}});
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome.outputs.size(), 9);
    QStringList fileNames;
    for (const QString& output : outcome.outputs) {
        EXPECT_TRUE(QFileInfo::exists(output)) << output.toStdString();
        fileNames.append(QFileInfo(output).fileName());
    }
    EXPECT_EQ(fileNames[0], QStringLiteral("a-b.pdf"));
    EXPECT_EQ(fileNames[1], QStringLiteral("result-2"));
    EXPECT_EQ(fileNames[2], QStringLiteral("result-3"));
    EXPECT_EQ(fileNames[3], QStringLiteral("hidden"));
    EXPECT_EQ(fileNames[4], QStringLiteral("x-y-y"));
    // Measured in UTF-8 bytes and not in characters, since common file systems limit a name to 255
    // bytes. The cut must come out of the 300 letters, because the extension has to stay.
    EXPECT_LE(fileNames[5].toUtf8().size(), 255);
    EXPECT_TRUE(fileNames[5].endsWith(QStringLiteral(".pdf")));
    EXPECT_EQ(fileNames[6], QStringLiteral("same.pdf"));
    EXPECT_EQ(fileNames[7], QStringLiteral("same 2.pdf"));
    EXPECT_EQ(fileNames[8], QStringLiteral("result-9"));
    // Each output keeps its own bytes.
    for (int i = 0; i < outcome.outputs.size(); ++i) {
        // Output number i holds i as text, so "same.pdf" must read 6 and "same 2.pdf" must read 7.
        // A file that had overwritten its namesake would show here.
        QFile file(outcome.outputs[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray::number(i));
    }
    // The files of a successful run stay on disk for the caller, so the test removes their folder
    // itself.
    QDir(QFileInfo(outcome.outputs[0]).path()).removeRecursively();
}

TEST(EnginePool, AReplyThatIsNotAListOfObjectsFailsAndLeavesNoFolder)
{
    auto engine = fakeEngine();
    QCoro::waitFor(engine->waitReady());
    // All three are valid JSON, so it is the shape that is refused: an object instead of a list, a
    // list of numbers, and null.
    for (const QString& reply :
         {QStringLiteral("{\"name\": \"x\"}"), QStringLiteral("[1, 2]"), QStringLiteral("null")}) {
        const QString id = newJobId();
        const Outcome outcome = runJob(*engine, bareTool(QStringLiteral("raw")), {},
                                       {{QStringLiteral("reply"), reply}}, id);
        ASSERT_TRUE(outcome.error) << reply.toStdString();
        EXPECT_EQ(outcome.error->kind(), APIError::Kind::failed);
        EXPECT_EQ(outcome.error->text(), QStringLiteral("Something went wrong. Try again."));
        EXPECT_FALSE(QFileInfo::exists(QDir::temp().filePath(QStringLiteral("am-out-") + id)));
    }
}

TEST(EnginePool, ProgressCountsAtLeastOneFileAndIdsMustNameAFolder)
{
    auto engine = fakeEngine();
    QCoro::waitFor(engine->waitReady());
    std::vector<double> seen;
    const Outcome outcome = runJob(*engine, bareTool(QStringLiteral("echo")), {}, {}, newJobId(),
                                   [&](double fraction) { seen.push_back(fraction); });
    ASSERT_TRUE(outcome.ok());
    // The run has no input files, yet a fraction of 0.5 comes out, so the total is counted as one;
    // dividing by zero files would give no usable fraction. The exact comparison works because 0.5
    // has an exact binary form.
    EXPECT_EQ(seen, std::vector<double>{0.5});

    // The id becomes part of the output folder's path, and this one would lead out of the
    // temporary folder. The run is refused with an error; the id is not quietly changed into a
    // usable one.
    const Outcome escaping =
        runJob(*engine, bareTool(QStringLiteral("echo")), {}, {}, QStringLiteral("../../home"));
    ASSERT_TRUE(escaping.error);
    EXPECT_EQ(escaping.error->kind(), APIError::Kind::failed);
}
