#include "Libraries/LM/Media/AudioConversion.hpp"

#include "Platform/Media/AudioDecoder.hpp"
#include "Platform/Media/MediaError.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace lm {

tensor::Array audioSamples(const platform::MediaSource& source, const AudioFormat& format,
                           std::optional<std::int64_t> maximumFrames) {
    if (format.formatID != "lpcm" || !std::isfinite(format.sampleRate) || format.sampleRate < 1 ||
        format.sampleRate > std::numeric_limits<int>::max() || std::floor(format.sampleRate) != format.sampleRate) {
        throw platform::MediaError(platform::MediaError::Kind::invalidArgument,
                                   "Audio cannot be converted to " + std::to_string(format.sampleRate) +
                                       " Hz in the format \"" + format.formatID + "\".");
    }
    const platform::DecodedAudio audio = platform::decodeAudio(
        source, {static_cast<int>(format.sampleRate), format.channelCount}, maximumFrames);
    tensor::Array out = tensor::Array::empty({audio.frameCount, audio.channelCount}, tensor::Dtype::float32);
    if (!audio.samples.empty()) {
        std::memcpy(out.mutableData<float>(), audio.samples.data(), audio.samples.size() * sizeof(float));
    }
    return out;
}

}  // namespace lm
