#include "Platform/Media/ImageCodec.hpp"

#include "Platform/Media/FFmpegInput.hpp"
#include "Platform/Media/MediaError.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

namespace platform {

namespace {

void checkPixelCount(std::uint64_t width, std::uint64_t height, const ImageLimits& limits, const std::string& name) {
    if (width == 0 || height == 0) {
        throw MediaError(MediaError::Kind::invalidData, "Image " + name + " has no pixels.");
    }
    if (width > static_cast<std::uint64_t>(std::numeric_limits<int>::max() / 4) ||
        height > static_cast<std::uint64_t>(std::numeric_limits<int>::max() / 4) ||
        width * height > limits.maximumPixels) {
        throw MediaError(MediaError::Kind::tooLarge, "Image " + name + " is " + std::to_string(width) + " × " +
                                                         std::to_string(height) + " pixels, more than " +
                                                         std::to_string(limits.maximumPixels) + " pixels.");
    }
}

RGBImage decodeWithStb(const std::vector<std::uint8_t>& bytes, int width, int height, const std::string& name,
                       ImageBackdrop backdrop) {
    int channels = 0;
    const std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (rgba == nullptr) {
        throw MediaError(MediaError::Kind::invalidData,
                         "Cannot decode image " + name + ": " + stbi_failure_reason() + ".");
    }
    return rgbFromRGBA(rgba.get(), width, height, backdrop);
}

bool isImageDemuxer(std::string_view name) {
    return name == "image2" || (name.size() > 5 && name.substr(name.size() - 5) == "_pipe");
}

// Formats stb does not read (WebP, TIFF and others) through FFmpeg's still-image demuxers; a video
// container is not taken for an image.
RGBImage decodeWithFFmpeg(const std::vector<std::uint8_t>& bytes, const ImageLimits& limits, const std::string& name,
                          ImageBackdrop backdrop) {
    const MediaError unknown(MediaError::Kind::unsupportedFormat, "Media " + name + " is not an image format this " +
                                                                      "computer can decode.");
    std::unique_ptr<ffmpeg::Input> input;
    try {
        input = std::make_unique<ffmpeg::Input>(MediaSource::borrowedBytes(bytes, name), limits.maximumPixels);
    } catch (const MediaError& error) {
        if (error.kind() == MediaError::Kind::unsupportedFormat) {
            throw unknown;
        }
        throw;
    }
    if (!isImageDemuxer(input->context()->iformat->name)) {
        throw unknown;
    }
    const int stream = input->bestStream(AVMEDIA_TYPE_VIDEO);
    ffmpeg::StreamDecoder decoder(*input, stream);
    const AVFrame* frame = decoder.next();
    if (frame == nullptr) {
        throw MediaError(MediaError::Kind::invalidData, "Cannot decode image " + name + ": no picture in the file.");
    }
    checkPixelCount(static_cast<std::uint64_t>(frame->width), static_cast<std::uint64_t>(frame->height), limits, name);
    return ffmpeg::convertFrame(*frame, frame->width, frame->height, name, backdrop);
}

void checkImage(const RGBImage& image, const char* operation) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        throw MediaError(MediaError::Kind::invalidArgument,
                         std::string(operation) + ": the image's pixels do not match its size.");
    }
}

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<std::uint8_t> readImageBytes(const MediaSource& source, const ImageLimits& limits) {
    std::vector<std::uint8_t> bytes = source.readAll(limits.maximumFileBytes);
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw MediaError(MediaError::Kind::tooLarge, "Image " + source.name() + " is too large to decode.");
    }
    return bytes;
}

}  // namespace

RGBImage decodeImage(const MediaSource& source, const ImageLimits& limits, ImageBackdrop backdrop) {
    const std::vector<std::uint8_t> bytes = readImageBytes(source, limits);
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) == 0) {
        return decodeWithFFmpeg(bytes, limits, source.name(), backdrop);
    }
    checkPixelCount(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits, source.name());
    return decodeWithStb(bytes, width, height, source.name(), backdrop);
}

ImageSize imageSize(const MediaSource& source, const ImageLimits& limits) {
    const std::vector<std::uint8_t> bytes = readImageBytes(source, limits);
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) == 0) {
        const RGBImage image = decodeWithFFmpeg(bytes, limits, source.name(), ImageBackdrop::black);
        return {image.width, image.height};
    }
    checkPixelCount(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits, source.name());
    return {width, height};
}

std::vector<std::uint8_t> encodeJPEG(const RGBImage& image, int quality) {
    checkImage(image, "encodeJPEG");
    if (quality < 1 || quality > 100) {
        throw MediaError(MediaError::Kind::invalidArgument, "encodeJPEG: quality " + std::to_string(quality) +
                                                                " is not between 1 and 100.");
    }
    std::vector<std::uint8_t> out;
    if (stbi_write_jpg_to_func(appendBytes, &out, image.width, image.height, 3, image.pixels.data(), quality) == 0) {
        throw MediaError(MediaError::Kind::invalidArgument, "encodeJPEG: the image could not be encoded.");
    }
    return out;
}

std::vector<std::uint8_t> encodePNG(const RGBImage& image) {
    checkImage(image, "encodePNG");
    std::vector<std::uint8_t> out;
    if (stbi_write_png_to_func(appendBytes, &out, image.width, image.height, 3, image.pixels.data(),
                               image.width * 3) == 0) {
        throw MediaError(MediaError::Kind::invalidArgument, "encodePNG: the image could not be encoded.");
    }
    return out;
}

RGBImage resizeImage(const RGBImage& image, int width, int height) {
    checkImage(image, "resizeImage");
    if (width <= 0 || height <= 0) {
        throw MediaError(MediaError::Kind::invalidArgument, "resizeImage: the size " + std::to_string(width) + " × " +
                                                                std::to_string(height) + " is empty.");
    }
    if (width == image.width && height == image.height) {
        return image;
    }
    RGBImage out{.width = width, .height = height};
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    stbir_resize_uint8(image.pixels.data(), image.width, image.height, image.width * 3, out.pixels.data(), width, height,
                       width * 3, 3);
    return out;
}

ImageSize fittedSize(ImageSize size, ImageSize maximum) {
    if (size.width <= 0 || size.height <= 0 || maximum.width <= 0 || maximum.height <= 0) {
        throw MediaError(MediaError::Kind::invalidArgument, "fittedSize: a size is empty.");
    }
    if (size.width <= maximum.width && size.height <= maximum.height) {
        return size;
    }
    const double scale = std::min(double(maximum.width) / size.width, double(maximum.height) / size.height);
    const auto side = [&](int extent, int limit) {
        return std::clamp(static_cast<int>(std::lround(extent * scale)), 1, limit);
    };
    return {side(size.width, maximum.width), side(size.height, maximum.height)};
}

}  // namespace platform
