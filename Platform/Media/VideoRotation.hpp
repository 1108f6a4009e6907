#pragma once

// Display rotation of video streams; internal to Platform/Media.

#include "Platform/Media/RGBImage.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform {

// Quarter turns clockwise (0 to 3) that the stream's display matrix asks for; 0 without one.
int clockwiseQuarterTurns(const AVStream& stream);

RGBImage rotatedClockwise(const RGBImage& image, int quarterTurns);

}  // namespace platform
