#pragma once

// FFmpeg plumbing shared by the media decoders; not part of the public surface of Platform/Media.

#include "Platform/Media/MediaSource.hpp"
#include "Platform/Media/RGBImage.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::ffmpeg {

std::string errorText(int code);

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePointer = std::unique_ptr<AVFrame, FrameFree>;
FramePointer allocateFrame();

// A demuxer over a MediaSource. Every byte comes through the source: FFmpeg never opens a path or URL,
// and demuxers that would open further resources (playlists, references) are refused.
class Input {
public:
    // Decoders of this input, the probing ones included, refuse pictures of more than `maximumPixels`.
    explicit Input(const MediaSource& source, std::optional<std::uint64_t> maximumPixels = std::nullopt);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    AVFormatContext* context() const { return format_; }
    const std::string& name() const { return source_.name(); }
    std::optional<std::uint64_t> maximumPixels() const { return maximumPixels_; }
    // The best stream of the type; throws MediaError (noStream).
    int bestStream(AVMediaType type) const;
    // The next packet of `stream` into `packet`; false at the end of the file. Throws invalidData.
    bool readPacket(AVPacket* packet, int stream);

    struct IOState;

private:
    void checkPictureSizes();
    void release();

    MediaSource source_;
    std::optional<std::uint64_t> maximumPixels_;
    std::unique_ptr<IOState> io_;
    AVIOContext* ioContext_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// Decodes one stream of an Input frame by frame.
class StreamDecoder {
public:
    StreamDecoder(Input& input, int stream);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    AVCodecContext* codec() const { return codec_; }
    AVStream* stream() const { return input_.context()->streams[stream_]; }
    // The next frame (owned by the decoder until the next call), or null at the end of the stream.
    // Packets the decoder refuses as corrupt are skipped; other failures throw MediaError.
    AVFrame* next();
    // Forgets buffered frames after a seek.
    void flush();

private:
    void release();

    Input& input_;
    int stream_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    FramePointer frame_;
    bool draining_ = false;
};

// The frame converted to RGB at width × height; transparent pixels are composited over black.
RGBImage convertFrame(const AVFrame& frame, int width, int height, const std::string& name,
                      ImageBackdrop backdrop = ImageBackdrop::black);

}  // namespace platform::ffmpeg
