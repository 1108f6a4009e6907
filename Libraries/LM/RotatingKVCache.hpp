#pragma once

// A key-value cache bounded to maxSize tokens: the first `keep` tokens stay for good, then the newest ones.
// A single new token attends to what the cache holds; several new tokens attend, each, to the keep tokens and
// to the maxSize − 1 tokens before it (makeMask gives the matching mask).

#include "Libraries/LM/KVCache.hpp"

namespace lm {

class RotatingKVCache : public KVCache {
public:
    explicit RotatingKVCache(int maxSize, int keep = 0);

    int offset() const override { return offset_; }
    std::optional<int> maxSize() const override { return maxSize_; }
    int keep() const { return keep_; }

    std::pair<Array, Array> update(const Array& keys, const Array& values) override;

    // Held keys and values in token order.
    std::vector<Array> state() const override;
    void setState(std::vector<Array> state) override;
    // keep, maxSize and offset.
    std::vector<std::string> metaState() const override;
    void setMetaState(const std::vector<std::string>& metaState) override;

    // Only while no token was dropped yet.
    bool isTrimmable() const override { return offset_ < maxSize_; }
    int trim(int n) override;
    std::unique_ptr<KVCache> copy() const override;

    AttentionMask makeMask(int n, std::optional<int> windowSize, bool returnArray) const override;

private:
    int heldCount() const { return keys_ ? static_cast<int>(keys_->dim(2)) : 0; }
    // The keep tokens and the newest maxSize − keep of `all`.
    Array retained(const Array& all) const;

    int maxSize_;
    int keep_;
    int offset_ = 0;
    std::optional<Array> keys_;
    std::optional<Array> values_;
};

} // namespace lm
