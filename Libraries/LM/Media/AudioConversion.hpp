#pragma once

// Audio files as float samples for the models and for session input.

#include "Libraries/Tensor/Array.hpp"
#include "Platform/Media/MediaSource.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace lm {

struct AudioFormat {
    double sampleRate = 16000;   // hertz; a whole number
    int channelCount = 1;
    std::string formatID = "lpcm";  // linear PCM, the only format samples are converted to

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// What the audio encoders of the models read: 16 kHz, one channel.
inline const AudioFormat modelAudioFormat{16000, 1, "lpcm"};
// What a chat session takes audio input as: 48 kHz, one channel.
inline const AudioFormat sessionAudioFormat{48000, 1, "lpcm"};

// The file's best audio stream decoded, resampled and remixed to `format`: float32 [frames, channels],
// nominally in -1 … 1. With `maximumFrames`, decoding stops past the limit and the result holds
// maximumFrames + 1 frames, so a "longer than" check still fails without decoding a long file whole.
// Throws platform::MediaError (invalidArgument for a rate that is not a whole number of hertz or a
// format other than "lpcm").
tensor::Array audioSamples(const platform::MediaSource& source, const AudioFormat& format = modelAudioFormat,
                           std::optional<std::int64_t> maximumFrames = std::nullopt);

}  // namespace lm
