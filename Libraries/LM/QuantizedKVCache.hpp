#pragma once

// A key-value cache that stores keys and values in the affine group (or fp) quantised format along their head
// width, so that a long context takes a fraction of the memory. Attention reads it through
// quantizedScaledDotProductAttention (attentionWithCacheUpdate picks it).

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/StepBuffer.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

namespace lm {

class QuantizedKVCache : public KVCache {
public:
    QuantizedKVCache(int groupSize = 64, int bits = 8,
                     tensor::QuantizationMode mode = tensor::QuantizationMode::affine);
    // The contents of a plain cache, quantised.
    QuantizedKVCache(const KVCacheSimple& plain, int groupSize, int bits, tensor::QuantizationMode mode);

    int groupSize() const { return groupSize_; }
    int bits() const { return bits_; }
    tensor::QuantizationMode mode() const { return mode_; }

    int offset() const override { return offset_; }
    // Quantises the new keys and values and returns every held one in that form.
    std::pair<tensor::QuantizedArrays, tensor::QuantizedArrays> updateQuantized(const Array& keys,
                                                                                const Array& values);
    // The same, dequantised (for layers that cannot read the quantised form).
    std::pair<Array, Array> update(const Array& keys, const Array& values) override;

    // Key weight, scales, [biases,] then the same of the values, cut to offset.
    std::vector<Array> state() const override;
    void setState(std::vector<Array> state) override;
    // Group size, bits and mode name.
    std::vector<std::string> metaState() const override;
    void setMetaState(const std::vector<std::string>& metaState) override;

    bool isTrimmable() const override { return true; }
    int trim(int n) override;
    std::unique_ptr<KVCache> copy() const override;

private:
    struct Buffers {
        StepBuffer weight;
        StepBuffer scales;
        StepBuffer biases;
    };
    static tensor::QuantizedArrays write(Buffers& buffers, const tensor::QuantizedArrays& incoming, int offset);
    static std::optional<tensor::QuantizedArrays> held(const Buffers& buffers, int count, bool withBiases);
    bool hasBiases() const { return mode_ == tensor::QuantizationMode::affine; }

    int groupSize_;
    int bits_;
    tensor::QuantizationMode mode_;
    Buffers keys_;
    Buffers values_;
    int offset_ = 0;
};

// softmax(scale · q·kᵀ + mask) · v with quantised keys and values: queries [B, H, L, D], keys and values in the
// packed form of [B, KV, N, D] and [B, KV, N, Dv] with H a multiple of KV. Result [B, H, L, Dv].
Array quantizedScaledDotProductAttention(const Array& queries, const tensor::QuantizedArrays& keys,
                                         const tensor::QuantizedArrays& values, float scale,
                                         const AttentionMask& mask, int groupSize, int bits,
                                         tensor::QuantizationMode mode);

} // namespace lm
