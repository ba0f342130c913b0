// Inked company stamps, each as a fresh process: lifting the ink off a 4000 x 3000 JPEG photo of
// a stamp (goal under 1 s, peak memory under 100 MB) and rendering the default seal (goal under
// 1 s). Counters: "extract_s", "extract_peak_MiB", "render_s", with their goals.

#include "BenchSupport.h"
#include "fixtures/PdfBuilder.h"
#include "stamps/InkStamp.h"
#include "stamps/StampExtraction.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>

using namespace parvel;

namespace {

const QString& photoPath()
{
    static const QString path = [] {
        // At four bytes a pixel this image takes 48,000,000 bytes, about 46 MiB. A child that
        // decodes it whole in that format has room for barely one more such copy under the 100 MiB
        // goal.
        QImage photo(4000, 3000, QImage::Format_RGB32);
        photo.fill(QColor(246, 243, 236));
        QPainter p(&photo);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink(40, 60, 160);
        p.setPen(QPen(ink, 40));
        // The pen is centred on the radius, so this ring covers 880 to 920 pixels from the centre.
        // The thinner one inside covers 773 to 787, and the bar is centred on the same point.
        p.drawEllipse(QPointF(2000, 1500), 900, 900);
        p.setPen(QPen(ink, 14));
        p.drawEllipse(QPointF(2000, 1500), 780, 780);
        p.fillRect(QRectF(1400, 1400, 1200, 200), ink);
        // A shadow along one edge, as a photo has.
        p.fillRect(QRectF(0, 0, 4000, 120), QColor(90, 90, 95));
        // Drawing has to be finished before the image is saved.
        p.end();
        const QString out = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-stamp.jpg"));
        photo.save(out, "JPEG", 90);
        return out;
    }();
    return path;
}

// The name must match the one given to timeChild, and a null image becomes exit code 1.
const bench::ChildWorkRegistration extract("extract", [](const std::vector<std::string>& args) {
    return extractStampInk(QString::fromStdString(args.at(0)), 0.5).isNull() ? 1 : 0;
});

const bench::ChildWorkRegistration render("render", [](const std::vector<std::string>&) {
    return renderInkStamp(InkStampSpec::defaultSpec()).isNull() ? 1 : 0;
});

// Runs the named work in a fresh process on each iteration and reports medians. `secondsName` also
// names the goal counter: "extract_s" gets "goal_extract_s". The limits, 1 s and 100 MiB, are
// fixed here for every caller. A null `peakName` leaves the memory counters out.
void timeChild(benchmark::State& state, const char* work, const std::vector<std::string>& args,
               const char* secondsName, const char* peakName)
{
    const std::vector<std::string> command = bench::childCommand(work, args);
    std::vector<double> seconds, peaks;
    for (auto _ : state) {
        const bench::ChildRun run = bench::runChild(command);
        if (!run.ok) {
            // One failed run ends the benchmark before any counter is set, so no median is taken
            // from part of the runs.
            state.SkipWithError("the stamp work failed");
            return;
        }
        seconds.push_back(run.seconds);
        peaks.push_back(run.peakKiB / 1024);
        // The benchmarks use manual time, so the reported time is the child's own measure and not
        // that of the loop around it.
        state.SetIterationTime(run.seconds);
    }
    state.counters[secondsName] = bench::median(seconds);
    state.counters[std::string("goal_") + secondsName] = 1;
    if (peakName) {
        state.counters[peakName] = bench::median(peaks);
        state.counters[std::string("goal_") + peakName] = 100;
    }
}

void BM_ExtractFromPhoto(benchmark::State& state)
{
    // The photo is drawn and saved while the arguments are made, before timeChild's first run, so
    // that work isn't timed.
    timeChild(state, "extract", {photoPath().toStdString()}, "extract_s", "extract_peak_MiB");
}
BENCHMARK(BM_ExtractFromPhoto)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenderDefaultSeal(benchmark::State& state)
{
    timeChild(state, "render", {}, "render_s", nullptr);
}
BENCHMARK(BM_RenderDefaultSeal)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
