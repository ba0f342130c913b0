// Page grid: the grid of the real manual joined into 1,008 pages (RealisticFiles.h) shown at
// once, then scrolled from top to bottom by wheel events as a mouse sends them, a frame apart,
// while its thumbnails render: the window thread's longest step (StallWatch.h; goal one frame, 16 ms), and the thumbnail memory against
// its fixed budget.
//
// "first_paint_ms" is the time from making the view to its first painted grid;
// "thumb_cache_mb_max" is the largest thumbnail memory seen, against "thumb_budget_mb".

#include "BenchSupport.h"
#include "RealisticFiles.h"
#include "StallWatch.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "sidebar/PagesView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace parvel;

namespace {


// Runs the event loop for `ms`, as the window's thread does between a person's inputs.
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

void BM_PageGridScroll(benchmark::State& state)
{
    const QString manual = bench::realTextDocument();
    if (manual.isEmpty()) {
        state.SkipWithError("no real text document (the manual isn't installed)");
        return;
    }
    const auto file = PDFFile::readFile(manual);
    double firstPaintMs = 0, cacheMb = 0, budgetMb = 0;
    bench::StallRecord record;
    auto* app = bench::StallWatchApplication::instance();
    for (auto _ : state) {
        DocState doc(file);
        QElapsedTimer timer;
        timer.start();
        PagesView view(doc, QStringLiteral("manual"));
        view.resize(1200, 800);
        view.show();
        view.grid()->viewport()->repaint();
        firstPaintMs = timer.nsecsElapsed() / 1e6;
        spin(100);

        QScrollBar* bar = view.grid()->verticalScrollBar();
        QWidget* viewport = view.grid()->viewport();
        const QPointF at(600, 400);
        qint64 largest = 0;
        timer.restart();
        app->start();
        // Two notches of a wheel every frame: a brisk scroll through the whole document.
        while (bar->value() < bar->maximum()) {
            auto* wheel = new QWheelEvent(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -240),
                                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::postEvent(viewport, wheel);
            spin(16);
            largest = std::max(largest, view.thumbs().bytes());
        }
        spin(200); // the last renders come in
        record = app->stop();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        cacheMb = largest / 1048576.0;
        budgetMb = view.thumbs().budget() / 1048576.0;
    }
    record.report(state);
    state.counters["first_paint_ms"] = firstPaintMs;
    state.counters["thumb_cache_mb_max"] = cacheMb;
    state.counters["thumb_budget_mb"] = budgetMb;
}
BENCHMARK(BM_PageGridScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<bench::StallWatchApplication>(argc, argv);
}
