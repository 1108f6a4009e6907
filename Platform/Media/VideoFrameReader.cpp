/*
 * Finds the frame on display at a requested time by decoding forward, after a seek when the time
 * lies before the held frame or too far past it. Between calls it keeps the frame last shown and,
 * once decoded, its successor, whose timestamp tells how long the first stays on display. Frames
 * are compared in integer ticks of the stream's time base. The chosen frame is scaled and
 * converted to RGB, then turned upright.
 */
#include "Platform/Media/VideoFrameReader.hpp"

#include "Platform/Media/FFmpegInput.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/VideoRotation.hpp"

#include <cmath>

namespace platform {

namespace {

// Within this distance ahead of the current frame decoding forward is cheaper than a seek.
constexpr double forwardDecodeSeconds = 5.0;

}  // namespace

// Members initialise in declaration order, and later ones use earlier ones: stream needs input,
// decoder needs both, and start and turns read the stream. Keep that order.
struct VideoFrameReader::State {
    State(const MediaSource& source, VideoFrameOptions options)
        : options(options), input(source, options.maximumSourcePixels), stream(input.bestStream(AVMEDIA_TYPE_VIDEO)), decoder(input, stream),
          timeBase(input.context()->streams[stream]->time_base), start(startTime()),
          turns(clockwiseQuarterTurns(*input.context()->streams[stream])) {}

    std::int64_t startTime() const {
        const std::int64_t value = input.context()->streams[stream]->start_time;
        return value == AV_NOPTS_VALUE ? 0 : value;
    }

    double secondsOf(std::int64_t pts) const { return static_cast<double>(pts - start) * av_q2d(timeBase); }

    // Gives undated frames a time that still moves forward: after tick 3000, a frame without
    // timestamp or duration gets 3001. The first undated frame after a seek gets the stream's
    // start.
    std::int64_t ptsOf(const AVFrame& frame) {
        std::int64_t pts = frame.best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            pts = frame.pts;
        }
        if (pts == AV_NOPTS_VALUE) {
            pts = lastPts == AV_NOPTS_VALUE ? start : lastPts + std::max<std::int64_t>(frame.pkt_duration, 1);
        }
        lastPts = pts;
        return pts;
    }

    void seek(std::int64_t target) {
        // Seeking backward aims for a keyframe at or before the target, from which decoding can
        // reach it. If that fails, reading restarts at byte 0.
        if (av_seek_frame(input.context(), stream, target, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(input.context(), -1, 0, AVSEEK_FLAG_BYTE) < 0) {
            throw MediaError(MediaError::Kind::invalidData, "Cannot seek in video " + input.name() + ".");
        }
        // Pictures buffered in the decoder and both kept frames belong to the old position and
        // would be mistaken for frames near the new one.
        decoder.flush();
        held.reset();
        ahead.reset();
        lastPts = AV_NOPTS_VALUE;
    }

    // The next decoded frame as a reference of our own, or null at the end of the stream.
    ffmpeg::FramePointer nextFrame() {
        if (ahead) {
            return std::move(ahead);
        }
        AVFrame* decoded = decoder.next();
        if (decoded == nullptr) {
            return nullptr;
        }
        ffmpeg::FramePointer frame = ffmpeg::allocateFrame();
        // Takes over the decoder's buffers without copying pixels. The resolved time then goes
        // into pts, which the comparisons in frame() rely on.
        av_frame_move_ref(frame.get(), decoded);
        frame->pts = ptsOf(*frame);
        return frame;
    }

    VideoFrameOptions options;
    ffmpeg::Input input;
    int stream;
    ffmpeg::StreamDecoder decoder;
    AVRational timeBase;
    std::int64_t start;
    int turns;
    ffmpeg::FramePointer held;   // the frame on display at the last requested time
    ffmpeg::FramePointer ahead;  // the first frame after it, already decoded
    std::int64_t lastPts = AV_NOPTS_VALUE;
};

VideoFrameReader::VideoFrameReader(const MediaSource& source, VideoFrameOptions options)
    : state_(std::make_unique<State>(source, options)) {}

// Defined here, where State is complete, because unique_ptr needs that to delete it.
VideoFrameReader::~VideoFrameReader() = default;
VideoFrameReader::VideoFrameReader(VideoFrameReader&&) noexcept = default;
VideoFrameReader& VideoFrameReader::operator=(VideoFrameReader&&) noexcept = default;

std::optional<double> VideoFrameReader::durationSeconds() const {
    const AVFormatContext* format = state_->input.context();
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    const AVStream* stream = format->streams[state_->stream];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    return std::nullopt;
}

VideoFrame VideoFrameReader::frame(double seconds) {
    State& state = *state_;
    if (!std::isfinite(seconds) || seconds < 0) {
        throw MediaError(MediaError::Kind::invalidArgument,
                         "A video frame was requested at " + std::to_string(seconds) + " seconds.");
    }
    // To the nearest tick, so that a time computed as 0.7 finds the frame stamped 0.7.
    const std::int64_t target = state.start + std::llround(seconds / av_q2d(state.timeBase));
    // With a frame held at 2 s, a request for 6 s decodes onward, while 1 s or 8 s seeks. The
    // first request seeks as well, since nothing is held.
    const bool forward = state.held && target >= state.held->pts &&
                         seconds - state.secondsOf(state.held->pts) <= forwardDecodeSeconds;
    if (!forward) {
        state.seek(target);
    }
    // With frames at ticks 0, 40 and 80 and target 50, 0 and then 40 are held, 80 goes to `ahead`,
    // and 40 is the answer. A following request for 70 stops at the first check without decoding.
    for (;;) {
        if (state.held && state.ahead && state.ahead->pts > target) {
            break;
        }
        ffmpeg::FramePointer next = state.nextFrame();
        // At the end of the stream the last held frame stays the answer.
        if (!next) {
            break;
        }
        if (state.held && next->pts > target) {
            state.ahead = std::move(next);
            break;
        }
        const bool pastTarget = next->pts > target;
        state.held = std::move(next);
        if (pastTarget) {
            break;  // the time lies before the first frame
        }
    }
    if (!state.held) {
        throw MediaError(MediaError::Kind::invalidData,
                         "Video " + state.input.name() + " has no decodable frame at " + std::to_string(seconds) +
                             " seconds.");
    }
    const AVFrame& frame = *state.held;
    const bool sideways = state.turns % 2 == 1;
    // The size limit applies to the picture as displayed, but scaling comes before rotation, so
    // the sides are swapped back. A 1920 × 1080 frame turned a quarter, with a limit of 960 × 960,
    // fits as 540 × 960 and is scaled to 960 × 540.
    const ImageSize displayed = sideways ? ImageSize{frame.height, frame.width} : ImageSize{frame.width, frame.height};
    const ImageSize fitted = fittedSize(displayed, state.options.maximumSize);
    const ImageSize coded = sideways ? ImageSize{fitted.height, fitted.width} : fitted;
    RGBImage image = ffmpeg::convertFrame(frame, coded.width, coded.height, state.input.name());
    // Reports the frame's own time, which may differ from the one requested.
    return VideoFrame{rotatedClockwise(image, state.turns), state.secondsOf(frame.pts)};
}

}  // namespace platform
