// Finding a word across a long real text PDF (RealisticFiles.h: a pdfTeX manual joined into 1,008
// pages) with the PDF layer's search (accent and case folding included), against
// `mutool draw -F text` piped into grep on the same file. Both sides are fresh processes that
// open the file, read every page's text and count the matches, run in alternating pairs. The
// "ratio" counter of BM_SearchAgainstMutoolGrep is the median of the pairs' ratios, our time over
// theirs, with its goal; "memory_ratio" is our peak memory over mutool's, with "memory_goal".

#include "BenchSupport.h"
#include "RealisticFiles.h"
#include "pdf/Document.h"
#include "pdf/Search.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <string>

using namespace parvel;
namespace bench = parvel::bench;

namespace {

// A word the manual uses on many of its pages.
const char* const kWord = "structure";

int parvelSearch(const std::vector<std::string>& args)
{
    const pdf::Document doc = pdf::Document::open(QString::fromStdString(args.at(0)));
    const auto found = pdf::findInDocument(doc, QString::fromLatin1(kWord));
    return found.matches.empty() ? 1 : 0;
}
const bench::ChildWorkRegistration searchChild("search", parvelSearch);

void BM_SearchAgainstMutoolGrep(benchmark::State& state)
{
    const std::string file = bench::realTextDocument().toStdString();
    if (file.empty()) {
        state.SkipWithError("no real text document");
        return;
    }
    bench::Side ours, theirs;
    if (!bench::runPairs(state, bench::childCommand("search", {file}),
                         {"sh", "-c", "mutool draw -q -F text -o - '" + file + "' | grep -c -i " + kWord},
                         ours, theirs))
        return;
    state.counters["parvel_ms"] = ours.ms();
    state.counters["mutool_grep_ms"] = theirs.ms();
    state.counters["ratio"] = bench::pairedRatio(ours, theirs);
    state.counters["goal"] = 1.3;
    // The peer's peak is mutool's: the shell and grep beside it hold next to nothing.
    state.counters["parvel_rss_MiB"] = ours.kib() / 1024;
    state.counters["mutool_rss_MiB"] = theirs.kib() / 1024;
    state.counters["memory_ratio"] = ours.kib() / std::max(1.0, theirs.kib());
    state.counters["memory_goal"] = 2;
}
BENCHMARK(BM_SearchAgainstMutoolGrep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
