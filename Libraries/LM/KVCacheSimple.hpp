#pragma once

// The plain key-value cache of an attention layer: keys and values of every token seen, in buffers that grow
// by whole steps of tokens so that appending one token copies nothing already held.

#include "Libraries/LM/KVCache.hpp"

namespace lm {

class KVCacheSimple : public KVCache {
public:
    // Tokens the buffers grow by.
    static constexpr int step = 256;

    int offset() const override { return offset_; }
    std::pair<Array, Array> update(const Array& keys, const Array& values) override;

    // Keys and values cut to offset (nothing when empty).
    std::vector<Array> state() const override;
    // Two arrays, keys and values; offset becomes their token length.
    void setState(std::vector<Array> state) override;

    bool isTrimmable() const override { return true; }
    int trim(int n) override;
    std::unique_ptr<KVCache> copy() const override;

private:
    std::optional<Array> keys_;
    std::optional<Array> values_;
    int offset_ = 0;
    // False while the buffers are arrays from outside (setState, copy), which are never written into.
    bool ownsBuffers_ = false;
};

} // namespace lm
