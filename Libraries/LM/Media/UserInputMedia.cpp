#include "Libraries/LM/Media/UserInputMedia.hpp"

#include "Libraries/LM/Media/MediaArrays.hpp"

namespace lm {

tensor::Array imageArray(const UserInput::Image& image, const UserInput::Processing& processing,
                         const platform::ImageLimits& limits) {
    std::optional<platform::ImageSize> size;
    if (processing.resize) {
        size = platform::ImageSize{processing.resize->first, processing.resize->second};
    }
    if (const auto* path = std::get_if<std::filesystem::path>(&image)) {
        return loadImage(platform::MediaSource::file(*path), size, limits);
    }
    const tensor::Array& pixels = std::get<tensor::Array>(image);
    if (!size) {
        return pixels;
    }
    return imageArray(platform::resizeImage(rgbImage(pixels), size->width, size->height));
}

tensor::Array audioArray(const UserInput::Audio& audio, const AudioFormat& format,
                         std::optional<std::int64_t> maximumFrames) {
    if (const auto* path = std::get_if<std::filesystem::path>(&audio)) {
        return audioSamples(platform::MediaSource::file(*path), format, maximumFrames);
    }
    return std::get<tensor::Array>(audio);
}

}  // namespace lm
