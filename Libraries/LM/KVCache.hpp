#pragma once

// The cache interface of every layer's state between forward passes: attention keys and values, or the
// recurrent state of linear-attention and state-space layers. Caches are passed to models explicitly, one per
// layer, in a KVCacheList. A cache is owned by one generation and is not thread-safe.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/fast/Attention.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lm {

using tensor::Array;
using tensor::fast::AttentionMask;

class KVCache {
public:
    virtual ~KVCache() = default;

    // Tokens seen so far (for a rotating cache more than it holds).
    virtual int offset() const = 0;
    // The most tokens the cache holds, when bounded.
    virtual std::optional<int> maxSize() const { return std::nullopt; }

    // keys [B, KV, L, D] and values [B, KV, L, Dv] of L new tokens; returns every key and value the new
    // tokens attend to, [B, KV, N, D] and [B, KV, N, Dv]. Caches without keys and values refuse.
    virtual std::pair<Array, Array> update(const Array& keys, const Array& values) = 0;

    // The arrays that save and restore the cache, and the texts that describe how to read them.
    virtual std::vector<Array> state() const = 0;
    virtual void setState(std::vector<Array> state) = 0;
    virtual std::vector<std::string> metaState() const { return {}; }
    // The texts metaState gave; a cache with none accepts only the empty list.
    virtual void setMetaState(const std::vector<std::string>& metaState);
    // The arrays to evaluate after a step.
    virtual std::vector<Array> innerState() const { return state(); }

    // Whether trim can drop tokens from the end.
    virtual bool isTrimmable() const { return false; }
    // Drops up to n of the newest tokens; returns how many were dropped.
    virtual int trim(int n);

    // An independent cache with the same contents.
    virtual std::unique_ptr<KVCache> copy() const = 0;

    // The attention mask for n new tokens: none for a single token, else causal; an explicit [n, offset + n]
    // Boolean mask when `returnArray` is set or a window shorter than n is given (keys older than
    // `windowSize` positions before a query are hidden then).
    virtual AttentionMask makeMask(int n, std::optional<int> windowSize, bool returnArray) const;
};

using KVCacheList = std::vector<std::shared_ptr<KVCache>>;

// The causal Boolean mask [n, offset + n] of n queries at positions offset … offset + n − 1; with a window,
// a query at position p sees keys p − windowSize + 1 … p only.
Array causalMask(int n, int offset, std::optional<int> windowSize = std::nullopt);

// Every cache of the list trims; false (and nothing trimmed) when the list is empty or a cache cannot trim.
bool canTrimPromptCache(const KVCacheList& cache);
// Drops the n newest tokens of every cache of the list; returns how many the first cache dropped (0 when the
// list cannot trim).
int trimPromptCache(const KVCacheList& cache, int n);

// Appends the new keys and values to `cache` (none: attends to these alone) and attends the queries to
// everything it holds, through the quantised path when the cache stores quantised keys.
// queries [B, H, L, D], keys [B, KV, L, D], values [B, KV, L, Dv]; result [B, H, L, Dv].
Array attentionWithCacheUpdate(const Array& queries, const Array& keys, const Array& values, KVCache* cache,
                               float scale, const AttentionMask& mask);

} // namespace lm
