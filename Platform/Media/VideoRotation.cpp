#include "Platform/Media/VideoRotation.hpp"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>

namespace platform {

int clockwiseQuarterTurns(const AVStream& stream) {
    std::size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) {
        return 0;
    }
    // The matrix rotates counter-clockwise by this angle; display undoes it.
    const double degrees = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (!std::isfinite(degrees)) {
        return 0;
    }
    const long turns = std::lround(-degrees / 90.0) % 4;
    return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

RGBImage rotatedClockwise(const RGBImage& image, int quarterTurns) {
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == 0) {
        return image;
    }
    const int width = image.width;
    const int height = image.height;
    RGBImage out{.width = quarterTurns == 2 ? width : height, .height = quarterTurns == 2 ? height : width};
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int outX = 0;
            int outY = 0;
            switch (quarterTurns) {
            case 1: outX = height - 1 - y; outY = x; break;
            case 2: outX = width - 1 - x; outY = height - 1 - y; break;
            default: outX = y; outY = width - 1 - x; break;
            }
            const std::size_t from = (static_cast<std::size_t>(y) * width + x) * 3;
            const std::size_t to = (static_cast<std::size_t>(outY) * out.width + outX) * 3;
            for (int channel = 0; channel < 3; ++channel) {
                out.pixels[to + channel] = image.pixels[from + channel];
            }
        }
    }
    return out;
}

}  // namespace platform
