// The "looks scanned" export of a 20-page US Letter document at 2 pixels a point with the
// default speckle, as a fresh process: pages per second (goal at least 2) and the process's peak
// memory (goal under 300 MB). Counters: "pages_per_s", "peak_MiB", with their goals.

#include "BenchSupport.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "utilities/ScanLook.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>

using namespace parvel;

namespace {

// Both the length of the document built below and the numerator of pages_per_s, so the rate stays
// right if it changes.
constexpr int kPages = 20;

const QString& documentPath()
{
    // Built on the first call and kept for the process's life, so the returned reference stays
    // valid.
    static const QString path = [] {
        fixtures::PdfBuilder builder;
        for (int p = 0; p < kPages; ++p) {
            fixtures::PageSpec page;
            // The 40 lines start at y = 740 and step down by 16, the last at 740 - 39 * 16 = 116.
            for (int line = 0; line < 40; ++line)
                page.texts.push_back({.x = 72, .y = 740.0 - line * 16,
                                      .text = "Page " + std::to_string(p + 1) + ", line " +
                                              std::to_string(line + 1) +
                                              ": the quarterly figures rose in every region."});
            page.rects.push_back({.box = {72, 60, 300, 100}, .r = 0.2, .g = 0.4, .b = 0.8});
            builder.addPage(page);
        }
        const QString out = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-scanlook.pdf"));
        builder.writeTo(out);
        return out;
    }();
    return path;
}

const bench::ChildWorkRegistration scan("scan", [](const std::vector<std::string>& args) {
    const pdf::Document document = pdf::Document::open(QString::fromStdString(args.at(0)));
    ScanSettings settings; // 2 pixels a point, noise 0.1
    std::optional<QByteArray> bytes;
    bool done = false;
    // The coroutine takes everything as parameters and captures nothing: the lambda object dies at
    // the end of this statement, while parameters live on in the coroutine's frame. `bytes` and
    // `done` are references to locals, which stay valid because the loop below doesn't leave
    // before `done` is set.
    [](pdf::Document document, ScanSettings settings, std::optional<QByteArray>& bytes,
       bool& done) -> QCoro::Task<> {
        bytes = co_await makeScannedPDF(document, settings, {});
        done = true;
    }(document, settings, bytes, done);
    // Waits on `done` and not on `bytes`, which may still be empty after an export that gave
    // nothing. If the export finished without suspending, the loop is skipped.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return bytes && !bytes->isEmpty() ? 0 : 1;
});

void BM_ScannedCopy(benchmark::State& state)
{
    // The document is written here, before the loop, so making it counts in neither the time nor
    // the peak.
    const std::vector<std::string> command = bench::childCommand("scan", {documentPath().toStdString()});
    std::vector<double> seconds, peaks;
    for (auto _ : state) {
        const bench::ChildRun run = bench::runChild(command);
        if (!run.ok) {
            state.SkipWithError("the scanned copy failed");
            return;
        }
        seconds.push_back(run.seconds);
        peaks.push_back(run.peakKiB / 1024);
        state.SetIterationTime(run.seconds);
    }
    // A median of 5 s would give 20 / 5 = 4 pages per second. The goals are only reported beside
    // the results: missing one doesn't fail the run.
    state.counters["pages_per_s"] = kPages / bench::median(seconds);
    state.counters["goal_pages_per_s"] = 2;
    state.counters["peak_MiB"] = bench::median(peaks);
    state.counters["goal_peak_MiB"] = 300;
}
BENCHMARK(BM_ScannedCopy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks<QApplication>(argc, argv);
}
