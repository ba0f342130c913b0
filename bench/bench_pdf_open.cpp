// Opening a file and drawing its first page at 100 %, as a person waits for it: our side is
// pdf_render_child (pdf_open_child.cpp), a small program that opens the file as the application
// does (PDFFile) and draws page 1 into plain pixels;
// the peer is `mutool draw -q -r 72 FILE 1`, which renders the page and throws it away (no PNG
// is encoded on either side). Both run as fresh processes on the same file, in alternating
// pairs. The files look like real ones (RealisticFiles.h): a real pdfTeX manual joined from 28
// separate copies into 1,008 pages with object streams, and a 50-page scan of about 100 MB.
//
// Counters: `ratio` is the median of the pairs' time ratios (ours over mutool's), `goal` its
// limit; ours_ms / mutool_ms are the median times, ours_rss_MiB / mutool_rss_MiB the median
// peaks.

#include "BenchSupport.h"
#include "ChildRuns.h"
#include "RealisticFiles.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

namespace {

using namespace parvel::bench;

void openAndRender(benchmark::State& state, const QString& document)
{
    const std::string file = document.toStdString();
    Side ours, mutool;
    if (!runPairs(state, {PARVEL_PDF_RENDER_CHILD, "render", file},
                  {"mutool", "draw", "-q", "-r", "72", file, "1"}, ours, mutool))
        return;
    state.counters["ours_ms"] = ours.ms();
    state.counters["mutool_ms"] = mutool.ms();
    state.counters["ours_rss_MiB"] = ours.kib() / 1024;
    state.counters["mutool_rss_MiB"] = mutool.kib() / 1024;
    state.counters["ratio"] = pairedRatio(ours, mutool);
    state.counters["goal"] = 1.2;
}

void BM_OpenAndRenderTextDocument(benchmark::State& state)
{
    openAndRender(state, realTextDocument());
}
BENCHMARK(BM_OpenAndRenderTextDocument)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_OpenAndRenderLargeScan(benchmark::State& state)
{
    openAndRender(state, scannedDocument(50));
}
BENCHMARK(BM_OpenAndRenderLargeScan)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // The inputs are drawn with Qt's painter and image writer.
    return parvel::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
