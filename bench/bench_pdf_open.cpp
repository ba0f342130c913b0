// Opening a 1,000-page PDF and drawing its first page at 100 %, and saving it, each against
// mutool on the same file in the same run. Both sides run as child processes, so that time
// (wall clock, start-up included) and peak memory (maximum resident set) are measured alike.
//
// Counters: `ratio` is our time over mutool's (goal ≤ 1.2), `rss_ratio` our peak memory over
// mutool's (goal ≤ 1.5). A Qt program starts slower and bigger than a small C tool before it
// reads a byte of PDF, so the `work_` counters also compare the two with each side's own start
// (our process doing nothing, mutool drawing a one-page blank file) taken off.

#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "pdf/Render.h"
#include "pdf/Writer.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string g_self;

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
             const std::vector<std::string>& theirs)
{
    const std::vector<std::string> oursIdle{g_self, "--child-start", blankFile()};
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
    state.counters["work_ratio"] = (a.seconds - a0.seconds) / std::max(1e-9, b.seconds - b0.seconds);
    state.counters["work_rss_ratio"] = (a.peakKiB - a0.peakKiB) / std::max(1.0, b.peakKiB - b0.peakKiB);
}

void BM_OpenAndRenderFirstPage(benchmark::State& state)
{
    const std::string& file = sourceFile();
    compare(state, {g_self, "--child-render", file},
            {"mutool", "draw", "-q", "-r", "72", "-o", "/dev/null", "-F", "png", file, "1"});
}

void BM_Save(benchmark::State& state)
{
    const std::string& file = sourceFile();
    const std::string ours = fixtures::PdfBuilder::tempPath("bench-ours.pdf").toStdString();
    const std::string theirs = fixtures::PdfBuilder::tempPath("bench-mutool.pdf").toStdString();
    compare(state, {g_self, "--child-save", file, ours}, {"mutool", "clean", "-gg", "-z", file, theirs});
}

BENCHMARK(BM_OpenAndRenderFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Save)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int child(int argc, char** argv)
{
    try {
        const QString mode = QString::fromUtf8(argv[1]);
        if (mode == QStringLiteral("--child-start"))
            return pdf::Document::create().isNull() ? 1 : 0;
        // As the program opens a person's file: its bytes read once (they are hashed too).
        QFile file(QString::fromUtf8(argv[2]));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const auto t0 = std::chrono::steady_clock::now();
        const pdf::Document doc = pdf::Document::openData(file.readAll());
        if (std::getenv("PARVEL_BENCH_TRACE"))
            std::fprintf(stderr, "open %.1f ms\n",
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (mode == QStringLiteral("--child-render")) {
            const auto t0 = std::chrono::steady_clock::now();
            const QImage image = pdf::render(doc.page(0));
            if (std::getenv("PARVEL_BENCH_TRACE"))
                std::fprintf(stderr, "render %.1f ms\n",
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            return image.isNull() ? 1 : 0;
        }
        if (mode == QStringLiteral("--child-save") && argc > 3) {
            pdf::writeToFile(doc, QString::fromUtf8(argv[3]));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strncmp(argv[1], "--child-", 8) == 0)
        return child(argc, argv);
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
