// The MCP read_text tool on a 1,000-page text PDF, against pdftotext writing the same file's
// text to a pipe. The "ratio" counter of BM_ReadTextAgainstPdftotext is our time over theirs;
// the goal is at most 1.5.

#include "BenchSupport.h"
#include "fixtures/PdfBuilder.h"
#include "mcp/MCPReadingTools.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <string>

using namespace parvel;

namespace {

constexpr int kPages = 1000;

const char* const kWords[] = {
    "lorem",    "ipsum",   "dolor",    "sit",     "amet",     "invoice",   "total",  "payment",
    "due",      "account", "number",   "report",  "quarter",  "revenue",   "growth", "market",
    "customer", "service", "delivery", "address", "contract", "signature", "page",   "summary"};

// A home of the benchmark's own, so the file lies in a Documents folder an AI app may reach
// without touching the person's own.
QTemporaryDir& home()
{
    static QTemporaryDir dir;
    return dir;
}

// 5 lines of about 12 words on every page: some 350,000 characters in all, under the tool's
// cap, so that both read every page.
const QString& documentPath()
{
    static const QString path = [] {
        fixtures::PdfBuilder builder;
        unsigned seed = 11;
        for (int p = 0; p < kPages; ++p) {
            fixtures::PageSpec page;
            for (int line = 0; line < 5; ++line) {
                std::string text;
                for (int w = 0; w < 12; ++w) {
                    seed = seed * 1103515245u + 12345u;
                    text += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
                    text += ' ';
                }
                page.texts.push_back({50, 760.0 - line * 18, text, 11});
            }
            builder.addPage(std::move(page));
        }
        QDir().mkpath(home().path() + QStringLiteral("/Documents"));
        const QString file = home().path() + QStringLiteral("/Documents/read-1000.pdf");
        builder.writeTo(file);
        return file;
    }();
    return path;
}

qsizetype parvelReadText()
{
    static const std::vector<MCPTool> tools = readingTools();
    const MCPTool& tool = tools[3]; // read_text
    MCPContext context{QStringLiteral("bench"), tool, std::nullopt};
    const MCPResult result =
        QCoro::waitFor(tool.run(MCPArgs{MCPJson{{"path", documentPath().toStdString()}}}, context));
    return qsizetype(result.content.front()["text"].get_ref<const std::string&>().size());
}

qsizetype pdftotext()
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {documentPath(), QStringLiteral("-")});
    process.waitForFinished(-1);
    return process.readAllStandardOutput().size();
}

void BM_ReadTextAgainstPdftotext(benchmark::State& state)
{
    documentPath();
    qsizetype ours = 0, theirs = 0;
    parvel::bench::timeAgainst(
        state, "read_text_ms", [&] { ours = parvelReadText(); }, "pdftotext_ms",
        [&] { theirs = pdftotext(); });
    state.counters["read_text_bytes"] = double(ours);
    state.counters["pdftotext_bytes"] = double(theirs);
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_ReadTextAgainstPdftotext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    qputenv("HOME", QFile::encodeName(home().path()));
    qunsetenv("XDG_CONFIG_HOME"); // the user-dirs of the benchmark's home, not the person's
    return parvel::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
