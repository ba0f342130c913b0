#pragma once

// How a video is re-encoded: frame size and bit rate from the source track and the quality
// word. Plain numbers only, so the video module and the tests share it without FFmpeg or Qt.
#include <cstdint>
#include <set>
#include <string>

namespace parvel {

// The tools that run on this machine through the video module.
const std::set<std::string>& nativeVideoSlugs();

// Bits per pixel and frame for a quality word; words it doesn't know count as "medium".
double videoQualityFactor(const std::string& quality);

// A track's 2 × 2 display transform: x' = a·x + c·y, y' = b·x + d·y.
struct VideoTransform {
    double a = 1, b = 0, c = 0, d = 1;
};

struct VideoTrackFacts {
    double width = 0; // natural (stored) size, pixels
    double height = 0;
    VideoTransform transform;
    double frameRate = 0; // nominal; 0 when unknown
    double dataRate = 0;  // estimated bits per second; 0 when unknown
};

struct VideoEncodingPlan {
    int width = 2; // even, at least 2
    int height = 2;
    std::int64_t bitRate = 0;
};

// The frame keeps the track's stored orientation (the transform rides along as metadata); it is
// scaled so that the displayed height is at most `maxHeight` (no limit when 0 or less), never
// enlarged. The bit rate follows the quality word and is held to 80 % of the source's rate,
// except for a full-size "high" encode.
VideoEncodingPlan planVideoEncoding(const VideoTrackFacts& track, const std::string& quality,
                                    std::int64_t maxHeight);

// The overall fraction of a run when file `index` of `files` is `fraction` done.
double overallVideoProgress(double fraction, int index, int files);

} // namespace parvel
