// Finding a word across a 1,000-page text PDF with the PDF layer's search (accent and case
// folding included), against `mutool draw -F text` piped into grep on the same file.
// The "ratio" counter of BM_SearchAgainstMutoolGrep is our time over theirs; the goal is 1.5.

#include "BenchSupport.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "pdf/Search.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <string>

using namespace parvel;

namespace {

constexpr int kPages = 1000;
const char* const kWord = "zephyrine";

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "invoice", "total",
                              "payment", "due", "account", "number", "report", "quarter",
                              "revenue", "growth", "market", "customer", "service", "delivery",
                              "address", "contract", "signature", "page", "summary"};

// 40 lines of about 12 words on every page; the word sought is on every 100th page.
const QString& documentPath()
{
    static const QString path = [] {
        fixtures::PdfBuilder builder;
        unsigned seed = 7;
        for (int p = 0; p < kPages; ++p) {
            fixtures::PageSpec page;
            for (int line = 0; line < 40; ++line) {
                std::string text;
                for (int w = 0; w < 12; ++w) {
                    seed = seed * 1103515245u + 12345u;
                    text += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
                    text += ' ';
                }
                if (p % 100 == 42 && line == 20)
                    text += kWord;
                page.texts.push_back({50, 760.0 - line * 18, text, 11});
            }
            builder.addPage(std::move(page));
        }
        const QString file = fixtures::PdfBuilder::tempPath(QStringLiteral("search-1000.pdf"));
        builder.writeTo(file);
        return file;
    }();
    return path;
}

int parvelSearch()
{
    const pdf::Document doc = pdf::Document::open(documentPath());
    return int(pdf::findInDocument(doc, QString::fromLatin1(kWord)).matches.size());
}

int mutoolGrep()
{
    QProcess sh;
    sh.start(QStringLiteral("sh"),
             {QStringLiteral("-c"), QStringLiteral("mutool draw -q -F text -o - '%1' | grep -c -i %2")
                                        .arg(documentPath(), QString::fromLatin1(kWord))});
    sh.waitForFinished(-1);
    return sh.readAllStandardOutput().trimmed().toInt();
}

// Both in the same iteration, alternating, so that the ratio compares like with like.
void BM_SearchAgainstMutoolGrep(benchmark::State& state)
{
    documentPath();
    int found = 0, grepped = 0;
    parvel::bench::timeAgainst(
        state, "parvel_ms", [&] { found = parvelSearch(); }, "mutool_grep_ms",
        [&] { grepped = mutoolGrep(); });
    state.counters["matches"] = found;
    state.counters["grep_lines"] = grepped;
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_SearchAgainstMutoolGrep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
