#pragma once

#include "Libraries/Tensor/Array.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpVisionGrid.hpp"

#include <cstdint>

namespace ploven {

// The preprocessed pixels of one image or video frame group.
struct ZuvozEvorVisionInput44 {
    // bfloat16 [1, 2, H, W, 3]: two temporal frames of RGB values in [-1, 1].
    tensor::Array pixels;
    // Temporal 1, H and W divided by the patch size.
    Qwen4ExpVisionGrid grid;

    // Visual tokens the encoder delivers for the input, with 2 × 2 patches merged into one.
    std::int64_t visualTokenCount() const { return grid.temporal * (grid.height / 2) * (grid.width / 2); }
};

}  // namespace ploven
