#pragma once

// Runs whole programs as a person's command would run them, each from its spawn to its exit, and
// reports their wall time and peak memory. Used where both sides of a comparison are fresh
// processes on the same file.

#include "fixtures/PdfBuilder.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace parvel::bench {

struct ChildRun {
    double seconds = 0;
    double peakKiB = 0;
    bool ok = false;
};

// Runs a command under GNU time, which reports the peak resident set of the command alone
// (a process forked from this one would start out counting our own pages). Its output goes
// nowhere, as it would on a terminal nobody reads.
inline ChildRun runChild(const std::vector<std::string>& args)
{
    static const std::string report =
        fixtures::PdfBuilder::tempPath(QStringLiteral("bench-time-%1.txt").arg(::getpid()))
            .toStdString();
    std::vector<std::string> full{"/usr/bin/time", "-f", "%M", "-o", report};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : full)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile f(QString::fromStdString(report));
    if (f.open(QIODevice::ReadOnly))
        run.peakKiB = f.readAll().trimmed().toDouble();
    return run;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The runs of one side of a comparison.
struct Side {
    std::vector<double> seconds;
    std::vector<double> peakKiB;
    double ms() const { return median(seconds) * 1000; }
    double kib() const { return median(peakKiB); }
};

// The median of the pairs' time ratios, ours over theirs.
inline double pairedRatio(const Side& ours, const Side& theirs)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.seconds.size() && i < theirs.seconds.size(); ++i)
        ratios.push_back(ours.seconds[i] / std::max(1e-9, theirs.seconds[i]));
    return median(ratios);
}

// Runs `ours` and `theirs` as pairs, the one first and then the other in turns so that both
// meet the same load, and answers false (with the benchmark marked failed) when one fails.
// Times and peaks are each side's median, which a busy machine disturbs less than a mean.
inline bool runPairs(benchmark::State& state, const std::vector<std::string>& ours,
                     const std::vector<std::string>& theirs, Side& a, Side& b)
{
    bool oursFirst = true;
    for (auto _ : state) {
        ChildRun ra, rb;
        if (oursFirst) {
            ra = runChild(ours);
            rb = runChild(theirs);
        } else {
            rb = runChild(theirs);
            ra = runChild(ours);
        }
        oursFirst = !oursFirst;
        if (!ra.ok || !rb.ok) {
            state.SkipWithError(ra.ok ? "the peer failed" : "our side failed");
            return false;
        }
        state.SetIterationTime(ra.seconds);
        a.seconds.push_back(ra.seconds);
        a.peakKiB.push_back(ra.peakKiB);
        b.seconds.push_back(rb.seconds);
        b.peakKiB.push_back(rb.peakKiB);
    }
    return true;
}

} // namespace parvel::bench
