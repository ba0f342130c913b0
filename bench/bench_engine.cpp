// The tool engine's compress-pdf against Ghostscript's pdfwrite with its /ebook settings (150 dpi
// pictures), on a scanned and on a mixed document, in the same run: time and output size as
// ratios (ours / Ghostscript's), and the picture quality of both as PSNR against the input drawn
// by poppler. Then ocr-pdf against the usual command pipeline (pdftoppm, the tesseract command
// per page, qpdf to join), on the same scanned pages.
//
// "ratio" is our time over the peer's. No goal was set beyond the peer's own, so "goal" is 1 for
// compressing (at most Ghostscript's time; "size_ratio" should stay at most 1 too), and 1.2 for
// OCR, the recognizer's own goal against the tesseract command (bench_ocr).

#include "BenchSupport.h"
#include "engine/ToolJob.h"
#include "fixtures/PdfTools.h"
#include "RealisticFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace parvel;

namespace {

// A report-like document: each page has text and two photos (1800 x 1200 pixels, drawn four
// inches wide, so about 450 dpi) stored as Flate, as office programs often store them.
QString mixedDocument(int pages)
{
    const QString out =
        fixtures::PdfBuilder::tempPath(QStringLiteral("bench-mixed-%1.pdf").arg(pages));
    if (QFile::exists(out))
        return out;
    QRandomGenerator rng(3);
    fixtures::PdfBuilder builder;
    for (int i = 0; i < pages; ++i) {
        fixtures::PageSpec page;
        for (int line = 0; line < 12; ++line)
            page.texts.push_back({72, 740 - line * 14.0,
                                  "Quarter " + std::to_string(i + 1) + ", note " +
                                      std::to_string(line + 1) + ": sales rose in every region."});
        for (int p = 0; p < 2; ++p) {
            fixtures::Image photo;
            photo.rect = {72, 80 + p * 300.0, 360, 272 + p * 300.0};
            photo.pixelWidth = 1800;
            photo.pixelHeight = 1200;
            photo.rgb.resize(size_t(1800) * 1200 * 3);
            for (int y = 0; y < 1200; ++y)
                for (int x = 0; x < 1800; ++x) {
                    auto* px = reinterpret_cast<unsigned char*>(photo.rgb.data()) +
                               (size_t(y) * 1800 + x) * 3;
                    const int grain = int(rng.bounded(16));
                    px[0] = static_cast<unsigned char>((x / 6 + grain) % 256);
                    px[1] = static_cast<unsigned char>((y / 5 + grain) % 256);
                    px[2] = static_cast<unsigned char>(((x + y) / 9 + grain) % 256);
                }
            page.images.push_back(photo);
        }
        builder.addPage(page);
    }
    builder.writeTo(out);
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Peak signal-to-noise ratio of page 0 of `bytes` against the same page of `reference`, both
// drawn by poppler at 72 dpi.
double psnr(const QByteArray& reference, const QByteArray& bytes)
{
    const QImage a = fixtures::pdftoppm(reference).convertToFormat(QImage::Format_RGB888);
    const QImage b = fixtures::pdftoppm(bytes).convertToFormat(QImage::Format_RGB888);
    if (a.isNull() || a.size() != b.size())
        return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x)
            sum += double(p[x] - q[x]) * double(p[x] - q[x]);
    }
    const double mse = sum / (double(a.width()) * a.height() * 3);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

QString runTool(const QString& slug, const QString& input, const QJsonObject& options,
                QTemporaryDir& dir)
{
    ToolJob job;
    job.id = QStringLiteral("bench");
    job.slug = slug;
    job.options = options;
    job.inputs = {input};
    job.outDir = dir.path();
    engineTools().at(slug)(job);
    return job.outputPath(0);
}

void compressAgainstGhostscript(benchmark::State& state, const QString& input)
{
    QTemporaryDir dir;
    const QString gsOut = dir.filePath(QStringLiteral("gs.pdf"));
    QString ours;
    // The catalogue's "recommended" level: 150 dpi, quality 70.
    const QJsonObject options{{QStringLiteral("dpi"), 150}, {QStringLiteral("quality"), 70}};
    bench::timeAgainst(
        state, "ours_ms",
        [&] { ours = runTool(QStringLiteral("compress-pdf"), input, options, dir); }, "gs_ms",
        [&] {
            QProcess::execute(QStringLiteral("gs"),
                              {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"),
                               QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"),
                               QStringLiteral("-sDEVICE=pdfwrite"),
                               QStringLiteral("-dPDFSETTINGS=/ebook"),
                               QStringLiteral("-sOutputFile=") + gsOut, input});
        });
    const QByteArray original = readAll(input);
    const QByteArray oursBytes = readAll(ours);
    const QByteArray gsBytes = readAll(gsOut);
    state.counters["input_kb"] = double(original.size()) / 1024;
    state.counters["ours_kb"] = double(oursBytes.size()) / 1024;
    state.counters["gs_kb"] = double(gsBytes.size()) / 1024;
    state.counters["size_ratio"] =
        gsBytes.isEmpty() ? 0 : double(oursBytes.size()) / double(gsBytes.size());
    state.counters["ours_psnr"] = psnr(original, oursBytes);
    state.counters["gs_psnr"] = psnr(original, gsBytes);
    state.counters["goal"] = 1;
}

void BM_CompressScanned(benchmark::State& state)
{
    compressAgainstGhostscript(state, bench::scannedDocument(4));
}
BENCHMARK(BM_CompressScanned)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CompressMixed(benchmark::State& state)
{
    compressAgainstGhostscript(state, mixedDocument(4));
}
BENCHMARK(BM_CompressMixed)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OcrAgainstTesseractPipeline(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty()) {
        state.SkipWithError("no tesseract command");
        return;
    }
    const QString input = bench::scannedDocument(2);
    QTemporaryDir dir;
    bench::timeAgainst(
        state, "ours_ms",
        [&] {
            runTool(QStringLiteral("ocr-pdf"), input, {{QStringLiteral("skipText"), false}}, dir);
        },
        "pipeline_ms",
        [&] {
            const QString prefix = dir.filePath(QStringLiteral("page"));
            QProcess::execute(QStringLiteral("pdftoppm"),
                              {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-gray"),
                               QStringLiteral("-png"), input, prefix});
            QStringList pagePdfs;
            const QStringList pngs =
                QDir(dir.path()).entryList({QStringLiteral("page*.png")}, QDir::Files, QDir::Name);
            for (const QString& png : pngs) {
                const QString base = dir.filePath(QFileInfo(png).completeBaseName());
                QProcess::execute(QStringLiteral("tesseract"),
                                  {dir.filePath(png), base, QStringLiteral("-l"),
                                   QStringLiteral("eng"), QStringLiteral("pdf")});
                pagePdfs.append(base + QStringLiteral(".pdf"));
            }
            QProcess::execute(
                QStringLiteral("qpdf"),
                QStringList{QStringLiteral("--empty"), QStringLiteral("--pages")} + pagePdfs +
                    QStringList{QStringLiteral("--"), dir.filePath(QStringLiteral("joined.pdf"))});
        });
    state.counters["goal"] = 1.2;
}
BENCHMARK(BM_OcrAgainstTesseractPipeline)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Tesseract's threads would make the two sides of the OCR comparison unequal.
    qputenv("OMP_THREAD_LIMIT", "1");
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
