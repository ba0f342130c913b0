// The text comparison of two documents of 3,000 lines each (60 pages of 50 lines; one line in
// ten differs): reading both documents' lines and comparing them, as the sheet does when the
// other version is picked. Counters: "ms" (goal under 1000) and "peak_MiB", the most memory the
// comparison held above what the process held before it (goal under 40).

#include "BenchSupport.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "utilities/TextComparison.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <malloc.h>

using namespace parvel;

namespace {

constexpr int kPages = 60;
constexpr int kLinesPerPage = 50;

QString writeVersion(const QString& name, bool changed)
{
    fixtures::PdfBuilder builder;
    for (int p = 0; p < kPages; ++p) {
        fixtures::PageSpec page;
        for (int l = 0; l < kLinesPerPage; ++l) {
            const int n = p * kLinesPerPage + l + 1;
            std::string text = "Clause " + std::to_string(n) +
                               ": the supplier delivers the goods within thirty days of the order.";
            if (changed && n % 10 == 0)
                text = "Clause " + std::to_string(n) + ": the buyer may return the goods unopened.";
            page.texts.push_back({.x = 40, .y = 770.0 - l * 15, .text = text, .size = 9});
        }
        builder.addPage(page);
    }
    const QString path = fixtures::PdfBuilder::tempPath(name);
    builder.writeTo(path);
    return path;
}

// The resident set now and its high-water mark, in KiB.
std::pair<double, double> residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double rss = 0, hwm = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').first().toDouble();
            else if (line.startsWith("VmHWM:"))
                hwm = line.mid(6).trimmed().split(' ').first().toDouble();
        }
    }
    return {rss, hwm};
}

// Starts a new high-water mark from the resident set of this moment. Memory the allocator kept
// from earlier work goes back to the system first, or the comparison would reuse it unseen.
void resetPeak()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void BM_CompareText(benchmark::State& state)
{
    const QString mine = writeVersion(QStringLiteral("bench-compare-mine.pdf"), false);
    const QString theirs = writeVersion(QStringLiteral("bench-compare-theirs.pdf"), true);
    const pdf::Document document = pdf::Document::open(mine);
    std::vector<double> ms, peaks;
    for (auto _ : state) {
        resetPeak();
        const double before = residentKiB().first;
        QElapsedTimer clock;
        clock.start();
        const pdf::Document other = pdf::Document::open(theirs);
        const QList<DiffLine> diff = compareLines(comparedLines(document), comparedLines(other));
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        peaks.push_back((residentKiB().second - before) / 1024);
        state.SetIterationTime(ms.back() / 1000);
        if (diff.size() != 3000 + 300) {
            state.SkipWithError("unexpected comparison");
            return;
        }
    }
    state.counters["ms"] = bench::median(ms);
    state.counters["goal_ms"] = 1000;
    state.counters["peak_MiB"] = bench::median(peaks);
    state.counters["goal_peak_MiB"] = 40;
}
BENCHMARK(BM_CompareText)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks<QApplication>(argc, argv);
}
