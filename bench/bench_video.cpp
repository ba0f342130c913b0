// Compressing a 60-second 1080p clip with the compress-video settings (medium, at most 720
// high): our transcode, in a fresh process as the tool's worker runs it, against the ffmpeg
// command with the same size, bit rate, codecs and index at the front, in alternating pairs.
// The goal is at most 1.1 times the command's time; "ratio" is the median of the pairs' ratios.

#include "BenchSupport.h"
#include "engine/NativeVideo.h"
#include "engine/VideoPlan.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace parvel;

namespace {

using namespace parvel::bench;

// args holds the source path and then the output path, in the order the benchmark passes them to
// childCommand. Both must be there, because at() throws on a missing one.
int transcodeChild(const std::vector<std::string>& args)
{
    // A new file each time, as the command's -y gives it.
    QFile::remove(QString::fromStdString(args.at(1)));
    try {
        // The "medium" setting and the 720 limit are also given to planVideoEncoding in the
        // benchmark, which sets the size and bit rate of the ffmpeg command. Change them in both
        // places, or the two sides no longer do the same work.
        NativeVideo::transcode(QString::fromStdString(args.at(0)), QString::fromStdString(args.at(1)),
                               QStringLiteral("medium"), 720, true, std::nullopt, {});
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
// Registered while static objects are set up, before main() handles its arguments. The name must
// match the one given to childCommand below.
const ChildWorkRegistration transcodeWork("transcode", transcodeChild);

// True only for a normal exit with code 0. On failure, out is left as it was.
bool runCommand(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(program, args);
    // The limit is in milliseconds: 1,800,000 is 30 minutes. The wait also fails when the program
    // can't be started, and the exit status is tested before the exit code because the code means
    // nothing after a crash.
    if (!process.waitForFinished(1'800'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// The source as the plan sees it, read by ffprobe.
VideoTrackFacts facts(const QString& file)
{
    QByteArray json;
    runCommand(QStringLiteral("ffprobe"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                QStringLiteral("v:0"), QStringLiteral("-show_streams"), QStringLiteral("-of"),
                QStringLiteral("json"), file},
               &json);
    // ffprobe lists the chosen streams in a "streams" array. With v:0 selected, its first entry is
    // the file's first video stream.
    const QJsonObject s = QJsonDocument::fromJson(json)
                              .object()
                              .value(QStringLiteral("streams"))
                              .toArray()
                              .first()
                              .toObject();
    VideoTrackFacts f;
    f.width = s.value(QStringLiteral("width")).toDouble();
    f.height = s.value(QStringLiteral("height")).toDouble();
    // The rate comes as a fraction in text: "30/1" gives 30 and "30000/1001" about 29.97. ffprobe
    // writes "0/0" for an unknown rate, and the test on the denominator then keeps the field's
    // default instead of dividing by zero.
    const QStringList rate = s.value(QStringLiteral("avg_frame_rate")).toString().split(u'/');
    if (rate.size() == 2 && rate[1].toDouble() > 0)
        f.frameRate = rate[0].toDouble() / rate[1].toDouble();
    f.dataRate = s.value(QStringLiteral("bit_rate")).toString().toDouble();
    return f;
}

// Makes the source clip once, plans the encoding from it, then lets runPairs run both sides on
// that same clip. The counters are filled only when the pairs succeed.
void BM_Compress1080pAgainstCommand(benchmark::State& state)
{
    // Holds all three clips and deletes them when the function returns, so the output sizes have
    // to be read before then.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.mp4"));
    // A generated picture and tone, so no sample file is needed: 60 s at 30 frames a second is
    // 1800 frames. The sound is made at 44.1 kHz while the command below asks for 48 kHz, so the
    // command has to resample it too.
    if (!runCommand(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=60"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=44100:duration=60"),
                     QStringLiteral("-c:v"),
                     QStringLiteral("libx264"),
                     QStringLiteral("-preset"),
                     QStringLiteral("veryfast"),
                     QStringLiteral("-b:v"),
                     QStringLiteral("8M"),
                     QStringLiteral("-pix_fmt"),
                     QStringLiteral("yuv420p"),
                     QStringLiteral("-c:a"),
                     QStringLiteral("aac"),
                     source})) {
        state.SkipWithError("ffmpeg couldn't make the source clip");
        return;
    }
    const VideoEncodingPlan plan = planVideoEncoding(facts(source), "medium", 720);
    const QString ours = dir.filePath(QStringLiteral("ours.mp4"));
    const QString theirs = dir.filePath(QStringLiteral("theirs.mp4"));
    // -y lets ffmpeg replace theirs.mp4 from the pair before. The size and bit rate come from the
    // plan rather than being written out here, so they follow any change in it.
    const QStringList command{QStringLiteral("-v"),
                              QStringLiteral("error"),
                              QStringLiteral("-y"),
                              QStringLiteral("-i"),
                              source,
                              QStringLiteral("-vf"),
                              QStringLiteral("scale=%1:%2").arg(plan.width).arg(plan.height),
                              QStringLiteral("-c:v"),
                              QStringLiteral("libx264"),
                              QStringLiteral("-profile:v"),
                              QStringLiteral("high"),
                              QStringLiteral("-pix_fmt"),
                              QStringLiteral("yuv420p"),
                              QStringLiteral("-b:v"),
                              QString::number(plan.bitRate),
                              QStringLiteral("-c:a"),
                              QStringLiteral("aac"),
                              QStringLiteral("-b:a"),
                              QStringLiteral("128k"),
                              QStringLiteral("-ac"),
                              QStringLiteral("2"),
                              QStringLiteral("-ar"),
                              QStringLiteral("48000"),
                              QStringLiteral("-movflags"),
                              QStringLiteral("+faststart"),
                              theirs};

    // Both sides are fresh processes: ours runs the transcode as the tool's worker does.
    Side a, b;
    // The program's name has to be the first element, followed by its arguments, as in the command
    // that childCommand gives for our side.
    std::vector<std::string> theirsCommand{"ffmpeg"};
    for (const QString& arg : command)
        theirsCommand.push_back(arg.toStdString());
    // Our side is passed first and fills a, and ffmpeg fills b; the counters below rely on that
    // order.
    if (!runPairs(state, childCommand("transcode", {source.toStdString(), ours.toStdString()}),
                  theirsCommand, a, b))
        return;
    state.counters["ours_s"] = a.ms() / 1000;
    state.counters["command_s"] = b.ms() / 1000;
    // Taken pair by pair, so it need not equal ours_s divided by command_s. Pairs of 10/10, 12/8
    // and 9/10 seconds have the ratios 1.0, 1.5 and 0.9, and their median is 1.0.
    state.counters["ratio"] = pairedRatio(a, b);
    state.counters["goal"] = 1.1;
    // Both sides write to the same path in each pair, so these are the sizes from the last one.
    // They show whether a faster time was paid for with a larger or smaller file.
    state.counters["out_bytes"] = double(QFileInfo(ours).size());
    state.counters["command_bytes"] = double(QFileInfo(theirs).size());
}

// The work happens in other processes, so the time is supplied by hand instead of being taken from
// this one. The fixed count stops the library from choosing its own number of these long runs.
BENCHMARK(BM_Compress1080pAgainstCommand)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
