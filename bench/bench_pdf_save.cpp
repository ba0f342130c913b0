// Saving a file as a person waits for it: our side is pdf_save_child (pdf_open_child.cpp),
// a small program that opens the file as the application does and saves it to another path as a
// save does; the peer is `mutool clean -gg -z FILE OUT`. Both run as fresh processes on the same
// file, in alternating pairs. The files look like real ones (RealisticFiles.h): a real pdfTeX
// manual joined from 28 separate copies into 1,008 pages with object streams, and a 50-page scan
// of about 100 MB.
//
// Memory is compared above each program's idle baseline, since what a save costs is what it adds
// to a program that is already running. Both baselines are the same work: saving a one-page blank
// file, so that each counts the code of its own open and save as already there (as it is in a
// running program), and what is left is what the file itself costs.
//
// Our save makes the new file durable before it takes the old one's place (it is flushed to the
// disk, and so is its folder after the rename); mutool leaves its output in the page cache. The
// *Durably benchmarks pair ours with the same work: mutool, then `sync` of its output and its
// folder (one shell running both, a few milliseconds more).
//
// Edit-then-save (BM_EditThenSave*) is what a person waits for after marking a file: our child
// opens the file, draws a square mark on page 1 and saves; the peer is `mutool run` with a
// script doing the same edit and saving with garbage=compact,compress.
//
// Counters: `ratio` is the median of the pairs' time ratios (ours over mutool's), `goal` its
// limit; `memory_ratio` is our peak above idle over mutool's, `memory_goal` its limit.

#include "BenchSupport.h"
#include "ChildRuns.h"
#include "RealisticFiles.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QGuiApplication>

namespace {

using namespace parvel;
using namespace parvel::bench;

const std::string& blankFile()
{
    static const std::string path = [] {
        const QString p =
            fixtures::PdfBuilder::tempPath(QStringLiteral("bench-blank-%1.pdf").arg(::getpid()));
        fixtures::PdfBuilder().addPage({}).writeTo(p);
        return p.toStdString();
    }();
    return path;
}

// The median peak of `runs` runs of a command.
double idlePeakKiB(const std::vector<std::string>& command, int runs)
{
    std::vector<double> peaks;
    for (int i = 0; i < runs; ++i) {
        const ChildRun run = runChild(command);
        if (run.ok)
            peaks.push_back(run.peakKiB);
    }
    return median(peaks);
}

// The peer's side of edit-then-save: a script for `mutool run FILE OUT`.
const std::string& editScript()
{
    static const std::string path = [] {
        const QString p =
            fixtures::PdfBuilder::tempPath(QStringLiteral("bench-edit-%1.js").arg(::getpid()));
        QFile f(p);
        if (f.open(QIODevice::WriteOnly))
            f.write("var doc = new PDFDocument(scriptArgs[0]);\n"
                    "var annot = doc.loadPage(0).createAnnotation('Square');\n"
                    "annot.setRect([100, 592, 200, 692]);\n"
                    "annot.setColor([1, 0, 0]);\n"
                    "annot.update();\n"
                    "doc.save(scriptArgs[1], 'garbage=compact,compress');\n");
        return p.toStdString();
    }();
    return path;
}

void save(benchmark::State& state, const QString& document, bool edit = false)
{
    const std::string file = document.toStdString();
    const QString pid = QString::number(::getpid());
    const std::string oursOut = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-save-ours-") +
                                                               pid + QStringLiteral(".pdf"))
                                    .toStdString();
    const std::string theirsOut =
        fixtures::PdfBuilder::tempPath(QStringLiteral("bench-save-mutool-") + pid +
                                       QStringLiteral(".pdf"))
            .toStdString();
    const auto oursOn = [&](const std::string& input) {
        return std::vector<std::string>{PARVEL_PDF_SAVE_CHILD, edit ? "edit-save" : "save", input,
                                        oursOut};
    };
    const auto mutoolOn = [&](const std::string& input) {
        return edit ? std::vector<std::string>{"mutool", "run", editScript(), input, theirsOut}
                    : std::vector<std::string>{"mutool", "clean", "-gg", "-z", input, theirsOut};
    };
    Side ours, mutool;
    if (!runPairs(state, oursOn(file), mutoolOn(file), ours, mutool))
        return;
    const double oursIdle = idlePeakKiB(oursOn(blankFile()), 3);
    const double mutoolIdle = idlePeakKiB(mutoolOn(blankFile()), 3);
    const double oursAbove = std::max(0.0, ours.kib() - oursIdle);
    const double mutoolAbove = std::max(1.0, mutool.kib() - mutoolIdle);
    state.counters["ours_ms"] = ours.ms();
    state.counters["mutool_ms"] = mutool.ms();
    state.counters["ratio"] = pairedRatio(ours, mutool);
    state.counters["goal"] = 1.2;
    state.counters["ours_above_idle_MiB"] = oursAbove / 1024;
    state.counters["mutool_above_idle_MiB"] = mutoolAbove / 1024;
    state.counters["ours_idle_MiB"] = oursIdle / 1024;
    state.counters["mutool_idle_MiB"] = mutoolIdle / 1024;
    state.counters["memory_ratio"] = oursAbove / mutoolAbove;
    state.counters["memory_goal"] = 1.5;
    QFile::remove(QString::fromStdString(oursOut));
    QFile::remove(QString::fromStdString(theirsOut));
}

// Time only: the peer's memory is the shell's.
void saveDurably(benchmark::State& state, const QString& document)
{
    const std::string file = document.toStdString();
    const QString pid = QString::number(::getpid());
    const QString theirs = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-save-mutool-") + pid +
                                                          QStringLiteral(".pdf"));
    const std::string oursOut = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-save-ours-") +
                                                               pid + QStringLiteral(".pdf"))
                                    .toStdString();
    const std::string theirsOut = theirs.toStdString();
    const std::string theirsFolder = QFileInfo(theirs).absolutePath().toStdString();
    Side ours, mutool;
    if (!runPairs(state, {PARVEL_PDF_SAVE_CHILD, "save", file, oursOut},
                  {"sh", "-c", R"(mutool clean -gg -z "$1" "$2" && sync "$2" "$3")", "sh", file,
                   theirsOut, theirsFolder},
                  ours, mutool))
        return;
    state.counters["ours_ms"] = ours.ms();
    state.counters["mutool_sync_ms"] = mutool.ms();
    state.counters["ratio"] = pairedRatio(ours, mutool);
    state.counters["goal"] = 1.2;
    QFile::remove(QString::fromStdString(oursOut));
    QFile::remove(theirs);
}

void BM_SaveTextDocument(benchmark::State& state)
{
    save(state, realTextDocument());
}
BENCHMARK(BM_SaveTextDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SaveLargeScan(benchmark::State& state)
{
    save(state, scannedDocument(50));
}
BENCHMARK(BM_SaveLargeScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_EditThenSaveTextDocument(benchmark::State& state)
{
    save(state, realTextDocument(), true);
}
BENCHMARK(BM_EditThenSaveTextDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EditThenSaveLargeScan(benchmark::State& state)
{
    save(state, scannedDocument(50), true);
}
BENCHMARK(BM_EditThenSaveLargeScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_SaveTextDocumentDurably(benchmark::State& state)
{
    saveDurably(state, realTextDocument());
}
BENCHMARK(BM_SaveTextDocumentDurably)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SaveLargeScanDurably(benchmark::State& state)
{
    saveDurably(state, scannedDocument(50));
}
BENCHMARK(BM_SaveLargeScanDurably)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

int main(int argc, char** argv)
{
    // The inputs are drawn with Qt's painter and image writer.
    return parvel::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
