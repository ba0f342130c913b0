// From spawning the program with a PDF to its first page painted sharp (and the program gone
// again), against spawning `mutool draw` to render that page without writing it anywhere, in
// the same run. The files look like real ones (RealisticFiles.h): a real pdfTeX manual joined
// from 28 separate copies into 1,008 pages with object streams, and a 50-page scan of about
// 100 MB; each with
// Qt's offscreen platform and on an X display. The "ratio" counter is the median of the pairs'
// ratios, our time over theirs; the goal is 3.
//
// BM_StartupBareQtWindow* start a bare Qt window (bare_window.cpp: one line of text, nothing
// read) the same way, against the same mutool run: what any Qt Widgets program takes to show a
// window on this machine, before it does anything of its own.

#include "BenchSupport.h"
#include "ChildRuns.h"
#include "RealisticFiles.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The program's folders, as a returning user has them: a first run would open the tour's
// sample beside the document, which a person sees once and not at every start.
const QTemporaryDir& home()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/parvel-bench-startup-XXXXXX"));
    static const bool written = [] {
        const QString folder = dir.path() + QStringLiteral("/config/Parvel");
        QDir().mkpath(folder);
        QFile settings(folder + QStringLiteral("/Parvel.json"));
        return settings.open(QIODevice::WriteOnly) && settings.write(R"({"tourOffered": true})") > 0;
    }();
    if (!written)
        std::fprintf(stderr, "Couldn't write the returning user's settings: runs may be first runs.\n");
    return dir;
}

// A process the program under test needs (a bus, a display) for the benchmark's whole run,
// ended when the benchmark ends.
QProcess* serverForTheRun()
{
    static std::vector<QProcess*> servers;
    if (servers.empty()) {
        std::atexit([] {
            for (QProcess* server : servers) {
                server->terminate();
                server->waitForFinished(5000);
            }
        });
    }
    servers.push_back(new QProcess);
    return servers.back();
}

// A person's desktop has a session bus, and what the program asks of it at start (its colour
// scheme, its secret store) is part of the wait: the program gets a private one when the machine
// can run one, as it would otherwise start without any. The bus ends with the benchmark.
QString sessionBus()
{
    static bool started = false;
    static QString address;
    if (std::exchange(started, true))
        return address;
    QProcess* daemon = serverForTheRun();
    daemon->start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (daemon->waitForStarted(5000) && daemon->waitForReadyRead(5000))
        address = QString::fromLocal8Bit(daemon->readLine().trimmed());
    if (address.isEmpty())
        std::fprintf(stderr, "No session bus for the program (dbus-daemon didn't start): it starts without one.\n");
    return address;
}

// A person sees the window on a display: the program connects to the X server, maps its window
// and draws into it, which the offscreen platform skips. A private virtual X server (Xvfb) on the
// first free display number stands in for one; it ends with the benchmark. Empty when the
// machine can't run one.
QString xDisplay()
{
    static bool started = false;
    static QString display;
    if (std::exchange(started, true))
        return display;
    QProcess* server = serverForTheRun();
    for (int n = 90; n < 190 && display.isEmpty(); ++n) {
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(n);
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFile::exists(lock) || QFile::exists(socket))
            continue;
        server->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server->waitForStarted(5000))
            break;
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(socket) && server->state() == QProcess::Running && waited.elapsed() < 10000)
            server->waitForFinished(20);
        if (QFile::exists(socket) && server->state() == QProcess::Running)
            display = QStringLiteral(":%1").arg(n);
        else
            server->kill();
    }
    if (display.isEmpty())
        std::fprintf(stderr, "No X server for the program (Xvfb didn't start).\n");
    return display;
}

// The program's environment: a returning user's folders, the run's session bus, and `display`
// when one is named, else Qt's offscreen platform; PARVEL_STARTUP_TRACE set to `trace`.
QProcessEnvironment programEnvironment(const QString& display, const QString& trace)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString root = home().path();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root);
    env.insert(QStringLiteral("PARVEL_STARTUP_TRACE"), trace);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (const QString bus = sessionBus(); !bus.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    return env;
}

// Spawns `program` on `document` and stops the clock when it reports its first page painted (its stderr
// line), as a person waits for the page and not for what the program does after it; then lets
// it quit. On `display` when one is named, else with Qt's offscreen platform.
double programStartup(const QString& program, const QString& document, const QString& display)
{
    QProcess app;
    app.setProcessEnvironment(programEnvironment(display, QStringLiteral("exit")));
    app.setReadChannel(QProcess::StandardError);
    QElapsedTimer t;
    t.start();
    app.start(program, {document});
    QByteArray err;
    qint64 painted = -1;
    while (painted < 0 && app.waitForReadyRead(60000)) {
        err += app.readAllStandardError();
        if (err.contains("first page painted"))
            painted = t.nsecsElapsed();
    }
    app.waitForFinished(60000);
    return double(painted >= 0 ? painted : t.nsecsElapsed());
}

double mutoolDraw(const QString& document)
{
    QProcess mutool;
    QElapsedTimer t;
    t.start();
    // No -o: mutool renders the page and throws the pixels away, as painting it on screen does
    // not encode it either.
    mutool.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                            QStringLiteral("72"), document, QStringLiteral("1")});
    mutool.waitForFinished(60000);
    return double(t.nsecsElapsed());
}

void startupAgainstMutool(benchmark::State& state, const QString& document, bool onDisplay,
                          const QString& program = QStringLiteral(PARVEL_EXECUTABLE))
{
    const QString display = onDisplay ? xDisplay() : QString();
    if (onDisplay && display.isEmpty()) {
        state.SkipWithError("no X server (Xvfb) to show the window on");
        return;
    }
    // Pairs taken in turns, one side first and then the other, so that both meet the same load;
    // medians, which a busy machine disturbs less than means.
    parvel::bench::Side ours, theirs;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (oursFirst) {
            a = programStartup(program, document, display);
            b = mutoolDraw(document);
        } else {
            b = mutoolDraw(document);
            a = programStartup(program, document, display);
        }
        oursFirst = !oursFirst;
        ours.seconds.push_back(a / 1e9);
        theirs.seconds.push_back(b / 1e9);
    }
    state.counters["parvel_ms"] = ours.ms();
    state.counters["mutool_ms"] = theirs.ms();
    state.counters["ratio"] = parvel::bench::pairedRatio(ours, theirs);
    state.counters["goal"] = 3;
}

// What the window thread does once a large scan's first page is on screen: the program opens
// the file on the display, reports the longest step its window thread took in the 3 s after the
// first paint (a step over 16 ms is a frame a person sees stall), and is then told to end
// (SIGTERM), as the desktop ends it; the time it takes to go is measured too. Fresh processes,
// medians of the runs.
void BM_ScanWindowAfterFirstPaint(benchmark::State& state)
{
    const QString display = xDisplay();
    // About 45 MB: under the size up to which the window sends the whole file for text repair.
    const QString document = parvel::bench::scannedDocument(25);
    if (display.isEmpty() || document.isEmpty()) {
        state.SkipWithError("no X server (Xvfb) or no scan");
        return;
    }
    std::vector<double> longest, stepCpu, ending;
    for (auto _ : state) {
        QProcess app;
        app.setProcessEnvironment(programEnvironment(display, QStringLiteral("watch")));
        app.setReadChannel(QProcess::StandardError);
        QElapsedTimer t;
        t.start();
        app.start(QStringLiteral(PARVEL_EXECUTABLE), {document});
        QByteArray err;
        const QByteArray mark = "longest window step ";
        const auto reported = [&] {
            const qsizetype at = err.indexOf(mark);
            return at >= 0 && err.indexOf('\n', at) > at;
        };
        while (!reported() && app.waitForReadyRead(60000))
            err += app.readAllStandardError();
        const qsizetype at = err.indexOf(mark);
        if (at < 0) {
            app.kill();
            app.waitForFinished(5000);
            state.SkipWithError("the program didn't report its window steps");
            return;
        }
        // "longest window step W ms (C ms of processor): what it was"
        const QByteArray line = err.mid(at + mark.size()).split('\n').front();
        std::fprintf(stderr, "  longest window step %s\n", line.constData());
        const QList<QByteArray> words = line.split(' ');
        const double stepMs = words.value(0).toDouble();
        stepCpu.push_back(words.value(2).mid(1).toDouble());
        QElapsedTimer gone;
        gone.start();
        app.terminate();
        if (!app.waitForFinished(30000))
            app.kill();
        ending.push_back(double(gone.nsecsElapsed()) / 1e6);
        longest.push_back(stepMs);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["longest_step_ms"] = parvel::bench::median(longest);
    state.counters["longest_step_cpu_ms"] = parvel::bench::median(stepCpu);
    state.counters["longest_step_goal_ms"] = 16;
    state.counters["sigterm_to_exit_ms"] = parvel::bench::median(ending);
}
BENCHMARK(BM_ScanWindowAfterFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_StartupTextDocument(benchmark::State& state)
{
    startupAgainstMutool(state, parvel::bench::realTextDocument(), false);
}
BENCHMARK(BM_StartupTextDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StartupLargeScan(benchmark::State& state)
{
    startupAgainstMutool(state, parvel::bench::scannedDocument(50), false);
}
BENCHMARK(BM_StartupLargeScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StartupTextDocumentOnDisplay(benchmark::State& state)
{
    startupAgainstMutool(state, parvel::bench::realTextDocument(), true);
}
BENCHMARK(BM_StartupTextDocumentOnDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StartupLargeScanOnDisplay(benchmark::State& state)
{
    startupAgainstMutool(state, parvel::bench::scannedDocument(50), true);
}
BENCHMARK(BM_StartupLargeScanOnDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StartupBareQtWindow(benchmark::State& state)
{
    startupAgainstMutool(state, parvel::bench::realTextDocument(), false,
                         QStringLiteral(BARE_WINDOW_EXECUTABLE));
}
BENCHMARK(BM_StartupBareQtWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StartupBareQtWindowOnDisplay(benchmark::State& state)
{
    startupAgainstMutool(state, parvel::bench::realTextDocument(), true,
                         QStringLiteral(BARE_WINDOW_EXECUTABLE));
}
BENCHMARK(BM_StartupBareQtWindowOnDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
