#pragma once

// The video tools that run on this machine: compress-video, mov-to-mp4, mute-video and
// trim-video. They run in the engine's worker and re-encode through the video module, which
// this file loads on first use.
#include "engine/ToolJob.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace parvel::NativeVideo {

// A failure of the video tools, by its code: "noVideo", "alreadySmall", "range",
// "unknownTool", "videoCodec", "unreadable", "cancelled".
class Failure : public ToolFailure {
public:
    using ToolFailure::ToolFailure;
};

struct Output {
    QString path;
    QString name; // the name the output is placed under: base name and the tool's suffix
};

struct Range {
    double start = 0;
    double end = 0;
};

using Progress = std::function<void(double)>;
using Cancelled = std::function<bool()>;

// Re-encodes `input` into an MP4 at `output`: H.264 video at the plan's size and bit rate, the
// first audio track as AAC when `keepAudio`, only `range` when given. No partial file is left
// behind when it fails or is cancelled.
void transcode(const QString& input, const QString& output, const QString& quality,
               qint64 maxHeight, bool keepAudio, std::optional<Range> range,
               const Progress& progress, const Cancelled& cancelled = {});

// Runs a tool on each file in turn; output i goes to `outputPath(i)`. Throws the first
// failure met.
std::vector<Output> runNativeVideoTool(const QString& slug, const QStringList& files,
                                       const std::map<QString, QString>& options,
                                       const std::function<QString(int)>& outputPath,
                                       const std::function<void(int, int, double)>& progress,
                                       const Cancelled& cancelled = {});

// The options as the tools read them: "maxHeight" as a whole number in decimal, "startSec"
// and "endSec" as numbers; the fallback when the text is anything else.
qint64 parseWholeNumber(const QString& text, qint64 fallback);
double parseNumber(const QString& text, double fallback);

} // namespace parvel::NativeVideo
