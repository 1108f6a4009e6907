#pragma once

// Fused scaled dot-product attention: softmax(scale · q·kᵀ + mask) · v per head, with grouped key/value
// heads read in place (never repeated), a running maximum and float32 accumulation.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"

#include <memory>
#include <optional>
#include <vector>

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

// Partial results of an attention's key splits, merged once every split is done.
struct AttentionPartials {
    std::vector<float> maxima, sums, outputs;
};

// scaledDotProductAttention run by the threads of a parallel region, for model steps that keep them together:
// prepared with the operands on the thread that starts the region, then called by every thread of it. The keys
// are split by their count alone, so each output is the same on any number of threads. It holds the operands
// while prepared and keeps the partial results the threads share from call to call. Thread safety: prepare
// outside the region, call only inside it.
class RegionAttention {
public:
    RegionAttention();
    ~RegionAttention();
    RegionAttention(const RegionAttention&) = delete;
    RegionAttention& operator=(const RegionAttention&) = delete;

    // Checks as scaledDotProductAttention does; `out` is a row-major array of the result's shape and dtype, which
    // the next call writes. Throws InvalidArgument.
    void prepare(const Array& queries, const Array& keys, const Array& values, float scale, const AttentionMask& mask,
                 const Array& out);
    // Returns once `out` is written; phases of the region (at most three).
    void operator()(ThreadPool::Region& region);

    // The prepared operands (opaque outside the implementation).
    struct Prepared;

private:
    std::unique_ptr<Prepared> prepared_;
    AttentionPartials partials_;
};

} // namespace tensor::fast
