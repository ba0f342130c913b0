// The tool engine's compress-pdf against Ghostscript's pdfwrite with its /ebook settings (150 dpi
// pictures), then ocr-pdf against the usual command pipeline (pdftoppm, the tesseract command
// per page, qpdf to join), on the same scanned pages.
//
// Compressing: both sides run as fresh processes on the same file, in pairs whose order
// alternates (ours is compress_child, which runs the tool as the worker does). The files are
// made like real ones: a 300 dpi scan of JPEG pages, a report of text and large photos, a text
// document with a TrueType font embedded whole, and, where the system has them, two manuals
// typeset by pdfTeX (Type 1 fonts, already subset). Counters: `ratio` is the median of the
// pairs' time ratios (ours over Ghostscript's), `memory_ratio` the same for peak memory,
// `size_ratio` our output's size over Ghostscript's, the picture quality of both against the
// input (its first pages drawn by poppler at 150 dpi, in grey) as structural similarity (SSIM)
// and PSNR, and `size_ratio_same_ssim` the size our quality scale needs to match Ghostscript's
// SSIM over Ghostscript's size. Goals: time and size at most Ghostscript's (1) at the same
// quality, memory at most twice its own.
//
// OCR: "ratio" is our time over the pipeline's, goal 1.2, the recognizer's own goal against the
// tesseract command (bench_ocr).

#include "BenchSupport.h"
#include "ChildRuns.h"
#include "engine/ToolJob.h"
#include "fixtures/PdfTools.h"
#include "RealisticFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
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

// A text document of `pages` pages, 44 lines each, in a TrueType font embedded whole and a
// standard one, rewritten by qpdf with compressed streams and object streams. The words vary
// from line to line, as a real text's do.
QString wholeFontDocument(int pages)
{
    const QString out =
        fixtures::PdfBuilder::tempPath(QStringLiteral("bench-wholefont-%1.pdf").arg(pages));
    if (QFile::exists(out))
        return out;
    static const char* const words[] = {
        "the",     "report", "quarter", "revenue", "growth", "market",    "customer", "service",
        "address", "total",  "payment", "account", "number", "contract",  "delivery", "summary",
        "region",  "rose",   "fell",    "steady",  "budget", "forecast",  "invoice",  "schedule"};
    QRandomGenerator rng(5);
    fixtures::PdfBuilder builder;
    for (int i = 0; i < pages; ++i) {
        fixtures::PageSpec page;
        page.mediaBox = {0, 0, 612, 792};
        for (int line = 0; line < 44; ++line) {
            fixtures::TextRun run;
            run.x = 72;
            run.y = 740 - line * 15.5;
            run.size = 10;
            run.font = line % 4 == 0 ? fixtures::Font::Helvetica : fixtures::Font::DejaVuSans;
            run.text = std::to_string(i + 1) + "." + std::to_string(line + 1);
            for (int w = 0; w < 11; ++w)
                run.text += std::string(" ") + words[rng.bounded(int(std::size(words)))];
            page.texts.push_back(run);
        }
        builder.addPage(page);
    }
    const QString plain = bench::partOf(out) + QStringLiteral("-plain.pdf");
    builder.writeTo(plain);
    QProcess::execute(QStringLiteral("qpdf"),
                      {QStringLiteral("--object-streams=generate"),
                       QStringLiteral("--compress-streams=y"), QStringLiteral("--recompress-flate"),
                       plain, bench::partOf(out)});
    QFile::remove(plain);
    bench::publish(out);
    return out;
}

// Page `page` (zero-based) of `pdf` drawn by poppler at 150 dpi, the resolution both sides bring
// pictures to, in grey (what the eye judges detail by); null past the last page.
QImage drawnAt150(const QString& pdf, int page)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("page"));
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-f"),
                       QString::number(page + 1), QStringLiteral("-l"), QString::number(page + 1),
                       QStringLiteral("-singlefile"), QStringLiteral("-gray"), QStringLiteral("-png"),
                       pdf, base});
    return QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
}

// How like each other two pictures of the same size are: the structural similarity (mean over
// 8 × 8 windows every 4 pixels, with the usual constants) and the peak signal-to-noise ratio.
struct Likeness {
    double ssim = 0;
    double psnr = 0;
};

Likeness likeness(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return {};
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double ssimSum = 0, squares = 0;
    int windows = 0;
    for (int y = 0; y + 8 <= a.height(); y += 4)
        for (int x = 0; x + 8 <= a.width(); x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < 8; ++j) {
                const uchar* p = a.constScanLine(y + j) + x;
                const uchar* q = b.constScanLine(y + j) + x;
                for (int i = 0; i < 8; ++i) {
                    sa += p[i];
                    sb += q[i];
                    saa += double(p[i]) * p[i];
                    sbb += double(q[i]) * q[i];
                    sab += double(p[i]) * q[i];
                }
            }
            const double ma = sa / 64, mb = sb / 64;
            const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
            ssimSum += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            squares += double(p[x] - q[x]) * double(p[x] - q[x]);
    }
    const double mse = squares / (double(a.width()) * a.height());
    return {windows ? ssimSum / windows : 0, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99};
}

// The likeness of the first pages (at most three) of `pdf` to those of `original`, averaged.
Likeness likenessTo(const QString& original, const QString& pdf)
{
    Likeness sum;
    int pages = 0;
    for (int page = 0; page < 3; ++page) {
        const QImage a = drawnAt150(original, page);
        if (a.isNull())
            break;
        const Likeness one = likeness(a, drawnAt150(pdf, page));
        sum.ssim += one.ssim;
        sum.psnr += one.psnr;
        ++pages;
    }
    return pages ? Likeness{sum.ssim / pages, sum.psnr / pages} : Likeness{};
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

double medianRatio(const std::vector<double>& ours, const std::vector<double>& theirs)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        ratios.push_back(ours[i] / std::max(1.0, theirs[i]));
    return bench::median(ratios);
}

// Our output's size at the picture quality `ssim`, found along our own quality scale (at 150 dpi,
// from 40 to 95) between the two settings whose results bracket it: what size Ghostscript's
// quality costs us. 0 when no setting reaches it.
qint64 sizeAtLikeness(const QString& input, double ssim, QTemporaryDir& dir)
{
    double lastSsim = 0;
    qint64 lastSize = 0;
    for (int quality = 40; quality <= 95; quality += 5) {
        const QString folder = dir.filePath(QStringLiteral("q%1").arg(quality));
        QDir().mkpath(folder);
        if (QProcess::execute(QStringLiteral(PARVEL_COMPRESS_CHILD),
                              {input, folder, QStringLiteral("150"), QString::number(quality)}) != 0)
            return 0;
        const QString out = folder + QStringLiteral("/0");
        const double now = likenessTo(input, out).ssim;
        const qint64 size = QFileInfo(out).size();
        if (now >= ssim) {
            if (lastSize == 0 || now <= lastSsim)
                return size;
            return lastSize + qint64(double(size - lastSize) * (ssim - lastSsim) / (now - lastSsim));
        }
        lastSsim = now;
        lastSize = size;
    }
    return 0;
}

void compressAgainstGhostscript(benchmark::State& state, const QString& input)
{
    if (!QFile::exists(input)) {
        state.SkipWithError("this machine has no such file");
        return;
    }
    QTemporaryDir dir;
    const QString gsOut = dir.filePath(QStringLiteral("gs.pdf"));
    // The catalogue's "recommended" level: 150 dpi, quality 70.
    const std::vector<std::string> ours{PARVEL_COMPRESS_CHILD, input.toStdString(),
                                        dir.path().toStdString(), "150", "70"};
    const std::vector<std::string> gs{"gs",
                                      "-q",
                                      "-dNOPAUSE",
                                      "-dBATCH",
                                      "-dSAFER",
                                      "-sDEVICE=pdfwrite",
                                      "-dPDFSETTINGS=/ebook",
                                      "-sOutputFile=" + gsOut.toStdString(),
                                      input.toStdString()};
    bench::Side oursSide, gsSide;
    if (!bench::runPairs(state, ours, gs, oursSide, gsSide))
        return;
    const qint64 inputSize = QFileInfo(input).size();
    const QString oursOut = dir.filePath(QStringLiteral("0"));
    const qint64 oursSize = QFileInfo(oursOut).size();
    const qint64 gsSize = QFileInfo(gsOut).size();
    state.counters["ours_ms"] = oursSide.ms();
    state.counters["gs_ms"] = gsSide.ms();
    state.counters["ratio"] = bench::pairedRatio(oursSide, gsSide);
    state.counters["ours_rss_MiB"] = oursSide.kib() / 1024;
    state.counters["gs_rss_MiB"] = gsSide.kib() / 1024;
    state.counters["memory_ratio"] = medianRatio(oursSide.peakKiB, gsSide.peakKiB);
    state.counters["input_kb"] = double(inputSize) / 1024;
    state.counters["ours_kb"] = double(oursSize) / 1024;
    state.counters["gs_kb"] = double(gsSize) / 1024;
    state.counters["size_ratio"] = gsSize > 0 ? double(oursSize) / double(gsSize) : 0;
    const Likeness oursLikeness = likenessTo(input, oursOut);
    const Likeness gsLikeness = likenessTo(input, gsOut);
    state.counters["ours_ssim"] = oursLikeness.ssim;
    state.counters["gs_ssim"] = gsLikeness.ssim;
    state.counters["ours_psnr"] = oursLikeness.psnr;
    state.counters["gs_psnr"] = gsLikeness.psnr;
    state.counters["goal"] = 1;
    if (gsSize > 0 && gsLikeness.ssim < 0.999)
        state.counters["size_ratio_same_ssim"] =
            double(sizeAtLikeness(input, gsLikeness.ssim, dir)) / double(gsSize);
}

void BM_CompressScan(benchmark::State& state)
{
    compressAgainstGhostscript(state, bench::scannedDocument(12));
}
BENCHMARK(BM_CompressScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_CompressMixed(benchmark::State& state)
{
    compressAgainstGhostscript(state, mixedDocument(4));
}
BENCHMARK(BM_CompressMixed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_CompressTextWithWholeFont(benchmark::State& state)
{
    compressAgainstGhostscript(state, wholeFontDocument(300));
}
BENCHMARK(BM_CompressTextWithWholeFont)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

// Manuals typeset by pdfTeX that Debian installs (libtasn1-doc, shared-mime-info).
void BM_CompressTeXManual(benchmark::State& state)
{
    static const char* const manuals[] = {
        "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
        "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    };
    compressAgainstGhostscript(state, QString::fromLatin1(manuals[state.range(0)]));
}
BENCHMARK(BM_CompressTeXManual)
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// Our side of the OCR comparison, as the tool engine's worker runs it: ocr-pdf on one file.
const bench::ChildWorkRegistration ocrChild("ocr-pdf", [](const std::vector<std::string>& args) {
    QTemporaryDir dir;
    const QString out = runTool(QStringLiteral("ocr-pdf"), QString::fromStdString(args.at(0)),
                                {{QStringLiteral("skipText"), false}}, dir);
    return QFileInfo(out).size() > 0 ? 0 : 1;
});

void BM_OcrAgainstTesseractPipeline(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty()) {
        state.SkipWithError("no tesseract command");
        return;
    }
    const std::string input = bench::scannedDocument(2).toStdString();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    // Both sides are fresh processes, run in alternating pairs.
    const std::string pipeline =
        "cd '" + folder + "' && rm -f page*.png page*.pdf && pdftoppm -r 300 -gray -png '" +
        input + "' page && for png in page*.png; do tesseract \"$png\" \"${png%.png}\" -l eng pdf "
        ">/dev/null 2>&1 || exit 1; done && qpdf --empty --pages page*.pdf -- joined.pdf";
    if (!bench::compareProcesses(state, "ours_ms", bench::childCommand("ocr-pdf", {input}),
                                 "pipeline_ms", {"sh", "-c", pipeline}))
        return;
    state.counters["goal"] = 1.2;
}
BENCHMARK(BM_OcrAgainstTesseractPipeline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // Tesseract's threads would make the two sides of the OCR comparison unequal.
    qputenv("OMP_THREAD_LIMIT", "1");
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
