// Recognising a 300-dpi A4 page: our recognizer against the tesseract command on the same image,
// in the same run. The goal is at most 1.2 times the command's time; "ratio" reports it.

#include "BenchSupport.h"
#include "textengine/ScanText.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace parvel;

namespace {

// An A4 page at 300 dpi (2480 x 3508 pixels) with 40 lines of 11-point prose.
QImage a4Page()
{
    QImage image(2480, 3508, QImage::Format_RGBX8888);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(46); // 11 pt at 300 dpi
    p.setFont(font);
    p.setPen(Qt::black);
    const QString words[] = {QStringLiteral("harbour"), QStringLiteral("ledger"), QStringLiteral("vessels"),
                             QStringLiteral("arrived"), QStringLiteral("before"),  QStringLiteral("noon"),
                             QStringLiteral("and"),     QStringLiteral("the"),     QStringLiteral("totals"),
                             QStringLiteral("were"),    QStringLiteral("checked"), QStringLiteral("twice")};
    for (int line = 0; line < 40; ++line) {
        QString text;
        for (int w = 0; w < 9; ++w)
            text += words[(line * 5 + w * 7) % 12] + QLatin1Char(' ');
        p.drawText(300, 400 + line * 72, text.trimmed());
    }
    return image;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_RecognizeA4AgainstCommand(benchmark::State& state)
{
    const QImage page = a4Page();
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    page.save(png);

    double ours = 0, command = 0;
    qsizetype lines = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto recognized = QCoro::waitFor(ScanText::recognize(page));
        const auto t1 = std::chrono::steady_clock::now();
        QProcess tesseract;
        tesseract.start(QStringLiteral("tesseract"), {png, dir.filePath(QStringLiteral("out")), QStringLiteral("-l"),
                                                      QStringLiteral("eng"), QStringLiteral("--dpi"),
                                                      QStringLiteral("300")});
        if (!tesseract.waitForFinished(300'000) || tesseract.exitCode() != 0) {
            state.SkipWithError("the tesseract command failed");
            return;
        }
        const auto t2 = std::chrono::steady_clock::now();
        ours += seconds(t1 - t0);
        command += seconds(t2 - t1);
        lines = recognized.size();
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["command_s"] = command / double(state.iterations());
    state.counters["ratio"] = command > 0 ? ours / command : 0;
    state.counters["lines"] = double(lines);
    state.counters["goal"] = 1.2;
}

BENCHMARK(BM_RecognizeA4AgainstCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
