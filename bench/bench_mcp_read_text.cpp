// The MCP read_text tool on a long real text PDF (RealisticFiles.h: a pdfTeX manual joined into
// 1,008 pages), against pdftotext writing the same file's text to a pipe, up to as many bytes as
// the tool answers (it stops at its limit of characters). Both sides are fresh processes, run in
// alternating pairs. The "ratio" counter of BM_ReadTextAgainstPdftotext is the median of the
// pairs' ratios, our time over theirs; the goal is at most 1.5.

#include "BenchSupport.h"
#include "RealisticFiles.h"
#include "mcp/MCPReadingTools.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <string>

using namespace parvel;
namespace bench = parvel::bench;

namespace {

// A home of the benchmark's own, so the file lies in a Documents folder an AI app may reach
// without touching the person's own. Its children share it.
QTemporaryDir& home()
{
    static QTemporaryDir dir;
    return dir;
}

// The real text document, in that Documents folder.
const QString& documentPath()
{
    static const QString path = [] {
        const QString source = bench::realTextDocument();
        QDir().mkpath(home().path() + QStringLiteral("/Documents"));
        const QString file = home().path() + QStringLiteral("/Documents/manual.pdf");
        if (source.isEmpty() || !QFile::copy(source, file))
            return QString();
        return file;
    }();
    return path;
}

qsizetype parvelReadText(const QString& path)
{
    static const std::vector<MCPTool> tools = readingTools();
    const MCPTool& tool = tools[3]; // read_text
    MCPContext context{QStringLiteral("bench"), tool, std::nullopt};
    const MCPResult result =
        QCoro::waitFor(tool.run(MCPArgs{MCPJson{{"path", path.toStdString()}}}, context));
    return qsizetype(result.content.front()["text"].get_ref<const std::string&>().size());
}
const bench::ChildWorkRegistration readTextChild("read_text", [](const std::vector<std::string>& args) {
    return parvelReadText(QString::fromStdString(args.at(0))) > 0 ? 0 : 1;
});

void BM_ReadTextAgainstPdftotext(benchmark::State& state)
{
    const QString path = documentPath();
    if (path.isEmpty()) {
        state.SkipWithError("no real text document");
        return;
    }
    // The tool stops at its limit of characters; the peer reads as much of the file's text and
    // no more (head closes the pipe, which ends pdftotext).
    const qsizetype ours = parvelReadText(path);
    const std::string file = path.toStdString();
    if (!bench::compareProcesses(
            state, "read_text_ms", bench::childCommand("read_text", {file}), "pdftotext_ms",
            {"sh", "-c",
             "pdftotext '" + file + "' - | head -c " + std::to_string(ours) + " >/dev/null"}))
        return;
    state.counters["read_text_bytes"] = double(ours);
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_ReadTextAgainstPdftotext)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // A child reads in the home its parent made for it.
    if (!parvel::bench::isChildRun(argc, argv)) {
        qputenv("HOME", QFile::encodeName(home().path()));
        qunsetenv("XDG_CONFIG_HOME"); // the user-dirs of the benchmark's home, not the person's
    }
    return parvel::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
