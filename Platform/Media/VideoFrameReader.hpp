#pragma once

#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/MediaSource.hpp"
#include "Platform/Media/RGBImage.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

struct VideoFrame {
    RGBImage image;
    double seconds = 0;  // presentation time of the decoded frame, from the start of the video
};

struct VideoFrameOptions {
    // Frames are scaled down to fit (aspect ratio kept, never enlarged) after display rotation.
    ImageSize maximumSize{4096, 4096};
    // Streams whose coded picture is larger are refused before decoding (tooLarge).
    std::uint64_t maximumSourcePixels = 8192ull * 8192ull;
};

// Extracts frames of the best video stream at given times. Not thread-safe; one reader per thread.
class VideoFrameReader {
public:
    // Opens the media and its video decoder. Throws MediaError (noStream for a file without video).
    explicit VideoFrameReader(const MediaSource& source, VideoFrameOptions options = {});
    ~VideoFrameReader();
    VideoFrameReader(VideoFrameReader&&) noexcept;
    VideoFrameReader& operator=(VideoFrameReader&&) noexcept;

    // Of the file, else of the video stream; absent when neither is known.
    std::optional<double> durationSeconds() const;

    // The frame on display at `seconds`: the last one presented at or before it, or the first frame when
    // the time lies before it, or the last frame when it lies past the end. Requests in increasing time
    // order decode forward without seeking again. Throws MediaError (invalidArgument for a negative or
    // non-finite time, invalidData when no frame can be decoded).
    VideoFrame frame(double seconds);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
