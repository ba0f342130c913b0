// Page view: time to the first page of the real manual painted (a fresh process against a fresh
// `mutool draw`), and to render each newly visible page while scrolling a 500-page document at
// 100 % against `mutool draw` of the same pages in the same run; the longest GUI-thread stall while scrolling; the tile cache against its
// budget.
//
// "ratio" and "goal": the first page against mutool drawing it (goal 1.2); while scrolling, the
// longest GUI-thread stall over one frame of 16 ms (goal 1; the time per page against mutool is
// "ratio_vs_mutool"); over the whole document, the largest tile cache over its budget (goal 1).
//
// A page scrolled into view is shown at the next frame the window system asks for, so the time
// per page includes waiting for that frame, which `mutool draw` never does.

#include "BenchSupport.h"
#include "ChildRuns.h"
#include "RealisticFiles.h"
#include "canvas/PageView.h"
#include "canvas/TileMemory.h"
#include "fixtures/PdfBuilder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace parvel;

namespace {

constexpr int PageCount = 500;
constexpr int ScrolledPages = 120;

// A text-heavy page: forty lines of running text, a heading and a few filled shapes.
fixtures::PageSpec textPage(int n)
{
    fixtures::PageSpec page;
    page.texts.push_back(
        {72, 740, "Chapter " + std::to_string(n + 1), 20, fixtures::Font::HelveticaBold});
    for (int line = 0; line < 40; ++line)
        page.texts.push_back({72, 710.0 - line * 15,
                              "Line " + std::to_string(line + 1) +
                                  ": the quick brown fox jumps over the lazy dog, again and again.",
                              11,
                              line % 3 ? fixtures::Font::TimesRoman : fixtures::Font::Helvetica});
    page.rects = {{{400, 60, 540, 120}, 0.9, 0.9, 1.0}, {{72, 40, 540, 42}, 0.2, 0.2, 0.2}};
    return page;
}

const QString& documentPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        fixtures::PdfBuilder builder;
        for (int i = 0; i < PageCount; ++i)
            builder.addPage(textPage(i));
        const QString p = dir.filePath(QStringLiteral("pages.pdf"));
        builder.writeTo(p);
        return p;
    }();
    return path;
}

// Seconds `mutool draw` takes to render `pages` (a page range) of `document` at 72 dpi, output
// discarded.
double mutoolSeconds(const QString& document, const QString& pages)
{
    QElapsedTimer timer;
    timer.start();
    QProcess mutool;
    mutool.start(QStringLiteral("mutool"),
                 {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                  QStringLiteral("72"), document, pages});
    mutool.waitForFinished(600000);
    return timer.elapsed() / 1000.0;
}

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Times every paint, which is where the view does its GUI-thread work (drawing tiles, queueing
// renders, recording the display lists of pages coming into view). The wall-clock time is the
// stall a person sees; the thread's CPU time leaves out waiting for a busy machine.
class TimedPageView : public PageView {
public:
    qint64 longestPaintNs = 0;
    qint64 longestPaintCpuNs = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QElapsedTimer t;
        t.start();
        const qint64 cpu = threadCpuNs();
        PageView::paintEvent(event);
        longestPaintCpuNs = std::max(longestPaintCpuNs, threadCpuNs() - cpu);
        longestPaintNs = std::max(longestPaintNs, t.nsecsElapsed());
    }
};

void spinUntilRendered(PageView& view)
{
    while (!view.isFullyRendered())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A document opened in a program started for it: from spawning a process that opens the real
// manual (RealisticFiles.h) to its first page painted sharp in a page view and the process gone,
// against `mutool draw` of that page, each a fresh process, in alternating pairs; the median of
// the pairs' ratios.
int paintFirstPage(const std::vector<std::string>& args)
{
    const pdf::Document document = pdf::Document::open(QString::fromStdString(args.at(0)));
    PageView view;
    view.resize(1000, 900);
    view.setDocument(document);
    view.setScaleFactor(1.0);
    view.show();
    spinUntilRendered(view);
    // Gone at once, as a reader closed on its first page would be: the rest of the page tree,
    // read on a worker, is not waited for.
    std::fflush(nullptr);
    std::_Exit(view.isFullyRendered() ? 0 : 1);
}
const bench::ChildWorkRegistration firstPageChild("first-page", paintFirstPage);

void BM_FirstPagePainted(benchmark::State& state)
{
    const QString manual = bench::realTextDocument();
    if (manual.isEmpty()) {
        state.SkipWithError("no real text document to open (the manual isn't installed)");
        return;
    }
    const std::string file = manual.toStdString();
    if (!bench::compareProcesses(state, "ours_ms", bench::childCommand("first-page", {file}),
                                 "mutool_ms", {"mutool", "draw", "-q", "-r", "72", file, "1"}))
        return;
    state.counters["goal"] = 1.2;
}
BENCHMARK(BM_FirstPagePainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ScrollNewPages(benchmark::State& state)
{
    documentPath();
    double perPage = 0, stallMs = 0, cacheMb = 0, scrollStepMs = 0, paintCpuMs = 0;
    for (auto _ : state) {
        TimedPageView view;
        view.resize(1000, 900);
        view.setDocument(pdf::Document::open(documentPath()));
        view.setScaleFactor(1.0);
        view.show();
        spinUntilRendered(view);
        view.longestPaintNs = 0;
        view.longestPaintCpuNs = 0;
        qint64 longestScroll = 0, largestCache = 0;
        QElapsedTimer timer;
        timer.start();
        for (int page = 1; page <= ScrolledPages; ++page) {
            QElapsedTimer step;
            step.start();
            view.goToPage(page);
            longestScroll = std::max(longestScroll, step.nsecsElapsed());
            spinUntilRendered(view);
            largestCache = std::max(largestCache, view.tileCache().bytes());
        }
        const double s = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        perPage = s / ScrolledPages;
        stallMs = std::max(view.longestPaintNs, longestScroll) / 1e6;
        scrollStepMs = longestScroll / 1e6;
        cacheMb = largestCache / 1048576.0;
        paintCpuMs = view.longestPaintCpuNs / 1e6;
    }
    const double mutool =
        mutoolSeconds(documentPath(), QStringLiteral("2-%1").arg(ScrolledPages + 1)) / ScrolledPages;
    state.counters["ours_ms_per_page"] = perPage * 1000;
    state.counters["mutool_ms_per_page"] = mutool * 1000;
    state.counters["ratio_vs_mutool"] = perPage / mutool;
    state.counters["longest_gui_stall_ms"] = stallMs;
    state.counters["ratio"] = stallMs / 16.0;
    state.counters["goal"] = 1;
    state.counters["longest_scroll_call_ms"] = scrollStepMs;
    state.counters["longest_paint_cpu_ms"] = paintCpuMs;
    state.counters["tile_cache_mb_max"] = cacheMb;
    state.counters["tile_cache_budget_mb"] = TileMemory::MaxBudget / 1048576.0;
}
BENCHMARK(BM_ScrollNewPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole document, to show that the cache stays within its budget however long it is.
void BM_ScrollWholeDocumentCache(benchmark::State& state)
{
    documentPath();
    double cacheMb = 0;
    for (auto _ : state) {
        PageView view;
        view.resize(1000, 900);
        view.setDocument(pdf::Document::open(documentPath()));
        view.setScaleFactor(1.0);
        view.show();
        qint64 largest = 0;
        for (int page = 0; page < PageCount; page += 1) {
            view.goToPage(page);
            spinUntilRendered(view);
            largest = std::max(largest, view.tileCache().bytes());
        }
        cacheMb = largest / 1048576.0;
    }
    state.counters["tile_cache_mb_max"] = cacheMb;
    state.counters["tile_cache_budget_mb"] = TileMemory::MaxBudget / 1048576.0;
    state.counters["ratio"] = cacheMb / (TileMemory::MaxBudget / 1048576.0);
    state.counters["goal"] = 1;
}
BENCHMARK(BM_ScrollWholeDocumentCache)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QApplication>(argc, argv);
}
