// Page grid: a 1,000-page document's grid shown at once, the longest GUI-thread stall while
// scrolling it from top to bottom, and the thumbnail memory against its fixed budget.
//
// "ratio" and "goal": the longest stall over one frame of 16 ms (goal 1). "longest_gui_cpu_ms"
// is the most processor time the GUI thread used in one step (the stall without the time a busy
// machine gave to other programs), "stall_p95_ms" the 95th percentile of the steps and
// "frames_over_16ms" how many steps took longer than a frame. "first_paint_ms" is
// the time from making the view to its first painted grid; "thumb_cache_mb_max" is the largest
// thumbnail memory seen, against "thumb_budget_mb".

#include "BenchSupport.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "sidebar/PagesView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

using namespace parvel;

namespace {

constexpr int PageCount = 1000;

std::shared_ptr<PDFFile> thousandPages()
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(PageCount);
    return PDFFile::read(builder.build(), QStringLiteral("thousand.pdf"));
}

// The processor time this thread has used: what the window's own work costs, apart from the
// time a busy machine gives to other programs.
qint64 threadCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

void BM_PageGridScroll(benchmark::State& state)
{
    const auto file = thousandPages();
    double firstPaintMs = 0, stallMs = 0, cpuMs = 0, p95Ms = 0, over = 0, cacheMb = 0, budgetMb = 0;
    for (auto _ : state) {
        DocState doc(file);
        QElapsedTimer timer;
        timer.start();
        PagesView view(doc, QStringLiteral("thousand"));
        view.resize(1200, 800);
        view.show();
        view.grid()->viewport()->repaint();
        firstPaintMs = timer.nsecsElapsed() / 1e6;

        QScrollBar* bar = view.grid()->verticalScrollBar();
        qint64 longest = 0, largest = 0, longestCpu = 0;
        std::vector<qint64> steps;
        timer.restart();
        for (int value = 0; value <= bar->maximum(); value += 90) {
            QElapsedTimer step;
            step.start();
            const qint64 cpu = threadCpuNs();
            bar->setValue(value);
            view.grid()->viewport()->repaint();
            QCoreApplication::processEvents();
            steps.push_back(step.nsecsElapsed());
            longest = std::max(longest, steps.back());
            longestCpu = std::max(longestCpu, threadCpuNs() - cpu);
            largest = std::max(largest, view.thumbs().bytes());
            spin(4);
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        stallMs = longest / 1e6;
        cpuMs = longestCpu / 1e6;
        std::sort(steps.begin(), steps.end());
        p95Ms = steps.empty() ? 0 : steps[steps.size() * 95 / 100] / 1e6;
        over = double(
            std::count_if(steps.begin(), steps.end(), [](qint64 ns) { return ns > 16000000; }));
        cacheMb = largest / 1048576.0;
        budgetMb = view.thumbs().budget() / 1048576.0;
    }
    state.counters["first_paint_ms"] = firstPaintMs;
    state.counters["longest_gui_stall_ms"] = stallMs;
    state.counters["longest_gui_cpu_ms"] = cpuMs;
    state.counters["stall_p95_ms"] = p95Ms;
    state.counters["frames_over_16ms"] = over;
    state.counters["ratio"] = stallMs / 16.0;
    state.counters["goal"] = 1;
    state.counters["thumb_cache_mb_max"] = cacheMb;
    state.counters["thumb_budget_mb"] = budgetMb;
}
BENCHMARK(BM_PageGridScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QApplication>(argc, argv);
}
