#pragma once

// The video-sampling routine: which times of a video become frames, and those frames as arrays.

#include "Libraries/Tensor/Array.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/MediaSource.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace lm {

// Sample times in seconds for a video of `durationSeconds` at `targetFramesPerSecond`: ceiling(duration ×
// rate) frames (at least one) spaced 1 ÷ rate apart from 0. With `maximumFrames` and more frames than
// that, `maximumFrames` frames spread evenly over the whole video instead. Every time lies below the
// duration. At two frames per second without a maximum this is the frame plan of the Flash executor.
// Throws platform::MediaError (invalidArgument) for a duration or rate that is not finite and above 0, a
// maximum below 1, or more than 262,144 frames.
std::vector<double> videoSampleTimes(double durationSeconds, double targetFramesPerSecond,
                                     std::optional<int> maximumFrames = std::nullopt);

struct VideoSamplingOptions {
    double targetFramesPerSecond = 1.0;
    std::optional<int> maximumFrames;
    // Frames are decoded scaled to fit (aspect ratio kept, never enlarged).
    platform::ImageSize maximumFrameSize{1024, 1024};
    // Applied to each frame, float32 [H, W, 3] in 0 … 1; the default keeps it as it is.
    std::function<tensor::Array(tensor::Array)> frameProcessing;
};

struct ProcessedFrames {
    std::vector<tensor::Array> frames;  // one per sample time, after frameProcessing
    std::vector<double> timestamps;     // presentation time in seconds of each decoded frame
    double totalDuration = 0;           // seconds
};

// Decodes the frames of videoSampleTimes(duration, options) in order. Throws platform::MediaError,
// invalidData when the video has no known duration.
ProcessedFrames sampleVideo(const platform::MediaSource& source, const VideoSamplingOptions& options);

}  // namespace lm
