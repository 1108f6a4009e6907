#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// Decoded pixels: 8-bit red, green, blue, interleaved, rows top to bottom without padding.
struct RGBImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 3 bytes

    friend bool operator==(const RGBImage&, const RGBImage&) = default;
};

// What transparent pixels are composited over.
enum class ImageBackdrop { black, white };

// Interleaved RGBA pixels composited over the backdrop (alpha dropped).
RGBImage rgbFromRGBA(const std::uint8_t* rgba, int width, int height, ImageBackdrop backdrop = ImageBackdrop::black);

}  // namespace platform
