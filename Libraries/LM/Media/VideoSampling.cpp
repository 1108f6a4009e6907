#include "Libraries/LM/Media/VideoSampling.hpp"

#include "Libraries/LM/Media/MediaArrays.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/VideoFrameReader.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace lm {

namespace {

constexpr double largestFrameCount = 262'144;
// A product within this of a whole number counts as that number, so 32 ÷ d × d gives 32 frames.
constexpr double countTolerance = 1e-9;

platform::MediaError invalidSampling(const std::string& what) {
    return platform::MediaError(platform::MediaError::Kind::invalidArgument, "Video sampling: " + what + ".");
}

}  // namespace

std::vector<double> videoSampleTimes(double durationSeconds, double targetFramesPerSecond,
                                     std::optional<int> maximumFrames) {
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0) {
        throw invalidSampling("the duration " + std::to_string(durationSeconds) + " s is not above 0");
    }
    if (!std::isfinite(targetFramesPerSecond) || targetFramesPerSecond <= 0) {
        throw invalidSampling("the frame rate " + std::to_string(targetFramesPerSecond) + " is not above 0");
    }
    if (maximumFrames && *maximumFrames < 1) {
        throw invalidSampling("the frame limit " + std::to_string(*maximumFrames) + " is below 1");
    }
    double count = std::max(1.0, std::ceil(durationSeconds * targetFramesPerSecond - countTolerance));
    if (maximumFrames) {
        count = std::min(count, static_cast<double>(*maximumFrames));
    }
    if (count > largestFrameCount) {
        throw invalidSampling("more than 262144 frames");
    }
    const double step = std::max(1.0 / targetFramesPerSecond, durationSeconds / count);
    const double lastTime = std::nextafter(durationSeconds, 0.0);
    std::vector<double> times(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < times.size(); ++i) {
        times[i] = std::min(static_cast<double>(i) * step, lastTime);
    }
    return times;
}

ProcessedFrames sampleVideo(const platform::MediaSource& source, const VideoSamplingOptions& options) {
    platform::VideoFrameReader reader(source, platform::VideoFrameOptions{.maximumSize = options.maximumFrameSize});
    const std::optional<double> duration = reader.durationSeconds();
    if (!duration) {
        throw platform::MediaError(platform::MediaError::Kind::invalidData,
                                   "Video " + source.name() + " has no known duration.");
    }
    ProcessedFrames out{.totalDuration = *duration};
    for (double time : videoSampleTimes(*duration, options.targetFramesPerSecond, options.maximumFrames)) {
        platform::VideoFrame frame = reader.frame(time);
        tensor::Array pixels = normalizedImageArray(frame.image);
        out.frames.push_back(options.frameProcessing ? options.frameProcessing(std::move(pixels)) : std::move(pixels));
        out.timestamps.push_back(frame.seconds);
    }
    return out;
}

}  // namespace lm
