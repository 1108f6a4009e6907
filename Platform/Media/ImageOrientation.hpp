#pragma once

#include "Platform/Media/MediaSource.hpp"
#include "Platform/Media/RGBImage.hpp"

namespace platform {

// The EXIF orientation (1 to 8) of a JPEG file; 1 when there is none or it cannot be read.
int imageOrientation(const MediaSource& source);

// The stored pixels turned upright as the orientation says (2 mirrored, 3 turned half round, 4 flipped, 5
// transposed, 6 turned a quarter clockwise, 7 transversed, 8 turned a quarter anticlockwise); orientations 5
// to 8 swap width and height. Other values leave the image as it is.
RGBImage orientImage(const RGBImage& image, int orientation);

}  // namespace platform
