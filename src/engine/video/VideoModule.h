#pragma once

// The C entry points of the video module (FFmpeg lives only there, so that starting the program
// never loads it). Every call answers 0 on success, or writes a failure code into `code`.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ParvelVideoCalls {
    void* context;
    // The fraction done of the video track; not clamped.
    void (*progress)(void* context, double fraction);
    // Non-zero stops the work; the call then answers the code "cancelled".
    int (*cancelled)(void* context);
};

struct ParvelVideoInfo {
    int hasVideo;
    int hasAudio;
    double duration; // seconds, 0 when unknown
};

struct ParvelTranscodeRequest {
    const char* input;
    const char* output;
    const char* quality;
    int64_t maxHeight;
    int keepAudio;
    int hasRange;
    double rangeStart; // seconds
    double rangeEnd;   // seconds
};

typedef int (*ParvelVideoProbeFn)(const char* path, struct ParvelVideoInfo* info, char* code,
                                  size_t codeSize);
typedef int (*ParvelVideoTranscodeFn)(const struct ParvelTranscodeRequest* request,
                                      const struct ParvelVideoCalls* calls, char* code,
                                      size_t codeSize);
// Copies the compressed streams into an MP4 with the index at the front: all video streams,
// and the audio too when `keepAudio` is set. Fails with "container" when MP4 can't hold them.
typedef int (*ParvelVideoRemuxFn)(const char* input, const char* output, int keepAudio,
                                  const struct ParvelVideoCalls* calls, char* code,
                                  size_t codeSize);

#ifdef __cplusplus
}
#endif
