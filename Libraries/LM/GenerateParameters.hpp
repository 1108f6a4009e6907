#pragma once

// The settings of one generation: token limit, cache shape, sampling and logit penalties.

#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <cstdint>
#include <optional>

namespace lm {

struct GenerateParameters {
    // New tokens at most; none: until an end token.
    std::optional<int> maxTokens;
    // Bounds the key-value cache to this many tokens (a rotating cache); none: unbounded.
    std::optional<int> maxKVSize;

    // Key-value quantisation: none without bits.
    std::optional<int> kvBits;
    std::optional<tensor::QuantizationMode> kvQuantizationMode;
    int kvGroupSize = 64;
    // Caches are quantised once they hold more than this many tokens.
    int quantizedKVStart = 0;

    // 0 samples greedily.
    float temperature = 0.6f;
    // 1 keeps every token.
    float topP = 1.0f;
    // 0 keeps every token.
    int topK = 0;
    // 0 keeps every token.
    float minP = 0.0f;

    // Penalties over the last contextSize tokens (prompt included); none: off.
    std::optional<float> repetitionPenalty;
    int repetitionContextSize = 20;
    std::optional<float> presencePenalty;
    int presenceContextSize = 20;
    std::optional<float> frequencyPenalty;
    int frequencyContextSize = 20;

    // Prompt tokens per forward pass while prefilling.
    int prefillStepSize = 512;
    // Fixes the random draws of sampling; none: a fresh seed per generation.
    std::optional<std::uint64_t> seed;

    // Throws std::invalid_argument naming the first field out of range.
    void validate() const;
};

} // namespace lm
