#pragma once

// Multi-head attention and the head reshaping that attention blocks share, over
// tensor::fast::scaledDotProductAttention (grouped key/value heads are read in place).

#include "Libraries/NN/Linear.hpp"
#include "Libraries/Tensor/Dtype.hpp"
#include "Libraries/Tensor/fast/Attention.hpp"

#include <optional>

namespace nn {

// [B, L, heads · D] → [B, heads, L, D].
Array splitHeads(const Array& x, std::int64_t heads);
// [B, heads, L, D] → [B, L, heads · D].
Array mergeHeads(const Array& x);

// [n, offset + n]: 0 where query i (at position offset + i) may see key j, a large negative value above the band.
Array createAdditiveCausalMask(std::int64_t n, std::int64_t offset = 0, tensor::Dtype dtype = tensor::Dtype::float32);

// Projections "query_proj", "key_proj", "value_proj" and "out_proj"; each of numHeads heads attends with scale
// 1/√(head width).
class MultiHeadAttention : public Module {
public:
    struct Dimensions {
        std::optional<std::int64_t> queryInput; // default: dimensions
        std::optional<std::int64_t> keyInput;   // default: dimensions
        std::optional<std::int64_t> valueInput; // default: keyInput
        std::optional<std::int64_t> values;     // default: dimensions
        std::optional<std::int64_t> output;     // default: dimensions
    };

    MultiHeadAttention(std::int64_t dimensions, std::int64_t numHeads, const Dimensions& sizes, bool bias = false);
    MultiHeadAttention(std::int64_t dimensions, std::int64_t numHeads, bool bias = false)
        : MultiHeadAttention(dimensions, numHeads, Dimensions{}, bias) {}

    // queries [B, L, queryInput], keys [B, S, keyInput], values [B, S, valueInput] → [B, L, output].
    Array operator()(const Array& queries, const Array& keys, const Array& values,
                     const tensor::fast::AttentionMask& mask = {}) const;

    std::int64_t numHeads() const { return numHeads_; }

private:
    std::int64_t numHeads_;
    std::shared_ptr<Linear> queryProj_;
    std::shared_ptr<Linear> keyProj_;
    std::shared_ptr<Linear> valueProj_;
    std::shared_ptr<Linear> outProj_;
};

} // namespace nn
