/*
 * Turns a tool slug and its text options into calls on a video library that is loaded at run time
 * as three C function pointers. For each file, runNativeVideoTool probes first, then picks a plain
 * re-encode or a stream copy with a re-encode behind it, and collects the output names;
 * addVideoTools wraps this as the entry for jobs. C++ callbacks cross the C boundary through
 * Calls, and errors come back as text in a small buffer that is rethrown as Failure. The loaded
 * function table is shared by all runs in the process.
 */
#include "engine/NativeVideo.h"

#include "engine/video/VideoModule.h"
#include "engine/VideoPlan.h"
#include "platform/LoadableModule.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace parvel::NativeVideo {

namespace {

// The entry points are either all set or all null, because module() drops a partial set. That is
// why testing `probe` alone is enough there.
struct Module {
    ParvelVideoProbeFn probe = nullptr;
    ParvelVideoTranscodeFn transcode = nullptr;
    ParvelVideoRemuxFn remux = nullptr;
};

// FFmpeg is loaded by the first video run only, never when a worker starts.
const Module& module()
{
    // A function-local static is initialised once, even when several threads arrive together. An
    // all-null table is kept too, so later calls throw again without another attempt to load.
    static const Module loaded = [] {
        const QString name = QStringLiteral(PARVEL_VIDEO_MODULE_NAME);
        const QString built = QStringLiteral(PARVEL_VIDEO_MODULE_BUILT);
        Module m;
        m.probe = reinterpret_cast<ParvelVideoProbeFn>(
            loadModuleSymbol(name, built, "parvel_video_probe"));
        m.transcode = reinterpret_cast<ParvelVideoTranscodeFn>(
            loadModuleSymbol(name, built, "parvel_video_transcode"));
        m.remux = reinterpret_cast<ParvelVideoRemuxFn>(
            loadModuleSymbol(name, built, "parvel_video_remux"));
        // A module that has probe and transcode but lacks remux counts as absent.
        return m.probe && m.transcode && m.remux ? m : Module{};
    }();
    // Without the module nothing can be read or written: the runner hands the run on.
    if (!loaded.probe)
        throw Failure(QStringLiteral("videoCodec"));
    return loaded;
}

// Holds pointers to the callbacks, not copies, and c() hands out the address of the object itself.
// The Calls object and both callbacks must therefore outlive the module call, so callers keep it
// in a named local.
struct Calls {
    const Progress* progress;
    const Cancelled* cancelled;

    ParvelVideoCalls c() const
    {
        // The const_cast only serves the void* of the C struct; both lambdas read through a const
        // pointer again. They capture nothing, which lets them convert to plain function pointers.
        return {const_cast<Calls*>(this),
                [](void* self, double f) {
                    const auto* calls = static_cast<Calls*>(self);
                    // Calling an empty std::function throws, so an unset progress callback is
                    // skipped here, and an unset cancel callback reads as "not cancelled" below.
                    if (*calls->progress)
                        (*calls->progress)(f);
                },
                [](void* self) {
                    const auto* calls = static_cast<Calls*>(self);
                    return (*calls->cancelled && (*calls->cancelled)()) ? 1 : 0;
                }};
    }
};

// Zero means success. For other results the text in `code` becomes the failure code, or
// "videoCodec" when the buffer is still empty, which works because callers zero the buffer first.
void throwIfFailed(int result, const char* code)
{
    if (result != 0)
        throw Failure(QString::fromLatin1(code[0] ? code : "videoCodec"));
}

ParvelVideoInfo probe(const QString& file)
{
    ParvelVideoInfo info{};
    char code[64] = {};
    // The temporary from encodeName lives until the end of this whole statement, so its raw
    // pointer stays valid during the probe.
    throwIfFailed(module().probe(QFile::encodeName(file).constData(), &info, code, sizeof code),
                  code);
    return info;
}

// A copy of the compressed streams into MP4 where the container takes them, else a re-encode
// at the best quality and full size.
void copyOrReencode(const QString& input, const QString& output, bool keepAudio,
                    const Progress& progress, const Cancelled& cancelled)
{
    const Calls calls{&progress, &cancelled};
    const ParvelVideoCalls c = calls.c();
    char code[64] = {};
    const QByteArray in = QFile::encodeName(input), out = QFile::encodeName(output);
    if (module().remux(in.constData(), out.constData(), keepAudio ? 1 : 0, &c, code, sizeof code) ==
        0)
        return;
    // Cancellation ends the run here; any other remux error, whatever its code, leads on to the
    // re-encode.
    if (qstrcmp(code, "cancelled") == 0)
        throw Failure(QStringLiteral("cancelled"));
    // Whatever the failed copy left at this path goes before the second attempt writes there.
    QFile::remove(output);
    transcode(input, output, QStringLiteral("high"), 0, keepAudio, std::nullopt, progress,
              cancelled);
}

// A key that is present with empty text returns that empty text, not the fallback. The number
// parsers then apply their own fallback to it.
QString optionOr(const std::map<QString, QString>& options, const char* key,
                 const QString& fallback)
{
    const auto found = options.find(QString::fromLatin1(key));
    return found == options.end() ? fallback : found->second;
}

} // namespace

// The pattern settles the syntax and toLongLong the range. "+720" gives 720; "720.5" and "0x2D0"
// fail the match, and "99999999999999999999" matches but overflows, so these three give the
// fallback.
qint64 parseWholeNumber(const QString& text, qint64 fallback)
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(text).hasMatch())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : fallback;
}

double parseNumber(const QString& text, double fallback)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!number.match(text).hasMatch())
        return fallback;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : fallback;
}

// The request carries raw pointers into `in`, `out` and `word`, so these locals must live until
// the module call returns. Callers that want the full size pass 0 as `maxHeight`.
void transcode(const QString& input, const QString& output, const QString& quality,
               qint64 maxHeight, bool keepAudio, std::optional<Range> range,
               const Progress& progress, const Cancelled& cancelled)
{
    const QByteArray in = QFile::encodeName(input), out = QFile::encodeName(output),
                     word = quality.toUtf8();
    ParvelTranscodeRequest request{};
    request.input = in.constData();
    request.output = out.constData();
    request.quality = word.constData();
    request.maxHeight = maxHeight;
    request.keepAudio = keepAudio ? 1 : 0;
    // Without a range both bounds are 0 as well, so the flag is what tells a whole-file run from a
    // range.
    request.hasRange = range ? 1 : 0;
    request.rangeStart = range ? range->start : 0;
    request.rangeEnd = range ? range->end : 0;
    const Calls calls{&progress, &cancelled};
    const ParvelVideoCalls c = calls.c();
    char code[64] = {};
    throwIfFailed(module().transcode(&request, &c, code, sizeof code), code);
}

// The list is returned only after the last file: a failure on file 3 of 5 loses the first two
// entries, while this function leaves their files in place. An empty file list returns an empty
// result without loading the module or looking at the slug.
std::vector<Output> runNativeVideoTool(const QString& slug, const QStringList& files,
                                       const std::map<QString, QString>& options,
                                       const std::function<QString(int)>& outputPath,
                                       const std::function<void(int, int, double)>& progress,
                                       const Cancelled& cancelled)
{
    std::vector<Output> outputs;
    const int count = int(files.size());
    for (int i = 0; i < count; ++i) {
        const QString& file = files[i];
        const QFileInfo info(file);
        // Only the last suffix is cut, so "a.b.mov" gives "a.b". A name with an empty suffix, such
        // as "clip.", is kept whole.
        const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
        // Adds the file's index and the file count to the module's bare fraction. Capturing
        // `progress` by reference works because the sink is used only within this iteration.
        const Progress sink = [&progress, i, count](double f) {
            if (progress)
                progress(i, count, overallVideoProgress(f, 0, 1));
        };
        const QString out = outputPath(i);

        // Probing comes before the slug is compared, so a file that can't be read fails with its
        // own code even under an unknown slug.
        const ParvelVideoInfo facts = probe(file);
        if (!facts.hasVideo)
            throw Failure(QStringLiteral("noVideo"));

        if (slug == QLatin1String("compress-video")) {
            const QString quality = optionOr(options, "vquality", QStringLiteral("medium"));
            // The first 720 covers a missing option, the second covers text that is no whole
            // number, such as "abc".
            const qint64 maxHeight =
                parseWholeNumber(optionOr(options, "maxHeight", QStringLiteral("720")), 720);
            transcode(file, out, quality, maxHeight, true, std::nullopt, sink, cancelled);
            // A lone file that didn't get smaller is not worth keeping.
            const qint64 inputSize = info.size();
            // An equal size counts as not smaller. With several files a larger result is kept, so
            // that one file doesn't end the whole run, and an input size of 0 skips the test.
            if (count == 1 && inputSize > 0 && QFileInfo(out).size() >= inputSize) {
                QFile::remove(out);
                throw Failure(QStringLiteral("alreadySmall"));
            }
            outputs.push_back({out, base + QStringLiteral("-compressed.mp4")});
        } else if (slug == QLatin1String("mov-to-mp4")) {
            copyOrReencode(file, out, true, sink, cancelled);
            outputs.push_back({out, base + QStringLiteral(".mp4")});
        } else if (slug == QLatin1String("mute-video")) {
            copyOrReencode(file, out, false, sink, cancelled);
            outputs.push_back({out, base + QStringLiteral("-muted.mp4")});
        } else if (slug == QLatin1String("trim-video")) {
            const double start = parseNumber(optionOr(options, "startSec", QStringLiteral("0")), 0);
            const double end = parseNumber(optionOr(options, "endSec", QStringLiteral("10")), 10);
            if (!(end > start))
                throw Failure(QStringLiteral("range"));
            // The negated form also rejects a duration that is NaN. A start of 10 in a clip of 10
            // seconds fails, since nothing would be left to keep.
            if (!(facts.duration > start))
                throw Failure(QStringLiteral("range"));
            // The end is cut to the clip: 5 to 60 in a clip of 12.5 seconds becomes 5 to 12.5.
            // After the two checks above the span can't be empty.
            const Range span{start, std::min(facts.duration, end)};
            transcode(file, out, QStringLiteral("high"), 0, true, span, sink, cancelled);
            outputs.push_back({out, base + QStringLiteral("-trimmed.mp4")});
        } else {
            throw Failure(QStringLiteral("unknownTool"));
        }
        // Catches a cancel that came after the module had finished this file, before the next one
        // starts.
        if (cancelled && cancelled())
            throw Failure(QStringLiteral("cancelled"));
    }
    return outputs;
}

} // namespace parvel::NativeVideo

namespace parvel {

void addVideoTools(std::map<QString, ToolRun>& tools)
{
    for (const std::string& slug : nativeVideoSlugs()) {
        const QString name = QString::fromStdString(slug);
        // Each closure owns a copy of `name`, because the loop variables are gone by the time the
        // tool runs.
        tools[name] = [name](ToolJob& job) {
            std::map<QString, QString> options;
            // Reading through job.text turns the option values into the text form that the parsers
            // above expect.
            for (auto it = job.options.begin(); it != job.options.end(); ++it)
                options[it.key()] = job.text(it.key());
            // No cancel callback is passed, so the empty default applies and the checks for it are
            // skipped.
            const auto outputs = NativeVideo::runNativeVideoTool(
                name, job.inputs, options, [&job](int i) { return job.outputPath(i); },
                job.progress);
            // Only names go back, in input order; the path of output i is already known to the job
            // as outputPath(i).
            QJsonArray names;
            for (const auto& output : outputs)
                names.append(QJsonObject{{QStringLiteral("name"), output.name}});
            return names;
        };
    }
}

} // namespace parvel
