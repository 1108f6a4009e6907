#pragma once

// Pictures as arrays in the layout the input processors take: [H, W, 3], channels last, red-green-blue.

#include "Libraries/Tensor/Array.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/MediaSource.hpp"
#include "Platform/Media/RGBImage.hpp"

#include <optional>

namespace lm {

// uint8 [H, W, 3].
tensor::Array imageArray(const platform::RGBImage& image);

// float32 [H, W, 3] with values in 0 … 1.
tensor::Array normalizedImageArray(const platform::RGBImage& image);

// The pixels of [H, W, C] or [1, H, W, C] with C = 3 (or 4, the fourth channel dropped): uint8 as they are,
// float as values in 0 … 1 (clamped). Throws tensor::InvalidArgument for any other shape or dtype.
platform::RGBImage rgbImage(const tensor::Array& pixels);

// Decodes a picture file and, when `resize` is given, resamples it to exactly that size; uint8 [H, W, 3].
// Throws platform::MediaError.
tensor::Array loadImage(const platform::MediaSource& source, std::optional<platform::ImageSize> resize = std::nullopt,
                        const platform::ImageLimits& limits = {});

}  // namespace lm
