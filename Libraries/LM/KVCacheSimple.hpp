#pragma once

// The plain key-value cache of an attention layer: keys and values of every token seen, in buffers that grow
// by whole steps of tokens so that appending a token copies nothing already held.

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/LM/StepBuffer.hpp"

namespace lm {

class KVCacheSimple : public KVCache {
public:
    // Tokens the buffers grow by.
    static constexpr int step = StepBuffer::step;

    int offset() const override { return offset_; }
    std::pair<Array, Array> update(const Array& keys, const Array& values) override;
    // update for a caller that writes the new tokens itself: room for keys of `keyShape` [B, KV, L, D] and values
    // of `valueShape` [B, KV, L, Dv], both of `dtype`; returns every key and value as update does, whose last L
    // positions the caller fills before anything reads them.
    std::pair<Array, Array> extend(const tensor::Shape& keyShape, const tensor::Shape& valueShape, tensor::Dtype dtype);

    // Keys and values cut to offset (nothing when empty).
    std::vector<Array> state() const override;
    // Two arrays, keys and values; offset becomes their token length. Nothing empties the cache.
    void setState(std::vector<Array> state) override;

    bool isTrimmable() const override { return true; }
    int trim(int n) override;
    std::unique_ptr<KVCache> copy() const override;

private:
    StepBuffer keys_;
    StepBuffer values_;
    int offset_ = 0;
};

// Checks that keys [B, KV, L, D] and values [B, KV, L, Dv] agree; throws std::invalid_argument naming `cache`.
void requireKeysAndValues(const Array& keys, const Array& values, const char* cache);

} // namespace lm
