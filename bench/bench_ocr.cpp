// Recognising a 300-dpi A4 page: our recognizer against the tesseract command on the same PNG
// file. Both sides are fresh processes that decode the PNG, load the English model and recognise
// the page, with the same OpenMP thread limit, run in alternating pairs. The goal is at most 1.2
// times the command's time; "ratio" reports the median of the pairs' ratios.

#include "BenchSupport.h"
#include "textengine/ScanText.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>


using namespace parvel;
namespace bench = parvel::bench;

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

// Our side decodes the page's PNG, as the command does, and recognises it.
int recognizePng(const std::vector<std::string>& args)
{
    const QImage page(QString::fromStdString(args.at(0)));
    if (page.isNull())
        return 1;
    const auto recognized = QCoro::waitFor(ScanText::recognize(page));
    return recognized.isEmpty() ? 1 : 0;
}
const bench::ChildWorkRegistration recognizeChild("recognize", recognizePng);

void BM_RecognizeA4AgainstCommand(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    a4Page().save(png);
    const std::string file = png.toStdString();
    if (!bench::compareProcesses(state, "ours_ms", bench::childCommand("recognize", {file}),
                                 "command_ms",
                                 {"tesseract", file, dir.filePath(QStringLiteral("out")).toStdString(),
                                  "-l", "eng", "--dpi", "300"}))
        return;
    state.counters["goal"] = 1.2;
}

BENCHMARK(BM_RecognizeA4AgainstCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

int main(int argc, char** argv)
{
    // Tesseract's threads would make the two sides unequal: both get the same limit.
    if (qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT"))
        qputenv("OMP_THREAD_LIMIT", "1");
    return parvel::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
