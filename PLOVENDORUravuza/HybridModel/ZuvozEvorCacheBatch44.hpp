#pragma once

// Joining one decoder layer's caches of several requests into one batched cache before the layer runs, and
// splitting the batched cache back into the requests' own caches afterwards. Two kinds take part: the
// sparse-attention layers' Qwen4ExpQSAKVCache (state of 2 or 4 arrays) and the library's array-slot caches
// of the gated-delta-net layers. Every per-request state array has batch length 1 on its batch axis (axis 0,
// or axis 1 for three-component indexer positions [3, batch, tokens]); the batched arrays have the batch size.
// A failing call changes no request cache.

#include "Libraries/LM/KVCache.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

namespace ploven {

class ZuvozEvorCacheBatchError44 : public std::runtime_error {
public:
    enum class Case {
        // kinds, lengths, layouts, shapes, element types or batch sizes differ
        incompatible,
        // a cache given twice, or a batch that is empty or longer than 16
        alias,
    };
    explicit ZuvozEvorCacheBatchError44(Case errorCase);
    Case errorCase() const { return case_; }
    friend bool operator==(const ZuvozEvorCacheBatchError44& a, const ZuvozEvorCacheBatchError44& b) {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

struct ZuvozEvorCacheBatch44 {
    static constexpr std::size_t maximumBatch = 16;

    // The caches joined along their batch axis, in batch order; the only cache itself for a batch of one.
    static std::shared_ptr<lm::KVCache> gather(const std::vector<std::shared_ptr<lm::KVCache>>& caches);
    // Writes row i of the batched cache's state into targets[i]; nothing for a single target (it is the
    // batched cache). Every target must be of the batched cache's kind.
    static void scatter(const lm::KVCache& batched, const std::vector<std::shared_ptr<lm::KVCache>>& targets);
};

} // namespace ploven
