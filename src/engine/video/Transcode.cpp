// The video module: re-encoding to H.264/AAC in MP4 and copying streams into MP4, on FFmpeg's
// libraries. Built as a module of its own so that only a worker that runs a video tool loads
// FFmpeg.
#include "engine/video/VideoModule.h"
#include "engine/VideoPlan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#define PARVEL_VIDEO_EXPORT extern "C" __attribute__((visibility("default")))

namespace parvel {
namespace {

// Carries a failure code from any depth up to `guarded`. The pointer isn't owned, so it must name
// text that outlives the throw, such as a string literal.
struct VideoError {
    const char* code;
};

constexpr const char* kCodec = "videoCodec";
constexpr const char* kCancelled = "cancelled";

void check(int result, const char* code = kCodec)
{
    if (result < 0)
        throw VideoError{code};
}

// Hands the pointer back, so that an allocation can be checked within the expression or member
// initializer that stores it.
template <typename T> T* need(T* pointer, const char* code = kCodec)
{
    if (!pointer)
        throw VideoError{code};
    return pointer;
}

// Owners of FFmpeg's objects, so that every way out of a call frees them.
struct Input {
    AVFormatContext* ctx = nullptr;
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { avformat_close_input(&ctx); }
};
// From `openOutput` on, every way out before `finishOutput` ends deletes the file at `path`. The
// I/O handle hangs on the context, so it has to be closed before the context is freed.
struct Output {
    AVFormatContext* ctx = nullptr;
    std::string path;
    bool opened = false;
    bool done = false;
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output()
    {
        if (ctx && opened)
            avio_closep(&ctx->pb);
        avformat_free_context(ctx);
        // A half-written file is of no use to anybody.
        if (!done && !path.empty())
            std::remove(path.c_str());
    }
};
struct Codec {
    AVCodecContext* ctx = nullptr;
    Codec() = default;
    // Moving leaves the source null, so the context has one owner when `openDecoder` returns it.
    // Move assignment swaps instead: a context held before goes to the temporary, whose destructor
    // frees it.
    Codec(Codec&& other) noexcept : ctx(std::exchange(other.ctx, nullptr)) {}
    Codec& operator=(Codec&& other) noexcept
    {
        std::swap(ctx, other.ctx);
        return *this;
    }
    ~Codec() { avcodec_free_context(&ctx); }
};
struct Packet {
    AVPacket* p = need(av_packet_alloc());
    Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    ~Packet() { av_packet_free(&p); }
};
struct Frame {
    AVFrame* f = need(av_frame_alloc());
    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() { av_frame_free(&f); }
};

// Answers -1 rather than throwing, so that each caller picks its own code: the probe says
// "unreadable", the other two "videoCodec". When the stream scan fails, the context is already in
// `in` and its destructor closes it.
int openInput(Input& in, const char* path)
{
    if (avformat_open_input(&in.ctx, path, nullptr, nullptr) < 0)
        return -1;
    if (avformat_find_stream_info(in.ctx, nullptr) < 0)
        return -1;
    return 0;
}

// FFmpeg lists cover art as a video stream too. Leaving attached pictures out keeps a song with a
// cover from passing as a video.
bool isVideo(const AVStream* s)
{
    return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

int firstStream(const AVFormatContext* ctx, AVMediaType type)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        if (type == AVMEDIA_TYPE_VIDEO ? isVideo(s) : s->codecpar->codec_type == type)
            return static_cast<int>(i);
    }
    return -1;
}

// Seconds. The container's own duration wins, in microseconds: 12,500,000 gives 12.5. Without one,
// the longest stream counts: 1,800,000 ticks of 1/90000 give 20. The result is 0 when no stream
// knows its length either, and callers test for that before they divide.
double durationOf(const AVFormatContext* ctx)
{
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
        return double(ctx->duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        if (s->duration != AV_NOPTS_VALUE)
            longest = std::max(longest, double(s->duration) * av_q2d(s->time_base));
    }
    return longest;
}

// Null when there is no matrix or it is shorter than nine 32-bit numbers; both users copy that
// many bytes without a further test.
const uint8_t* displayMatrix(const AVStream* s)
{
    size_t size = 0;
    const uint8_t* m = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return m && size >= 9 * sizeof(int32_t) ? m : nullptr;
}

// The rotation travels as metadata, as it came.
void copyDisplayMatrix(const AVStream* from, AVStream* to)
{
    if (const uint8_t* m = displayMatrix(from)) {
        uint8_t* copy =
            need(av_stream_new_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        std::memcpy(copy, m, 9 * sizeof(int32_t));
    }
}

VideoTrackFacts factsOf(const AVStream* s)
{
    VideoTrackFacts facts;
    facts.width = s->codecpar->width;
    facts.height = s->codecpar->height;
    if (const uint8_t* bytes = displayMatrix(s)) {
        int32_t m[9];
        // The third number of each row isn't part of the 2 × 2 transform, hence the indices 0, 1,
        // 3 and 4. For example, 0, 65536, -65536, 0 at those places becomes a = 0, b = 1, c = -1,
        // d = 0, a quarter turn that swaps width and height on display.
        std::memcpy(m, bytes, sizeof m);
        // 16.16 fixed point; x' = a·x + c·y, y' = b·x + d·y.
        facts.transform = {m[0] / 65536.0, m[1] / 65536.0, m[3] / 65536.0, m[4] / 65536.0};
    }
    // A zero denominator means that the rate is unknown; dividing by it would give no usable
    // number.
    facts.frameRate = s->avg_frame_rate.den ? av_q2d(s->avg_frame_rate) : 0;
    facts.dataRate = double(s->codecpar->bit_rate);
    return facts;
}

void openOutput(Output& out, const char* path)
{
    out.path = path;
    check(avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", path));
}

// Call this once all streams are added, because the header describes them. Writing it may also
// change a stream's time base, which is why packets are rescaled to the stream's value afterwards.
void startOutput(Output& out)
{
    check(avio_open(&out.ctx->pb, out.path.c_str(), AVIO_FLAG_WRITE));
    // Set before the header is written, so that the destructor closes the file if the header
    // fails.
    out.opened = true;
    AVDictionary* options = nullptr;
    // The index goes to the front, so that players can start before the whole file is there.
    av_dict_set(&options, "movflags", "+faststart", 0);
    // The result is kept until the dictionary is freed, since `check` may throw past the free.
    const int result = avformat_write_header(out.ctx, &options);
    av_dict_free(&options);
    check(result);
}

// `done` comes last: an error while writing the trailer or closing the file still leaves it false,
// and the destructor then removes the incomplete file.
void finishOutput(Output& out)
{
    check(av_write_trailer(out.ctx));
    check(avio_closep(&out.ctx->pb));
    out.opened = false;
    out.done = true;
}

// A null `calls` or a null callback means that nobody can cancel; `report` treats a missing
// progress callback the same way.
bool cancelled(const ParvelVideoCalls* calls)
{
    return calls && calls->cancelled && calls->cancelled(calls->context);
}

void report(const ParvelVideoCalls* calls, double fraction)
{
    if (calls && calls->progress)
        calls->progress(calls->context, fraction);
}

Codec openDecoder(const AVStream* s)
{
    Codec dec;
    const AVCodec* codec = need(avcodec_find_decoder(s->codecpar->codec_id));
    dec.ctx = need(avcodec_alloc_context3(codec));
    check(avcodec_parameters_to_context(dec.ctx, s->codecpar));
    // Tells the decoder the unit of the packets' timestamps. The thread count of 0 below lets
    // FFmpeg choose the number of threads.
    dec.ctx->pkt_timebase = s->time_base;
    dec.ctx->thread_count = 0;
    check(avcodec_open2(dec.ctx, codec, nullptr));
    return dec;
}

// One re-encode from start to finish.
class Transcoder {
public:
    // Keeps a reference to the request and the bare `calls` pointer, so both must outlive this
    // object.
    Transcoder(const ParvelTranscodeRequest& request, const ParvelVideoCalls* calls)
        : m_request(request), m_calls(calls)
    {
    }

    // The order matters: the set-up methods read the output format's flags and add streams, so the
    // output context comes before them and the header after them. Seeking waits until everything
    // is ready to take packets.
    void run()
    {
        if (openInput(m_in, m_request.input) < 0)
            throw VideoError{kCodec};
        m_videoIndex = firstStream(m_in.ctx, AVMEDIA_TYPE_VIDEO);
        if (m_videoIndex < 0)
            throw VideoError{kCodec};
        const AVStream* video = m_in.ctx->streams[m_videoIndex];
        m_plan = planVideoEncoding(factsOf(video), m_request.quality ? m_request.quality : "",
                                   m_request.maxHeight);
        // A range that begins before the video does begins with it: the output never opens
        // on a gap.
        m_start = m_request.hasRange ? std::max(0.0, m_request.rangeStart) : 0;
        // Without a range the end is infinite, so the end tests never stop the run. With a range
        // of 5 to 15 the denominator is 10, and a frame at 7.5 s reports 0.25.
        m_end = m_request.hasRange ? m_request.rangeEnd : std::numeric_limits<double>::infinity();
        m_denominator = m_request.hasRange ? m_end - m_start : durationOf(m_in.ctx);

        openOutput(m_out, m_request.output);
        setUpVideo(video);
        if (m_request.keepAudio) {
            m_audioIndex = firstStream(m_in.ctx, AVMEDIA_TYPE_AUDIO);
            // A video without sound simply gives a silent file.
            if (m_audioIndex >= 0)
                setUpAudio(m_in.ctx->streams[m_audioIndex]);
        }
        startOutput(m_out);

        // Seeking backward lands at or before the start, usually on a key frame, because later
        // frames can't be decoded without it. The frames in between are decoded and then dropped
        // in `takeVideoFrame`. Stream -1 means that the time is given in `AV_TIME_BASE` units.
        if (m_request.hasRange && m_start > 0)
            check(
                av_seek_frame(m_in.ctx, -1, int64_t(m_start * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD));
        pump();
        finishOutput(m_out);
    }

private:
    void setUpVideo(const AVStream* s)
    {
        m_videoDec = openDecoder(s);
        // libx264 is preferred by name; otherwise whichever H.264 encoder FFmpeg offers is used,
        // and having none is a failure.
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            codec = need(avcodec_find_encoder(AV_CODEC_ID_H264));
        m_videoEnc.ctx = need(avcodec_alloc_context3(codec));
        AVCodecContext* enc = m_videoEnc.ctx;
        enc->width = m_plan.width;
        enc->height = m_plan.height;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->sample_aspect_ratio = s->codecpar->sample_aspect_ratio;
        // The encoder counts in the source stream's ticks, so `takeVideoFrame` can work out
        // timestamps in that unit without another conversion.
        enc->time_base = s->time_base;
        if (s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0)
            enc->framerate = s->avg_frame_rate;
        enc->bit_rate = m_plan.bitRate;
        enc->thread_count = 0;
        enc->color_range = AVCOL_RANGE_MPEG;
        // The result is ignored on purpose of the fallback: an encoder without this private option
        // still runs.
        av_opt_set(enc->priv_data, "profile", "high", 0);
        // MP4 keeps the codec's parameter sets in its header rather than in the stream. The flag
        // must be set before the encoder opens, and the parameters are copied to the stream only
        // after that, when the encoder has produced them.
        if (m_out.ctx->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(enc, codec, nullptr));

        m_videoOut = need(avformat_new_stream(m_out.ctx, nullptr));
        check(avcodec_parameters_from_context(m_videoOut->codecpar, enc));
        m_videoOut->time_base = enc->time_base;
        copyDisplayMatrix(s, m_videoOut);
    }

    // Whatever the source has, the output is 48 kHz stereo in planar float, encoded at 128 kbit/s.
    // `takeAudioFrame` relies on this when it computes offsets with 48000, two planes and
    // `sizeof(float)`.
    void setUpAudio(const AVStream* s)
    {
        m_audioDec = openDecoder(s);
        const AVCodec* codec = need(avcodec_find_encoder(AV_CODEC_ID_AAC));
        m_audioEnc.ctx = need(avcodec_alloc_context3(codec));
        AVCodecContext* enc = m_audioEnc.ctx;
        enc->sample_rate = 48000;
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&enc->ch_layout, 2);
        enc->bit_rate = 128000;
        enc->time_base = AVRational{1, 48000};
        if (m_out.ctx->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(enc, codec, nullptr));

        AVChannelLayout inLayout{};
        // Some sources give only a channel count. The resampler needs a real layout, so the usual
        // one for that count stands in.
        if (m_audioDec.ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, m_audioDec.ctx->ch_layout.nb_channels);
        else
            check(av_channel_layout_copy(&inLayout, &m_audioDec.ctx->ch_layout));
        const int made = swr_alloc_set_opts2(
            &m_resampler, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
            m_audioDec.ctx->sample_fmt, m_audioDec.ctx->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        check(made);
        check(swr_init(m_resampler));
        // The encoder's frame size is known only once it is open, so the FIFO is made here. That
        // size is just the initial room, as FFmpeg's audio FIFO grows when more is written.
        m_fifo = need(av_audio_fifo_alloc(enc->sample_fmt, 2, enc->frame_size));

        m_audioOut = need(avformat_new_stream(m_out.ctx, nullptr));
        check(avcodec_parameters_from_context(m_audioOut->codecpar, enc));
        m_audioOut->time_base = enc->time_base;
    }

    // Reads packets until the file ends or each used track has passed the range's end. One track
    // may end earlier than the other; its packets are then skipped while the other catches up.
    void pump()
    {
        Packet packet;
        Frame frame;
        while (!(m_videoEnded && (m_audioIndex < 0 || m_audioEnded))) {
            if (cancelled(m_calls))
                throw VideoError{kCancelled};
            const int read = av_read_frame(m_in.ctx, packet.p);
            if (read == AVERROR_EOF)
                break;
            check(read);
            if (packet.p->stream_index == m_videoIndex && !m_videoEnded)
                decodeVideo(packet.p, frame.f);
            else if (packet.p->stream_index == m_audioIndex && !m_audioEnded)
                decodeAudio(packet.p, frame.f);
            av_packet_unref(packet.p);
        }
        if (cancelled(m_calls))
            throw VideoError{kCancelled};
        // A null packet or frame asks a codec for what it still holds back. Each decoder is
        // emptied before its encoder, because an encoder takes no more frames once it has been
        // told to finish. Audio also passes its leftover samples on in between.
        decodeVideo(nullptr, frame.f);
        encodeVideo(nullptr);
        if (m_audioIndex >= 0) {
            decodeAudio(nullptr, frame.f);
            drainFifo(true);
            encodeAudio(nullptr);
        }
    }

    // A null `packet` starts the final drain, where a refused send is no failure. The loop takes
    // out every frame that is ready, which makes room for the next packet.
    void decodeVideo(const AVPacket* packet, AVFrame* frame)
    {
        const int sent = avcodec_send_packet(m_videoDec.ctx, packet);
        if (sent < 0 && sent != AVERROR_EOF && packet)
            throw VideoError{kCodec};
        while (avcodec_receive_frame(m_videoDec.ctx, frame) >= 0) {
            takeVideoFrame(frame);
            av_frame_unref(frame);
        }
    }

    // Drops, ends or encodes one decoded frame. Times are source seconds, and the range includes
    // its start but not its end. The margin of a microsecond keeps rounding from dropping a frame
    // that lies exactly on the start or admitting one on the end.
    void takeVideoFrame(AVFrame* frame)
    {
        if (m_videoEnded)
            return;
        const AVRational tb = m_in.ctx->streams[m_videoIndex]->time_base;
        const int64_t ts = frame->best_effort_timestamp;
        // A frame without a timestamp takes the time of the last frame kept; the step below then
        // moves it one tick on.
        const double t = ts == AV_NOPTS_VALUE ? m_lastVideoTime : ts * av_q2d(tb);
        if (m_request.hasRange && t < m_start - 1e-6)
            return;
        if (t >= m_end - 1e-6) {
            m_videoEnded = true;
            return;
        }
        m_lastVideoTime = t;

        useScaler(frame);
        Frame scaled;
        scaled.f->format = AV_PIX_FMT_YUV420P;
        scaled.f->width = m_plan.width;
        scaled.f->height = m_plan.height;
        check(av_frame_get_buffer(scaled.f, 0));
        check(sws_scale_frame(m_scaler, scaled.f, frame));
        // Output time starts at 0 where the range starts: with a start of 5 s and ticks of
        // 1/90000, a frame at 5.04 s gets 3600. Encoders need rising timestamps, so a second frame
        // that also lands on 3600 gets 3601.
        int64_t pts = llround((t - m_start) / av_q2d(tb));
        if (m_lastPts != AV_NOPTS_VALUE && pts <= m_lastPts)
            pts = m_lastPts + 1;
        m_lastPts = pts;
        scaled.f->pts = pts;
        encodeVideo(scaled.f);
        // With an unknown duration there is nothing to divide by, so no progress is reported.
        if (m_denominator > 0)
            report(m_calls, (t - m_start) / m_denominator);
    }

    // One scaler per source frame shape, working in slices on all cores: scaling a 1080p
    // frame is a large part of the work and the encoder waits for it.
    void useScaler(const AVFrame* frame)
    {
        // A stream can change its size or pixel format midway, so the shape is compared for every
        // frame. The output size comes from the plan and stays fixed.
        if (m_scaler && frame->width == m_scaledFrom[0] && frame->height == m_scaledFrom[1] &&
            frame->format == m_scaledFrom[2])
            return;
        sws_freeContext(m_scaler);
        m_scaler = need(sws_alloc_context());
        av_opt_set_int(m_scaler, "srcw", frame->width, 0);
        av_opt_set_int(m_scaler, "srch", frame->height, 0);
        av_opt_set_int(m_scaler, "src_format", frame->format, 0);
        av_opt_set_int(m_scaler, "dstw", m_plan.width, 0);
        av_opt_set_int(m_scaler, "dsth", m_plan.height, 0);
        av_opt_set_int(m_scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(m_scaler, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(m_scaler, "threads", 0, 0);
        check(sws_init_context(m_scaler, nullptr, nullptr));
        // Noted only after the scaler has been initialised, so the recorded shape describes a
        // working one.
        m_scaledFrom[0] = frame->width;
        m_scaledFrom[1] = frame->height;
        m_scaledFrom[2] = frame->format;
    }

    void encodeVideo(const AVFrame* frame) { encode(m_videoEnc.ctx, m_videoOut, frame); }
    void encodeAudio(const AVFrame* frame) { encode(m_audioEnc.ctx, m_audioOut, frame); }

    // Sends one frame, or null to finish, and writes every packet that is ready. A frame may yield
    // none or several: `EAGAIN` means that the encoder wants more input, `AVERROR_EOF` that it is
    // empty.
    void encode(AVCodecContext* enc, AVStream* stream, const AVFrame* frame)
    {
        check(avcodec_send_frame(enc, frame));
        Packet packet;
        for (;;) {
            const int got = avcodec_receive_packet(enc, packet.p);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            check(got);
            // The muxer may have chosen another unit for the stream: 1024 ticks of 1/48000 would
            // become 1920 of 1/90000. The write call takes over the packet's data and leaves it
            // blank, so the loop can use it again.
            av_packet_rescale_ts(packet.p, enc->time_base, stream->time_base);
            packet.p->stream_index = stream->index;
            check(av_interleaved_write_frame(m_out.ctx, packet.p));
        }
    }

    void decodeAudio(const AVPacket* packet, AVFrame* frame)
    {
        const int sent = avcodec_send_packet(m_audioDec.ctx, packet);
        if (sent < 0 && sent != AVERROR_EOF && packet)
            throw VideoError{kCodec};
        while (avcodec_receive_frame(m_audioDec.ctx, frame) >= 0) {
            takeAudioFrame(frame);
            av_frame_unref(frame);
        }
    }

    void takeAudioFrame(const AVFrame* frame)
    {
        const AVRational tb = m_in.ctx->streams[m_audioIndex]->time_base;
        const int64_t ts = frame->best_effort_timestamp;
        const double t = ts == AV_NOPTS_VALUE ? m_nextAudioTime : ts * av_q2d(tb);
        const double rate = frame->sample_rate > 0 ? frame->sample_rate : 48000;
        // Predicts the next frame's start at the source's sample rate, for frames without a
        // timestamp: 1024 samples at 44,100 Hz last about 0.023 s.
        m_nextAudioTime = t + frame->nb_samples / rate;
        if (t >= m_end) {
            m_audioEnded = true;
            return;
        }
        // Converted whole, then cut to the range in output samples.
        const int room = swr_get_out_samples(m_resampler, frame->nb_samples);
        check(room);
        uint8_t** data = nullptr;
        check(av_samples_alloc_array_and_samples(&data, nullptr, 2, std::max(room, 1),
                                                 m_audioEnc.ctx->sample_fmt, 0));
        const int got =
            swr_convert(m_resampler, data, room, const_cast<const uint8_t**>(frame->extended_data),
                        frame->nb_samples);
        if (got > 0) {
            int skip = 0, keep = got;
            if (m_request.hasRange) {
                // For a range of 5 to 15 and 1024 samples starting at 4.99 s, `skip` is 480 and
                // `keep` 544. A frame wholly before the range gives `skip` = 1024 and `keep` = 0.
                // Clamping to `got` keeps the pointers below inside the buffer.
                skip = std::clamp(int(std::lround((m_start - t) * 48000)), 0, got);
                keep = std::clamp(int(std::lround((m_end - t) * 48000)), 0, got) - skip;
            }
            if (keep > 0) {
                uint8_t* planes[2] = {data[0] + skip * sizeof(float),
                                      data[1] + skip * sizeof(float)};
                av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), keep);
            }
        }
        av_freep(&data[0]);
        av_freep(&data);
        // Tested only after the buffers are freed, because they have no owner that would free them
        // on a throw.
        check(got);
        drainFifo(false);
    }

    // Cuts the queued samples into frames of the size the encoder asks for; only the last may be
    // shorter. With 2500 samples and a size of 1024, two frames leave 452 waiting, which go out
    // when `all` is set.
    void drainFifo(bool all)
    {
        AVCodecContext* enc = m_audioEnc.ctx;
        const int size = enc->frame_size > 0 ? enc->frame_size : 1024;
        while (av_audio_fifo_size(m_fifo) >= size || (all && av_audio_fifo_size(m_fifo) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(m_fifo));
            Frame out;
            out.f->nb_samples = n;
            out.f->format = enc->sample_fmt;
            out.f->sample_rate = enc->sample_rate;
            check(av_channel_layout_copy(&out.f->ch_layout, &enc->ch_layout));
            check(av_frame_get_buffer(out.f, 0));
            check(av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(out.f->data), n));
            // Timestamps count the samples already handed to the encoder, so with a time base of
            // 1/48000 they run on from 0 without overlap: 0, 1024, 2048.
            out.f->pts = m_audioSamples;
            m_audioSamples += n;
            encodeAudio(out.f);
        }
    }

public:
    // Frees the three objects held as bare pointers. It also runs when `run` throws, at which
    // point some of them may still be null.
    ~Transcoder()
    {
        sws_freeContext(m_scaler);
        swr_free(&m_resampler);
        if (m_fifo)
            av_audio_fifo_free(m_fifo);
    }

private:
    const ParvelTranscodeRequest& m_request;
    const ParvelVideoCalls* m_calls;
    Input m_in;
    Output m_out;
    Codec m_videoDec, m_videoEnc, m_audioDec, m_audioEnc;
    // Both output streams belong to the context in `m_out` and are freed with it.
    AVStream* m_videoOut = nullptr;
    AVStream* m_audioOut = nullptr;
    SwsContext* m_scaler = nullptr;
    int m_scaledFrom[3] = {0, 0, -1};
    SwrContext* m_resampler = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    VideoEncodingPlan m_plan;
    int m_videoIndex = -1;
    // Stays -1 when audio isn't wanted or the source has none; `pump` then leaves the audio path
    // alone.
    int m_audioIndex = -1;
    double m_start = 0;
    double m_end = 0;
    double m_denominator = 0;
    double m_lastVideoTime = 0;
    double m_nextAudioTime = 0;
    int64_t m_lastPts = AV_NOPTS_VALUE;
    int64_t m_audioSamples = 0;
    // These mean that a track reached the range's end, not that the file ran out.
    bool m_videoEnded = false;
    bool m_audioEnded = false;
};

// Copies packets without decoding them, so quality is untouched. All checks on the streams come
// before `startOutput`, so an unsuitable source fails before the output file is created.
void remux(const char* input, const char* output, bool keepAudio, const ParvelVideoCalls* calls)
{
    Input in;
    if (openInput(in, input) < 0)
        throw VideoError{kCodec};
    Output out;
    openOutput(out, output);
    // Output index for each input stream, -1 for those left out. Video, subtitles and audio, in
    // that order, give 0, -1, 1 when audio is kept.
    std::vector<int> map(in.ctx->nb_streams, -1);
    int videoIndex = -1;
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        const AVStream* s = in.ctx->streams[i];
        const bool audio = s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        if (!isVideo(s) && !(keepAudio && audio))
            continue;
        if (avformat_query_codec(out.ctx->oformat, s->codecpar->codec_id, FF_COMPLIANCE_NORMAL) !=
            1)
            throw VideoError{"container"};
        AVStream* o = need(avformat_new_stream(out.ctx, nullptr));
        check(avcodec_parameters_copy(o->codecpar, s->codecpar));
        // The tag belongs to the source's container and may be invalid in MP4; 0 lets the muxer
        // choose a fitting one.
        o->codecpar->codec_tag = 0;
        o->time_base = s->time_base;
        copyDisplayMatrix(s, o);
        map[i] = o->index;
        if (videoIndex < 0 && isVideo(s))
            videoIndex = int(i);
    }
    if (videoIndex < 0)
        throw VideoError{kCodec};
    startOutput(out);
    const double duration = durationOf(in.ctx);
    const AVStream* video = in.ctx->streams[videoIndex];
    // Timestamps needn't start at 0, so progress counts from here: with a start of 10 s and a
    // duration of 20 s, a packet at 15 s reports 0.25.
    const double first =
        video->start_time != AV_NOPTS_VALUE ? video->start_time * av_q2d(video->time_base) : 0;
    Packet packet;
    for (;;) {
        if (cancelled(calls))
            throw VideoError{kCancelled};
        const int read = av_read_frame(in.ctx, packet.p);
        if (read == AVERROR_EOF)
            break;
        check(read);
        const int index = packet.p->stream_index;
        // Some formats reveal new streams while being read, so an index can lie beyond the map
        // built earlier.
        if (index < 0 || index >= int(map.size()) || map[index] < 0) {
            av_packet_unref(packet.p);
            continue;
        }
        const AVStream* s = in.ctx->streams[index];
        // Must come before the rescaling, which changes `dts` to the output's unit.
        if (index == videoIndex && duration > 0 && packet.p->dts != AV_NOPTS_VALUE)
            report(calls, (packet.p->dts * av_q2d(s->time_base) - first) / duration);
        AVStream* o = out.ctx->streams[map[index]];
        av_packet_rescale_ts(packet.p, s->time_base, o->time_base);
        packet.p->stream_index = o->index;
        // The byte position refers to the source file and means nothing in the new one; -1 marks
        // it unknown.
        packet.p->pos = -1;
        check(av_interleaved_write_frame(out.ctx, packet.p));
    }
    finishOutput(out);
}

// Cuts a code that is too long for the buffer and still terminates it. The 1 is the entry points'
// failure result, whether or not there was a buffer to write to.
int answer(const char* failure, char* code, size_t size)
{
    if (code && size > 0)
        std::snprintf(code, size, "%s", failure);
    return 1;
}

// No C++ exception may leave the C entry points, so all of them run their work in here. The
// objects inside `work` are destroyed before a handler runs, so files are closed by the time the
// caller sees the code.
template <typename Work> int guarded(char* code, size_t size, Work&& work)
{
    try {
        work();
        return 0;
    } catch (const VideoError& error) {
        return answer(error.code, code, size);
    } catch (...) {
        return answer(kCodec, code, size);
    }
}

} // namespace
} // namespace parvel

PARVEL_VIDEO_EXPORT int parvel_video_probe(const char* path, ParvelVideoInfo* info, char* code,
                                           size_t codeSize)
{
    using namespace parvel;
    return guarded(code, codeSize, [&] {
        av_log_set_level(AV_LOG_ERROR);
        Input in;
        if (openInput(in, path) < 0)
            throw VideoError{"unreadable"};
        // A file without video is a valid answer here, not a failure. `info` is left unwritten
        // when the file can't be opened.
        info->hasVideo = firstStream(in.ctx, AVMEDIA_TYPE_VIDEO) >= 0;
        info->hasAudio = firstStream(in.ctx, AVMEDIA_TYPE_AUDIO) >= 0;
        info->duration = durationOf(in.ctx);
    });
}

PARVEL_VIDEO_EXPORT int parvel_video_transcode(const ParvelTranscodeRequest* request,
                                               const ParvelVideoCalls* calls, char* code,
                                               size_t codeSize)
{
    using namespace parvel;
    return guarded(code, codeSize, [&] {
        av_log_set_level(AV_LOG_ERROR);
        // The temporary is destroyed at the end of this statement, so the output is closed, or
        // removed after a failure, before the call returns.
        Transcoder(*request, calls).run();
    });
}

PARVEL_VIDEO_EXPORT int parvel_video_remux(const char* input, const char* output, int keepAudio,
                                           const ParvelVideoCalls* calls, char* code,
                                           size_t codeSize)
{
    using namespace parvel;
    return guarded(code, codeSize, [&] {
        av_log_set_level(AV_LOG_ERROR);
        remux(input, output, keepAudio != 0, calls);
    });
}
