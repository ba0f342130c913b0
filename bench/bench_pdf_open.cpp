// Opening a 1,000-page PDF and drawing its first page at 100 %, and saving it, each against
// mutool on the same file in the same run. Both sides run as child processes, so that time
// (wall clock, start-up included) and peak memory (maximum resident set) are measured alike.
// Our side is pdf_render_child / pdf_save_child (pdf_open_child.cpp): small programs that open
// and save as the application does (PDFFile: the document and the hash of its bytes) and link
// only what those calls need.
//
// Counters: `ratio` is our time over mutool's (goal ≤ 1.2), `rss_ratio` our peak memory over
// mutool's (goal ≤ 1.5). The `work_` counters compare the two with each side's own start taken
// off (our child doing nothing but start the layer, mutool drawing a one-page blank file).
// The file is opened by its path (read as needed, hashed on the way); the *FromBytes benchmarks
// read the whole file into memory first and open it from there.

#include "fixtures/PdfBuilder.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace parvel;

struct Run {
    double seconds = 0;
    double peakKiB = 0;
    bool ok = false;
};

// Runs a command under GNU time, which reports the peak resident set of the command alone
// (a process forked from this one would start out counting our own pages).
Run runChild(const std::vector<std::string>& args)
{
    static const std::string report = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-time.txt")).toStdString();
    std::vector<std::string> full{"/usr/bin/time", "-f", "%M", "-o", report};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : full)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // mutool's chatter
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};
    int status = 0;
    waitpid(pid, &status, 0);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile f(QString::fromStdString(report));
    if (f.open(QIODevice::ReadOnly))
        run.peakKiB = f.readAll().trimmed().toDouble();
    return run;
}

const std::string& sourceFile()
{
    static const std::string path = [] {
        const QString p = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-1000-pages.pdf"));
        fixtures::PdfBuilder builder;
        for (int i = 0; i < 1000; ++i) {
            fixtures::PageSpec page;
            page.mediaBox = {0, 0, 595, 842};
            page.texts.push_back({72, 770, "Page " + std::to_string(i + 1), 18});
            for (int line = 0; line < 40; ++line)
                page.texts.push_back({72, 740.0 - line * 16, "The quick brown fox jumps over the lazy dog, line " +
                                                                 std::to_string(line + 1) + "."});
            page.rects.push_back({fixtures::Box{60, 60, 535, 80}, 0.2, 0.4, 0.8});
            builder.addPage(page);
        }
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(builder.build()) < 0)
            std::abort();
        return p.toStdString();
    }();
    return path;
}

const std::string& blankFile()
{
    static const std::string path = [] {
        const QString p = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-blank.pdf"));
        fixtures::PdfBuilder().addPage({}).writeTo(p);
        return p.toStdString();
    }();
    return path;
}

struct Totals {
    double seconds = 0;
    double peakKiB = 0;
    void add(const Run& r)
    {
        seconds += r.seconds;
        peakKiB = std::max(peakKiB, r.peakKiB);
    }
};

void compare(benchmark::State& state, const std::vector<std::string>& ours,
             const std::vector<std::string>& oursIdle, const std::vector<std::string>& theirs)
{
    const std::vector<std::string> theirsIdle{"mutool", "draw", "-q", "-o", "/dev/null", "-F", "png", blankFile(), "1"};
    Totals a, b, a0, b0;
    for (auto _ : state) {
        const Run ra = runChild(ours);
        const Run rb = runChild(theirs);
        const Run ra0 = runChild(oursIdle);
        const Run rb0 = runChild(theirsIdle);
        if (!ra.ok || !rb.ok || !ra0.ok || !rb0.ok) {
            state.SkipWithError(ra.ok && ra0.ok ? "mutool failed" : "our child failed");
            return;
        }
        state.SetIterationTime(ra.seconds);
        a.add(ra);
        b.add(rb);
        a0.add(ra0);
        b0.add(rb0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = a.seconds / n * 1000;
    state.counters["mutool_ms"] = b.seconds / n * 1000;
    state.counters["ratio"] = a.seconds / b.seconds;
    state.counters["ours_rss_MiB"] = a.peakKiB / 1024;
    state.counters["mutool_rss_MiB"] = b.peakKiB / 1024;
    state.counters["rss_ratio"] = a.peakKiB / b.peakKiB;
    state.counters["ours_start_ms"] = a0.seconds / n * 1000;
    state.counters["ours_start_rss_MiB"] = a0.peakKiB / 1024;
    state.counters["work_ratio"] = (a.seconds - a0.seconds) / std::max(1e-9, b.seconds - b0.seconds);
    state.counters["work_rss_ratio"] = (a.peakKiB - a0.peakKiB) / std::max(1.0, b.peakKiB - b0.peakKiB);
}

std::vector<std::string> withBytes(std::vector<std::string> args, bool fromBytes)
{
    if (fromBytes)
        args.insert(args.begin() + 1, "--bytes");
    return args;
}

void openAndRender(benchmark::State& state, bool fromBytes)
{
    const std::string& file = sourceFile();
    compare(state, withBytes({PARVEL_PDF_RENDER_CHILD, "render", file}, fromBytes),
            {PARVEL_PDF_RENDER_CHILD, "start", file},
            {"mutool", "draw", "-q", "-r", "72", "-o", "/dev/null", "-F", "png", file, "1"});
}

void save(benchmark::State& state, bool fromBytes)
{
    const std::string& file = sourceFile();
    const std::string ours = fixtures::PdfBuilder::tempPath("bench-ours.pdf").toStdString();
    const std::string theirs = fixtures::PdfBuilder::tempPath("bench-mutool.pdf").toStdString();
    compare(state, withBytes({PARVEL_PDF_SAVE_CHILD, "save", file, ours}, fromBytes),
            {PARVEL_PDF_SAVE_CHILD, "start", file}, {"mutool", "clean", "-gg", "-z", file, theirs});
}

void BM_OpenAndRenderFirstPage(benchmark::State& state) { openAndRender(state, false); }
void BM_OpenAndRenderFirstPageFromBytes(benchmark::State& state) { openAndRender(state, true); }
void BM_Save(benchmark::State& state) { save(state, false); }
void BM_SaveFromBytes(benchmark::State& state) { save(state, true); }

BENCHMARK(BM_OpenAndRenderFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAndRenderFirstPageFromBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Save)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveFromBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
