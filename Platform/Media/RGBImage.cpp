/*
 * Flattens RGBA pixels onto a black or white backdrop in integer arithmetic, taking colours as not
 * premultiplied by alpha.
 */
#include "Platform/Media/RGBImage.hpp"

#include <cstddef>

namespace platform {

RGBImage rgbFromRGBA(const std::uint8_t* rgba, int width, int height, ImageBackdrop backdrop) {
    const unsigned backdropValue = backdrop == ImageBackdrop::white ? 255 : 0;
    RGBImage image{.width = width, .height = height};
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    image.pixels.resize(count * 3);
    for (std::size_t pixel = 0; pixel < count; ++pixel) {
        const unsigned alpha = rgba[pixel * 4 + 3];
        for (std::size_t channel = 0; channel < 3; ++channel) {
            const unsigned composited = rgba[pixel * 4 + channel] * alpha + backdropValue * (255 - alpha);
            // Adding 127 rounds to nearest: 200 at alpha 128 over white is 25600 + 32385 = 57985,
            // stored as 227.
            image.pixels[pixel * 3 + channel] = static_cast<std::uint8_t>((composited + 127) / 255);
        }
    }
    return image;
}

}  // namespace platform
