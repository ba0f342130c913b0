#pragma once

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

namespace parvel::bench {

// Runs `ours` and then `theirs` once per iteration, so both meet the same machine load, and
// reports each one's mean time in milliseconds under the given names and ours/theirs as "ratio".
template <class Ours, class Theirs>
void timeAgainst(benchmark::State& state, const char* oursName, Ours&& ours,
                 const char* theirsName, Theirs&& theirs)
{
    double oursNs = 0, theirsNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ours();
        oursNs += double(timer.nsecsElapsed());
        timer.restart();
        theirs();
        theirsNs += double(timer.nsecsElapsed());
    }
    const double n = double(state.iterations());
    state.counters[oursName] = oursNs / 1e6 / n;
    state.counters[theirsName] = theirsNs / 1e6 / n;
    state.counters["ratio"] = theirsNs > 0 ? oursNs / theirsNs : 0;
}

// The main of a benchmark executable: an application object of type App lives while the
// benchmarks run (the PDF layer and the widgets need one).
template <class App>
int runBenchmarks(int argc, char** argv)
{
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace parvel::bench
