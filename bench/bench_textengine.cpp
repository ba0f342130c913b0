// The text engine's reading commands over a dense 100-page PDF: "open", then "lines" and
// "blocks" on every page, against `mutool draw -F stext` (MuPDF's own structured text of every
// page) on the same file. The "ratio" counter of BM_TextEngineAgainstMutoolStext is our time
// over theirs; the goal is 2.

#include "BenchSupport.h"
#include "fixtures/PdfBuilder.h"
#include "textengine/PageTextEngine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <string>

using namespace parvel;
using nlohmann::json;

namespace {

constexpr int kPages = 100;

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "invoice", "total",
                              "payment", "due", "account", "number", "report", "quarter",
                              "revenue", "growth", "market", "customer", "service", "delivery",
                              "address", "contract", "signature", "page", "summary"};

// Every page: a bold heading and paragraphs of 60 lines of about 14 words, in an embedded and
// a standard font, with words drawn one by one on some lines (as many producers write them).
const QString& documentPath()
{
    static const QString path = [] {
        fixtures::PdfBuilder builder;
        unsigned seed = 11;
        const auto word = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return std::string(kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)]);
        };
        for (int p = 0; p < kPages; ++p) {
            fixtures::PageSpec page;
            page.texts.push_back({50, 770, "Section " + std::to_string(p + 1), 16,
                                  fixtures::Font::DejaVuSansBoldSubset});
            for (int line = 0; line < 60; ++line) {
                const double y = 745.0 - line * 12 - (line / 10) * 6;
                const fixtures::Font font = (line / 10) % 2 ? fixtures::Font::Helvetica : fixtures::Font::DejaVuSans;
                if (line % 3 == 0) {
                    double x = 50;
                    for (int w = 0; w < 14; ++w) {
                        const std::string text = word();
                        page.texts.push_back({x, y, text, 9, font});
                        x += double(text.size()) * 5.2 + 3;
                    }
                } else {
                    std::string text;
                    for (int w = 0; w < 14; ++w)
                        text += word() + ' ';
                    page.texts.push_back({50, y, text, 9, font});
                }
            }
            builder.addPage(std::move(page));
        }
        const QString file = fixtures::PdfBuilder::tempPath(QStringLiteral("textengine-100.pdf"));
        builder.writeTo(file);
        return file;
    }();
    return path;
}

size_t engineReadsEveryPage()
{
    QFile f(documentPath());
    f.open(QIODevice::ReadOnly);
    PageTextEngine engine;
    engine.run(QStringLiteral("open"), json::array({f.readAll().toBase64().toStdString()}));
    size_t bytes = 0;
    for (int p = 0; p < kPages; ++p) {
        bytes += size_t(engine.run(QStringLiteral("lines"), json::array({p})).size());
        bytes += size_t(engine.run(QStringLiteral("blocks"), json::array({p})).size());
    }
    return bytes;
}

void mutoolStext()
{
    QProcess mutool;
    mutool.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                            QStringLiteral("stext"), QStringLiteral("-o"),
                                            QStringLiteral("/dev/null"), documentPath()});
    mutool.waitForFinished(-1);
}

// Both in the same iteration, alternating, so that the ratio compares like with like.
void BM_TextEngineAgainstMutoolStext(benchmark::State& state)
{
    documentPath();
    parvel::bench::timeAgainst(
        state, "engine_ms", [] { benchmark::DoNotOptimize(engineReadsEveryPage()); },
        "mutool_stext_ms", [] { mutoolStext(); });
    state.counters["goal"] = 2;
}
BENCHMARK(BM_TextEngineAgainstMutoolStext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
