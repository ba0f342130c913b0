#pragma once

#include "ChildRuns.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace parvel::bench {

// Our side of a comparison runs as a fresh process, as the peer's does: the benchmark's own
// executable, started as `EXE --bench-child NAME ARG…`, runs the work registered under NAME once
// and exits with what it answers. So both sides pay for starting, loading their libraries and
// reading the file, and neither finds the other's work in its caches.
using ChildWork = std::function<int(const std::vector<std::string>&)>;

inline std::map<std::string, ChildWork>& childWorks()
{
    static std::map<std::string, ChildWork> works;
    return works;
}

struct ChildWorkRegistration {
    ChildWorkRegistration(const char* name, ChildWork work) { childWorks()[name] = std::move(work); }
};

// The command that runs the work registered under `name` in a fresh process.
inline std::vector<std::string> childCommand(const char* name, std::vector<std::string> args)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::vector<std::string> command{std::string(self, n > 0 ? size_t(n) : 0), "--bench-child", name};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

inline bool isChildRun(int argc, char** argv)
{
    return argc >= 3 && std::strcmp(argv[1], "--bench-child") == 0;
}

// Runs `ours` and `theirs` as fresh processes in alternating pairs and reports each one's
// median time in milliseconds under the given names, and the median of the pairs' ratios (ours
// over theirs) as "ratio". False (with the benchmark marked failed) when a side failed.
inline bool compareProcesses(benchmark::State& state, const char* oursName,
                             const std::vector<std::string>& ours, const char* theirsName,
                             const std::vector<std::string>& theirs)
{
    Side a, b;
    if (!runPairs(state, ours, theirs, a, b))
        return false;
    state.counters[oursName] = a.ms();
    state.counters[theirsName] = b.ms();
    state.counters["ratio"] = pairedRatio(a, b);
    return true;
}

// The main of a benchmark executable: an application object of type App lives while the
// benchmarks run (the PDF layer and the widgets need one), or while a child's work runs.
template <class App>
int runBenchmarks(int argc, char** argv)
{
    App app(argc, argv);
    if (isChildRun(argc, argv)) {
        const auto work = childWorks().find(argv[2]);
        if (work == childWorks().end())
            return 2;
        return work->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace parvel::bench
