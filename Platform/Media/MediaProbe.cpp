/*
 * Opens the media through FFmpeg and copies what the demuxer reports into plain structures that
 * hold no FFmpeg objects. Each container stream gives one entry, in container order, and the best
 * video and audio streams are then named by index, ready for MediaInfo::stream.
 */
#include "Platform/Media/MediaProbe.hpp"

#include "Platform/Media/FFmpegInput.hpp"
#include "Platform/Media/VideoRotation.hpp"

namespace platform {

namespace {

std::optional<double> seconds(std::int64_t duration, AVRational timeBase) {
    // Zero and negative durations count as unknown too. Otherwise 180000 ticks of 1/90000 second
    // give 2.0.
    if (duration == AV_NOPTS_VALUE || duration <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(duration) * av_q2d(timeBase);
}

std::optional<int> bestStream(AVFormatContext* format, AVMediaType type) {
    // The two -1 arguments ask for no particular stream and no related one; a negative result is
    // an error code, not an index.
    const int stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
    return stream >= 0 ? std::optional<int>(stream) : std::nullopt;
}

}  // namespace

// Takes an optional so that videoStream or audioStream can be passed unchecked. The pointer leads
// into `streams` and is invalidated when that vector reallocates.
const MediaStreamInfo* MediaInfo::stream(std::optional<int> index) const {
    if (!index) {
        return nullptr;
    }
    for (const MediaStreamInfo& info : streams) {
        if (info.index == *index) {
            return &info;
        }
    }
    return nullptr;
}

MediaInfo probeMedia(const MediaSource& source) {
    ffmpeg::Input input(source);
    AVFormatContext* format = input.context();
    MediaInfo info{.formatName = format->iformat->name,
                   .durationSeconds = seconds(format->duration, AVRational{1, AV_TIME_BASE})};
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        MediaStreamInfo entry{.index = static_cast<int>(i),
                              .codec = avcodec_get_name(parameters->codec_id),
                              .durationSeconds = seconds(stream->duration, stream->time_base)};
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            entry.kind = MediaStreamKind::video;
            entry.width = parameters->width;
            entry.height = parameters->height;
            entry.rotationDegrees = 90 * clockwiseQuarterTurns(*stream);
            // An unknown rate has a zero in it; testing both parts also avoids dividing by zero.
            if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
                entry.framesPerSecond = av_q2d(stream->avg_frame_rate);
            }
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            entry.kind = MediaStreamKind::audio;
            entry.sampleRate = parameters->sample_rate;
            entry.channelCount = parameters->ch_layout.nb_channels;
        }
        // Streams of other kinds are kept too, so positions here match FFmpeg's stream indices.
        info.streams.push_back(std::move(entry));
    }
    info.videoStream = bestStream(format, AVMEDIA_TYPE_VIDEO);
    info.audioStream = bestStream(format, AVMEDIA_TYPE_AUDIO);
    return info;
}

}  // namespace platform
