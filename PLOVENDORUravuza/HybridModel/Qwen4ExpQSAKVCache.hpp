#pragma once

// The cache of one full-attention layer of one request: the attention keys and values (a growing
// lm::KVCacheSimple) and, for the indexer, the raw key and position ids of every token, from which it pools
// block keys to choose what each query may see.
//
// State layout (what batching gathers and scatters, in this order): main keys and values [B, KV, N, D], then,
// with indexer state, indexer keys [B, N, d] and positions [B, N] or [3, B, N]. Not thread-safe.

#include "Libraries/LM/KVCacheSimple.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class Qwen4ExpQSAKVCache : public lm::KVCache {
public:
    // All three positive (precondition).
    Qwen4ExpQSAKVCache(std::int64_t blockSize, std::int64_t budget, std::int64_t compressRatio);

    int offset() const override { return offset_; }
    // The rotary offset, always a scalar.
    int ropeOffset() const { return offset_; }
    std::pair<tensor::Array, tensor::Array> update(const tensor::Array& keys, const tensor::Array& values) override;

    // keys [B, n, d] (or [B, 1, n, d]), positions [B, n] or [3, B, n]: appended on their token axis.
    void updateIndexer(const tensor::Array& keys, const tensor::Array& positions);
    bool hasIndexerState() const { return indexerKeys_.has_value(); }
    std::int64_t indexerTokenCount() const { return indexerKeys_ ? indexerKeys_->dim(1) : 0; }
    const std::optional<tensor::Array>& indexerKeysView() const { return indexerKeys_; }
    const std::optional<tensor::Array>& indexerPositionsView() const { return indexerPositions_; }

    std::vector<tensor::Array> state() const override;
    // Exactly 2 or 4 arrays (otherwise the process stops); 2 clears the indexer state.
    void setState(std::vector<tensor::Array> state) override;
    std::vector<std::string> metaState() const override { return metaState_; }
    void setMetaState(const std::vector<std::string>& metaState) override { metaState_ = metaState; }
    std::vector<tensor::Array> innerState() const override;

    bool isTrimmable() const override { return true; }
    // Drops up to n of the newest tokens from both parts; returns how many the main cache dropped.
    int trim(int n) override;
    std::unique_ptr<lm::KVCache> copy() const override;

    std::int64_t blockSize() const { return blockSize_; }
    std::int64_t budget() const { return budget_; }
    std::int64_t compressRatio() const { return compressRatio_; }

private:
    int offset_ = 0;
    std::vector<std::string> metaState_{""};
    std::int64_t blockSize_;
    std::int64_t budget_;
    std::int64_t compressRatio_;
    lm::KVCacheSimple mainCache_;
    std::optional<tensor::Array> indexerKeys_;
    std::optional<tensor::Array> indexerPositions_;
};

}  // namespace ploven
