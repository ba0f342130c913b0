/*
 * Works out the frame size and bit rate for re-encoding a video track, and folds per-file progress
 * into one batch figure. The plan takes its scale from the displayed height, applies it to the
 * stored sides, then derives the bit rate from the scaled size.
 */
#include "engine/VideoPlan.h"

#include <algorithm>
#include <cmath>

namespace parvel {

const std::set<std::string>& nativeVideoSlugs()
{
    static const std::set<std::string> slugs{"compress-video", "mov-to-mp4", "mute-video",
                                             "trim-video"};
    return slugs;
}

double videoQualityFactor(const std::string& quality)
{
    if (quality == "high")
        return 0.1;
    if (quality == "low")
        return 0.045;
    if (quality == "verylow")
        return 0.03;
    // Any unrecognised quality also lands here.
    return 0.07;
}

namespace {

int evenSide(double side, double scale)
{
    // std::round rounds halves away from zero.
    const double half = std::round(side * scale / 2.0);
    // Rounding the half keeps the side even: 405 unscaled gives 203, then 406.
    return std::max(2, static_cast<int>(half) * 2);
}

} // namespace

VideoEncodingPlan planVideoEncoding(const VideoTrackFacts& track, const std::string& quality,
                                    std::int64_t maxHeight)
{
    const VideoTransform& t = track.transform;
    // After a quarter turn d is 0, so the stored width supplies the displayed height; abs drops
    // the sign of a flip.
    const double displayHeight = std::abs(t.b * track.width + t.d * track.height);
    double scale = 1.0;
    if (maxHeight >= 1 && displayHeight > static_cast<double>(maxHeight))
        scale = static_cast<double>(maxHeight) / displayHeight;

    VideoEncodingPlan plan;
    plan.width = evenSide(track.width, scale);
    plan.height = evenSide(track.height, scale);
    const double fps = track.frameRate > 0 ? track.frameRate : 30.0;
    plan.bitRate =
        static_cast<std::int64_t>(fps * plan.width * plan.height * videoQualityFactor(quality));
    const bool uncapped = quality == "high" && maxHeight <= 0;
    // An unknown source rate sets no cap.
    if (track.dataRate > 0 && !uncapped)
        plan.bitRate = std::min(plan.bitRate, static_cast<std::int64_t>(track.dataRate * 0.8));
    return plan;
}

double overallVideoProgress(double fraction, int index, int files)
{
    if (files <= 0)
        return 0;
    // NaN fails the comparison and becomes 0. With index 1 of 4 files, 0.5 gives 0.375.
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    return (f + index) / files;
}

} // namespace parvel
