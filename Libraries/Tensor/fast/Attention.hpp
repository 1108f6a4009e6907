#pragma once

// Fused scaled dot-product attention: softmax(scale · q·kᵀ + mask) · v per head, with grouped key/value
// heads read in place (never repeated), a running maximum and float32 accumulation.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <optional>

namespace tensor::fast {

// Which keys each query sees: all of them, a causal band, or an explicit mask.
class AttentionMask {
public:
    // Every key is visible.
    AttentionMask() = default;
    // A Boolean mask (true keeps the key) or an additive float mask, broadcastable to [B, H, L, N].
    AttentionMask(Array mask) : array_(std::move(mask)) {}
    AttentionMask(std::optional<Array> mask) : array_(std::move(mask)) {}
    // Query i sees keys 0 … i + N − L: the band is aligned to the last key when there are fewer queries
    // than keys (the queries are the newest positions).
    static AttentionMask causal() {
        AttentionMask mask;
        mask.causal_ = true;
        return mask;
    }

    bool isCausal() const { return causal_; }
    const std::optional<Array>& array() const { return array_; }

private:
    bool causal_ = false;
    std::optional<Array> array_;
};

// queries [B, H, L, D], keys [B, KV, N, D], values [B, KV, N, Dv] with H a multiple of KV (query head h uses
// key/value head h / (H / KV)); any head width. Result [B, H, L, Dv] in the inputs' promoted dtype (float32,
// float16 or bfloat16). A query whose keys are all masked out gets zeros rather than NaN.
Array scaledDotProductAttention(const Array& queries, const Array& keys, const Array& values, float scale,
                                const AttentionMask& mask = {}, StreamOrDevice stream = {});

} // namespace tensor::fast
