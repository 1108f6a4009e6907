#pragma once

// Zero placeholders of a packed weight in a checkpoint's layout, taking no memory until the loader
// replaces them: weight uint32 [experts..., rows, length · bits / 32], scales and (affine) biases
// [experts..., rows, length / groupSize]. Scales and biases are bfloat16, except the fp modes' scales,
// which are uint8 exponents. A length that is not a whole number of groups or of 32-bit words, or a
// size whose product leaves 64 bits, stops the process.

#include "Libraries/Tensor/Array.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"

#include <optional>

namespace ploven {

struct Qwen4ExpQuantizedPlaceholders {
    // `experts` adds a leading expert axis.
    Qwen4ExpQuantizedPlaceholders(std::int64_t rows, std::int64_t length, const Qwen4ExpQuantizationSpec& spec,
                                  std::optional<std::int64_t> experts = std::nullopt);

    tensor::Array weight;
    tensor::Array scales;
    std::optional<tensor::Array> biases;
};

}  // namespace ploven
