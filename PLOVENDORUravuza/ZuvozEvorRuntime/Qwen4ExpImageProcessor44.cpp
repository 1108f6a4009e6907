/*
 * Sizes, decodes and normalises one or two encoded pictures into a single pixel block with its
 * patch grid. The first frame's upright size goes through the sizing function, and that result is
 * the drawing size for each frame, so the frames can be stacked. Each frame is then decoded,
 * turned, resized and scaled in that order, with the cancellation test, safety check and
 * allocation hook run before its pixels are decoded. Media errors from reading the size, decoding
 * or resizing become the vision error type that callers handle.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpImageProcessor44.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/ImageOrientation.hpp"
#include "Platform/Media/MediaError.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

using PreprocessingCode = ZuvozEvorVisionError44::Code;

[[noreturn]] void refuseImage(PreprocessingCode code) { throw ZuvozEvorVisionError44(code); }

// Overflow counts as a dimension error, so no later comparison or allocation figure works on a
// wrapped product.
std::int64_t multiplied(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) refuseImage(PreprocessingCode::invalidDimensions);
    return product;
}

platform::MediaSource sourceOf(const Qwen4ExpImageProcessor44::EncodedImage& data) {
    return platform::MediaSource::borrowedBytes(data, "image");
}

}  // namespace

Qwen4ExpImageProcessor44::Size Qwen4ExpImageProcessor44::targetSize(std::int64_t width, std::int64_t height,
                                                                    const ZuvozEvorImageConfiguration44& configuration,
                                                                    std::optional<std::int64_t> maximumPixels) {
    // Side of one merge window in pixels: a patch size of 16 with a merge size of 2 gives 32.
    const std::int64_t f = multiplied(configuration.patchSize, configuration.mergeSize);
    const std::int64_t budget =
        maximumPixels ? std::min(configuration.maximumPixels, *maximumPixels) : configuration.maximumPixels;
    // Runs before any division, so a zero side never reaches the ratio below. A budget of at least
    // one f × f window also means the shrinking loop at the end has a size it can stop at.
    if (width < 1 || height < 1 || f < 1 || budget < multiplied(f, f)) refuseImage(PreprocessingCode::invalidDimensions);
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double factor = static_cast<double>(f);
    if (std::max(w, h) / std::min(w, h) > 200) refuseImage(PreprocessingCode::invalidDimensions);
    const double area = w * h;
    if (!std::isfinite(area)) refuseImage(PreprocessingCode::invalidDimensions);

    // Rounds to the nearest multiple but never below one window. With f = 32, 1000 × 700 becomes
    // 992 × 704 (31.25 rounds to 31, 21.875 to 22).
    double roundedW = std::max(factor, std::round(w / factor) * factor);
    double roundedH = std::max(factor, std::round(h / factor) * factor);
    // The minimum is capped at the budget, so a small caller cap wins over the configured minimum.
    const double floorPixels = static_cast<double>(std::min(budget, configuration.minimumPixels));
    if (roundedW * roundedH > static_cast<double>(budget)) {
        // Both sides shrink by the same ratio and round down. With a budget of 500000, 1000 × 700
        // gives beta 1.183, then 26 and 18 windows: 832 × 576, or 479232 pixels.
        const double beta = std::sqrt(area / static_cast<double>(budget));
        roundedW = std::max(factor, std::floor(w / beta / factor) * factor);
        roundedH = std::max(factor, std::floor(h / beta / factor) * factor);
    } else if (roundedW * roundedH < floorPixels) {
        // Rounding up keeps the area at or above the minimum. For 100 × 50 and a minimum of 65536,
        // beta is 3.62 and the result is 384 × 192, or 73728 pixels.
        const double beta = std::sqrt(floorPixels / area);
        roundedW = std::max(factor, std::ceil(w * beta / factor) * factor);
        roundedH = std::max(factor, std::ceil(h * beta / factor) * factor);
    }
    // Converting a double of 2^63 or more to a signed 64-bit integer is undefined, so such sides
    // are refused before the cast.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(roundedW) || !std::isfinite(roundedH) || roundedW >= limit || roundedH >= limit) {
        refuseImage(PreprocessingCode::invalidDimensions);
    }
    Size size{static_cast<std::int64_t>(roundedW), static_cast<std::int64_t>(roundedH)};
    // The one-window floor and the rounding up can still leave the area above the budget. The loop
    // takes one window at a time off the longer side, or off the width when they are equal. With f
    // = 32 and a budget of 2048, 32 × 320 first becomes 32 × 128, then 32 × 96, then 32 × 64.
    while (multiplied(size.width, size.height) > budget) {
        if (size.width < size.height || size.width - f <= 0) {
            size.height -= f;
            if (size.height <= 0) refuseImage(PreprocessingCode::contextExceeded);
        } else {
            size.width -= f;
        }
    }
    return size;
}

ZuvozEvorVisionInput44 Qwen4ExpImageProcessor44::load(const std::vector<EncodedImage>& frames,
                                                      const ZuvozEvorImageConfiguration44& configuration,
                                                      std::optional<std::int64_t> maximumPixels,
                                                      const ZuvozEvorAllocationHook44& beforeAllocation,
                                                      const ZuvozEvorSafetyCheck44& safetyCheck,
                                                      const std::stop_token& cancellation) {
    if (frames.empty() || frames.size() > 2 || configuration.temporalPatchSize != 2) refuseImage(PreprocessingCode::invalidPixelShape);
    zuvozEvorCheckCancellation(cancellation);
    zuvozEvorRunSafetyCheck(safetyCheck);
    std::optional<Size> target;
    std::vector<tensor::Array> drawn;
    for (const EncodedImage& frame : frames) {
        zuvozEvorCheckCancellation(cancellation);
        zuvozEvorRunSafetyCheck(safetyCheck);
        const platform::MediaSource source = sourceOf(frame);
        platform::ImageSize stored;
        try {
            stored = platform::imageSize(source);
            // One picture per frame: an animation is not taken for its first frame.
            if (platform::holdsSeveralImages(source)) refuseImage(PreprocessingCode::invalidImage);
        } catch (const platform::MediaError&) {
            refuseImage(PreprocessingCode::invalidImage);
        }
        const int orientation = platform::imageOrientation(source);
        // EXIF orientations 5 to 8 turn the picture by a quarter, so its stored sides trade
        // places: 4000 × 3000 with orientation 6 is sized as 3000 × 4000.
        const bool swaps = orientation >= 5 && orientation <= 8;
        if (!target) {
            target = targetSize(swaps ? stored.height : stored.width, swaps ? stored.width : stored.height,
                                configuration, maximumPixels);
        }
        zuvozEvorAnnounceAllocation(beforeAllocation,
                                    static_cast<std::uint64_t>(multiplied(multiplied(target->width, target->height), 32)));
        platform::RGBImage image;
        try {
            // Turning comes before resizing because the target is in upright coordinates; the
            // other order would stretch a quarter-turned picture.
            image = platform::orientImage(platform::decodeImage(source, {}, platform::ImageBackdrop::white),
                                          orientation);
            image = platform::resizeImage(image, static_cast<int>(target->width), static_cast<int>(target->height));
        } catch (const platform::MediaError&) {
            refuseImage(PreprocessingCode::invalidImage);
        }
        const tensor::Array bytes(image.pixels, {target->height, target->width, 3});
        // Maps 0 to -1 and 255 to 1. The arithmetic runs in float32 and narrows last, so rounding
        // to bfloat16 happens once.
        tensor::Array normalised = tensor::astype(
            tensor::astype(bytes, tensor::Dtype::float32) / 127.5 - 1.0, tensor::Dtype::bfloat16);
        normalised.eval();
        drawn.push_back(normalised);
        zuvozEvorRunSafetyCheck(safetyCheck);
    }
    if (drawn.size() == 1) drawn.push_back(drawn.front());
    // Stacking gives [2, H, W, 3] and the new leading axis makes it [1, 2, H, W, 3]. The two
    // frames form one temporal patch, hence a temporal grid of 1; 832 × 576 at patch size 16 is 52
    // patches wide and 36 high.
    tensor::Array pixels = tensor::expandDims(tensor::stack(drawn, 0), 0);
    pixels.eval();
    return {.pixels = pixels,
            .grid = {.temporal = 1,
                     .height = target->height / configuration.patchSize,
                     .width = target->width / configuration.patchSize}};
}

// Takes the same path as a one-element frame list, so the picture fills both temporal slots.
ZuvozEvorVisionInput44 Qwen4ExpImageProcessor44::load(const EncodedImage& data,
                                                      const ZuvozEvorImageConfiguration44& configuration,
                                                      std::optional<std::int64_t> maximumPixels,
                                                      const ZuvozEvorAllocationHook44& beforeAllocation,
                                                      const ZuvozEvorSafetyCheck44& safetyCheck,
                                                      const std::stop_token& cancellation) {
    return load(std::vector<EncodedImage>{data}, configuration, maximumPixels, beforeAllocation, safetyCheck,
                cancellation);
}

}  // namespace ploven
