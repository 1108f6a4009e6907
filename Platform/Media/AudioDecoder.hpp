#pragma once

#include "Platform/Media/MediaSource.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct AudioOutputFormat {
    int sampleRate = 16000;  // hertz
    int channelCount = 1;
};

struct DecodedAudio {
    std::vector<float> samples;  // interleaved, frameCount × channelCount, nominally in [-1, 1]
    std::int64_t frameCount = 0;
    int sampleRate = 0;
    int channelCount = 0;
    bool truncated = false;  // decoding stopped at the frame limit
};

// Decodes the best audio stream of the media, resampled and remixed to `format` as 32-bit floats. With
// `maximumFrames`, decoding stops once more frames than that have been produced: the result then holds
// maximumFrames + 1 frames and `truncated`, so a caller can tell "too long" without decoding it all.
// Throws MediaError (noStream for a file without audio, invalidArgument for a bad format).
DecodedAudio decodeAudio(const MediaSource& source, AudioOutputFormat format,
                         std::optional<std::int64_t> maximumFrames = std::nullopt);

}  // namespace platform
