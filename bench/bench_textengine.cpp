// The text engine's reading commands over a real 108-page text PDF (RealisticFiles.h: three
// copies of a pdfTeX manual joined): "open", then "lines" and "blocks" on every page, against
// `mutool draw -F stext` (MuPDF's own structured text of every page) on the same file. Both sides
// are fresh processes, run in alternating pairs. The "ratio" counter of
// BM_TextEngineAgainstMutoolStext is the median of the pairs' ratios, our time over theirs; the
// goal is 2.

#include "BenchSupport.h"
#include "RealisticFiles.h"
#include "textengine/PageTextEngine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include <string>

using namespace parvel;
using nlohmann::json;
namespace bench = parvel::bench;

namespace {

// "open", then "lines" and "blocks" on every page, as the engine serves them.
int engineReadsEveryPage(const std::vector<std::string>& args)
{
    QFile f(QString::fromStdString(args.at(0)));
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    PageTextEngine engine;
    benchmark::DoNotOptimize(
        engine.run(QStringLiteral("open"), json::array({f.readAll().toBase64().toStdString()})));
    const int pages = std::stoi(args.at(1));
    size_t bytes = 0;
    for (int p = 0; p < pages; ++p) {
        bytes += size_t(engine.run(QStringLiteral("lines"), json::array({p})).size());
        bytes += size_t(engine.run(QStringLiteral("blocks"), json::array({p})).size());
    }
    benchmark::DoNotOptimize(bytes);
    return 0;
}
const bench::ChildWorkRegistration engineChild("textengine", engineReadsEveryPage);

void BM_TextEngineAgainstMutoolStext(benchmark::State& state)
{
    // Three copies of the real manual: 108 pages.
    const std::string file = bench::realTextDocument(3).toStdString();
    if (file.empty()) {
        state.SkipWithError("no real text document");
        return;
    }
    if (!bench::compareProcesses(
            state, "engine_ms", bench::childCommand("textengine", {file, "108"}),
            "mutool_stext_ms", {"mutool", "draw", "-q", "-F", "stext", "-o", "/dev/null", file}))
        return;
    state.counters["goal"] = 2;
}
BENCHMARK(BM_TextEngineAgainstMutoolStext)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
