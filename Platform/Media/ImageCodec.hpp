#pragma once

#include "Platform/Media/MediaSource.hpp"
#include "Platform/Media/RGBImage.hpp"

#include <cstdint>
#include <vector>

namespace platform {

// Bounds of one image decode, checked on the header before any pixel is decoded, so a small file that
// claims a huge picture is refused instead of filling memory.
struct ImageLimits {
    std::uint64_t maximumFileBytes = 536'870'912;  // 512 MiB
    std::uint64_t maximumPixels = 8192ull * 8192ull;
};

struct ImageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// Decodes JPEG, PNG, GIF (first frame), BMP, TGA, PSD, HDR and PNM, and through FFmpeg's image decoders
// the formats those do not cover (WebP, TIFF and others). Transparent pixels are composited over the
// backdrop. The stored pixel order is kept (see imageOrientation).
// Throws MediaError: unsupportedFormat, invalidData (truncated or corrupt), tooLarge, unreadable.
RGBImage decodeImage(const MediaSource& source, const ImageLimits& limits = {},
                     ImageBackdrop backdrop = ImageBackdrop::black);

// The stored size from the file's header, without decoding pixels (the formats decodeImage reads through
// FFmpeg are decoded to learn it). Throws as decodeImage.
ImageSize imageSize(const MediaSource& source, const ImageLimits& limits = {});

// Whether the file holds more than one picture, from its block headers: a GIF with a second frame or an
// animated PNG of several frames (decodeImage reads only the first). Other formats count as one picture.
bool holdsSeveralImages(const MediaSource& source);


// `quality` from 1 to 100.
std::vector<std::uint8_t> encodeJPEG(const RGBImage& image, int quality);
std::vector<std::uint8_t> encodePNG(const RGBImage& image);

// Resamples to exactly width × height (aspect ratio not kept).
RGBImage resizeImage(const RGBImage& image, int width, int height);

// The largest size of the same aspect ratio that fits in maximumWidth × maximumHeight, never enlarged and
// at least one pixel a side.
ImageSize fittedSize(ImageSize size, ImageSize maximum);

// The picture size a file's header declares, read through the source without decoding any pixel:
// the formats decodeImage reads through stb, and WebP. Throws MediaError: unsupportedFormat for other
// formats, invalidData for a header that declares no size, unreadable.
ImageSize readImageSize(const MediaSource& source);

}  // namespace platform
