#pragma once

// A key-value cache bounded to maxSize tokens: the first `keep` tokens stay for good, then the newest ones.
// A single new token attends to what the cache holds; several new tokens attend, each, to the keep tokens and
// to the maxSize − 1 tokens before it (makeMask gives the matching mask).
//
// Held tokens are one run of a buffer with room after it, in token order. A single token is written in place
// behind the run, which then starts one slot later (the keep tokens move up by one), so a decode step copies
// no held token; only when the room is used up are the held tokens copied to the front of a fresh buffer.
// A buffer that any other array still reads (an array update or state handed out, a copy) is never written:
// the next token then goes to a fresh one.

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
    int heldCount() const { return held_; }
    // The keep tokens and the newest maxSize − keep of `all`.
    Array retained(const Array& all) const;
    // Takes one new token into the buffers in place; false when it cannot (another layout, nothing held).
    bool appendInPlace(const Array& keys, const Array& values);
    Array heldRun(const Array& buffer) const;

    int maxSize_;
    int keep_;
    int offset_ = 0;
    // Buffers [B, KV, slots, D]; the held tokens are slots [begin_, begin_ + held_).
    std::optional<Array> keys_;
    std::optional<Array> values_;
    int begin_ = 0;
    int held_ = 0;
    // Whether the buffers were made here (arrays taken from outside are only read).
    bool owned_ = false;
};

} // namespace lm
