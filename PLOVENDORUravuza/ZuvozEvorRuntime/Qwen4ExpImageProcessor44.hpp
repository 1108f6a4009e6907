#pragma once

// Turns encoded pictures into the vision encoder's input: decoded, turned upright as their EXIF orientation
// says, resampled to a size whose sides are multiples of 32 within the pixel budget, composited over white,
// and normalised to [-1, 1] in bfloat16, two temporal frames per input.

#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorImageConfiguration44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorSafetyHooks44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorVisionInput44.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace ploven {

namespace Qwen4ExpImageProcessor44 {

struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

using EncodedImage = std::vector<std::uint8_t>;

// The size to draw a width × height picture at: each side a multiple of patch × merge size, the area within
// the budget (the configuration's, or the caller's cap when smaller) and scaled up to the minimum. Throws
// ZuvozEvorVisionError44 invalidDimensions (a side below 1, an aspect ratio above 200, a budget below one
// 32 × 32 window, a product that does not fit 64 bits) or contextExceeded (the area cannot be reduced far
// enough).
Size targetSize(std::int64_t width, std::int64_t height, const ZuvozEvorImageConfiguration44& configuration,
                std::optional<std::int64_t> maximumPixels = std::nullopt);

// One input from one or two frames, all drawn at the first frame's size; a single frame is repeated.
// Throws ZuvozEvorVisionError44 (invalidPixelShape for no frame, more than two or a temporal patch size
// other than 2; invalidImage for data that does not decode; the sizing errors), and passes the hooks'
// errors and cancellation on unchanged. `beforeAllocation` hears of W × H × 32 bytes per frame first.
ZuvozEvorVisionInput44 load(const std::vector<EncodedImage>& frames, const ZuvozEvorImageConfiguration44& configuration,
                            std::optional<std::int64_t> maximumPixels,
                            const ZuvozEvorAllocationHook44& beforeAllocation,
                            const ZuvozEvorSafetyCheck44& safetyCheck, const std::stop_token& cancellation = {});
ZuvozEvorVisionInput44 load(const EncodedImage& data, const ZuvozEvorImageConfiguration44& configuration,
                            std::optional<std::int64_t> maximumPixels,
                            const ZuvozEvorAllocationHook44& beforeAllocation,
                            const ZuvozEvorSafetyCheck44& safetyCheck, const std::stop_token& cancellation = {});

}  // namespace Qwen4ExpImageProcessor44

}  // namespace ploven
