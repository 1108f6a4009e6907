#pragma once

// The media of a user input as the arrays input processors take.

#include "Libraries/LM/Media/AudioConversion.hpp"
#include "Libraries/LM/UserInput.hpp"
#include "Libraries/Tensor/Array.hpp"
#include "Platform/Media/ImageCodec.hpp"

#include <cstdint>
#include <optional>

namespace lm {

// A picture file decoded to uint8 [H, W, 3], or the caller's pixels; resized to exactly the size that
// `processing` asks for (a resized array comes back as uint8 [H, W, 3]). Throws platform::MediaError for
// a file, tensor::InvalidArgument for pixels of another layout.
tensor::Array imageArray(const UserInput::Image& image, const UserInput::Processing& processing,
                         const platform::ImageLimits& limits = {});

// An audio file converted to `format` (float32 [frames, channels], see audioSamples), or the caller's
// samples unchanged.
tensor::Array audioArray(const UserInput::Audio& audio, const AudioFormat& format = modelAudioFormat,
                         std::optional<std::int64_t> maximumFrames = std::nullopt);

}  // namespace lm
