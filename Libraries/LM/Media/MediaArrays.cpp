#include "Libraries/LM/Media/MediaArrays.hpp"

#include "Libraries/Tensor/DtypeDispatch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lm {

tensor::Array imageArray(const platform::RGBImage& image) {
    tensor::Array out = tensor::Array::empty({image.height, image.width, 3}, tensor::Dtype::uint8);
    if (!image.pixels.empty()) {
        std::memcpy(out.mutableData<std::uint8_t>(), image.pixels.data(), image.pixels.size());
    }
    return out;
}

tensor::Array normalizedImageArray(const platform::RGBImage& image) {
    tensor::Array out = tensor::Array::empty({image.height, image.width, 3}, tensor::Dtype::float32);
    float* values = out.mutableData<float>();
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        values[i] = static_cast<float>(image.pixels[i]) / 255.0f;
    }
    return out;
}

platform::RGBImage rgbImage(const tensor::Array& pixels) {
    const tensor::Shape& shape = pixels.shape();
    const bool batched = shape.size() == 4 && shape[0] == 1;
    if ((shape.size() != 3 && !batched) || (shape.back() != 3 && shape.back() != 4)) {
        throw tensor::InvalidArgument("[rgbImage] Pixels of shape " + tensor::shapeText(shape) +
                                      " are not [H, W, 3] or [1, H, W, 3].");
    }
    const std::int64_t height = shape[shape.size() - 3];
    const std::int64_t width = shape[shape.size() - 2];
    if (height < 1 || width < 1 || height > 1 << 20 || width > 1 << 20) {
        throw tensor::InvalidArgument("[rgbImage] Pixels of shape " + tensor::shapeText(shape) + " have no picture.");
    }
    const std::int64_t channels = shape.back();
    platform::RGBImage image{.width = static_cast<int>(width), .height = static_cast<int>(height)};
    image.pixels.reserve(static_cast<std::size_t>(width * height * 3));
    std::int64_t index = 0;
    const auto keep = [&](std::uint8_t value) {
        if (index++ % channels < 3) {
            image.pixels.push_back(value);
        }
    };
    if (pixels.dtype() == tensor::Dtype::uint8) {
        tensor::forEachElement<std::uint8_t>(pixels, keep);
    } else if (tensor::isFloating(pixels.dtype())) {
        tensor::dispatchDtype(pixels.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (!std::is_integral_v<T>) {
                tensor::forEachElement<T>(pixels, [&](T value) {
                    const float unit = std::clamp(static_cast<float>(value), 0.0f, 1.0f);
                    keep(static_cast<std::uint8_t>(std::lround(std::isnan(unit) ? 0.0f : unit * 255.0f)));
                });
            }
        });
    } else {
        throw tensor::InvalidArgument("[rgbImage] Pixels must be uint8 or floating point.");
    }
    return image;
}

tensor::Array loadImage(const platform::MediaSource& source, std::optional<platform::ImageSize> resize,
                        const platform::ImageLimits& limits) {
    platform::RGBImage image = platform::decodeImage(source, limits);
    if (resize) {
        image = platform::resizeImage(image, resize->width, resize->height);
    }
    return imageArray(image);
}

}  // namespace lm
