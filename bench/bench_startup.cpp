// From starting the program with a 100-page PDF to its first page painted sharp, against
// `mutool draw` of that page, in the same run. The "ratio" counter of BM_StartupAgainstMutool is
// our time over theirs; the goal is 3.

#include "BenchSupport.h"
#include "fixtures/PdfBuilder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QTemporaryDir& home()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/parvel-bench-startup-XXXXXX"));
    return dir;
}

const QString& documentPath()
{
    static const QString path = [] {
        const QString file = home().path() + QStringLiteral("/startup-100-pages.pdf");
        parvel::fixtures::PdfBuilder().addNumberedPages(100).writeTo(file);
        return file;
    }();
    return path;
}

// Runs the program until it reports the first page painted and quits; its wall time.
double parvelStartup()
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString root = home().path();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root);
    env.insert(QStringLiteral("PARVEL_STARTUP_TRACE"), QStringLiteral("exit"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    app.start(QStringLiteral(PARVEL_EXECUTABLE), {documentPath()});
    app.waitForFinished(60000);
    return double(t.nsecsElapsed());
}

double mutoolDraw()
{
    QProcess mutool;
    QElapsedTimer t;
    t.start();
    mutool.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                            QStringLiteral("96"), QStringLiteral("-o"),
                                            home().path() + QStringLiteral("/page1.png"), documentPath(),
                                            QStringLiteral("1")});
    mutool.waitForFinished(60000);
    return double(t.nsecsElapsed());
}

void BM_StartupAgainstMutool(benchmark::State& state)
{
    documentPath();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += parvelStartup();
        theirs += mutoolDraw();
    }
    state.counters["parvel_ms"] = ours / 1e6 / double(state.iterations());
    state.counters["mutool_ms"] = theirs / 1e6 / double(state.iterations());
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_StartupAgainstMutool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
