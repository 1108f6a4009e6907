#pragma once

#include <cstdint>

namespace ploven {

// The patch grid of one visual input, in encoder patches. Every extent is at least 1 (the caller's duty).
struct Qwen4ExpVisionGrid {
    std::int64_t temporal = 1;
    std::int64_t height = 1;
    std::int64_t width = 1;
};

}  // namespace ploven
