/*
 * Supplies the default behaviour of key-value caches, the causal mask, trimming across all layers,
 * and the attention step that feeds a cache. Masks are built as arrays only when a symbolic form
 * won't do. Trimming is refused unless every layer supports it, so that layers don't drift apart
 * in length. Attention first stores the new keys and values, then attends over everything the
 * cache returns.
 */
#include "Libraries/LM/KVCache.hpp"

#include "Libraries/LM/QuantizedKVCache.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <stdexcept>

namespace lm {

// By default only an empty list is accepted; a cache that has meta state must override this.
void KVCache::setMetaState(const std::vector<std::string>& metaState) {
    if (!metaState.empty()) {
        throw std::invalid_argument("This cache keeps no meta state, yet " + std::to_string(metaState.size()) +
                                    " values were given.");
    }
}

// Reports that nothing was removed, which callers comparing the result with their request see as a
// failed trim.
int KVCache::trim(int) { return 0; }

AttentionMask KVCache::makeMask(int n, std::optional<int> windowSize, bool returnArray) const {
    // A window at least as long as n doesn't force an array here: n = 4 with a window of 8 gives
    // the symbolic causal mask, while a window of 3 gives an array. A single token without either
    // condition needs no mask.
    if (returnArray || (windowSize && *windowSize < n)) {
        return AttentionMask(causalMask(n, offset(), windowSize));
    }
    if (n == 1) {
        return {};
    }
    return AttentionMask::causal();
}

Array causalMask(int n, int offset, std::optional<int> windowSize) {
    // Row i is the query at position offset + i; column j the key at position j.
    const Array queries = tensor::expandDims(tensor::arange(offset, offset + n, 1, tensor::Dtype::int32), 1);
    // The queries form a column and the keys a row, so comparing them broadcasts to n rows by
    // offset + n columns. For n = 2 and offset = 1 the rows are true, true, false and true, true,
    // true.
    const Array keys = tensor::expandDims(tensor::arange(0, offset + n, 1, tensor::Dtype::int32), 0);
    Array mask = tensor::greaterEqual(queries, keys);
    if (windowSize) {
        // Keeps only keys less than windowSize positions back. With a window of 2, the query at
        // position 2 sees keys 1 and 2 but no longer key 0.
        mask = tensor::logicalAnd(mask, tensor::less(tensor::subtract(queries, keys), Array(*windowSize)));
    }
    return mask;
}

bool canTrimPromptCache(const KVCacheList& cache) {
    if (cache.empty()) {
        return false;
    }
    for (const auto& layer : cache) {
        if (!layer->isTrimmable()) {
            return false;
        }
    }
    return true;
}

int trimPromptCache(const KVCacheList& cache, int n) {
    if (!canTrimPromptCache(cache) || n <= 0) {
        return 0;
    }
    int trimmed = 0;
    for (std::size_t i = 0; i < cache.size(); ++i) {
        // Every layer is trimmed by the same n, and the first layer's count is returned for all of
        // them.
        const int count = cache[i]->trim(n);
        if (i == 0) {
            trimmed = count;
        }
    }
    return trimmed;
}

Array attentionWithCacheUpdate(const Array& queries, const Array& keys, const Array& values, KVCache* cache,
                               float scale, const AttentionMask& mask) {
    if (cache == nullptr) {
        return tensor::fast::scaledDotProductAttention(queries, keys, values, scale, mask);
    }
    // Tested before the general path because a quantised cache returns its keys and values in
    // quantised form, which need the matching attention function and the cache's own group size,
    // bits and mode.
    if (auto* quantized = dynamic_cast<QuantizedKVCache*>(cache)) {
        const auto [allKeys, allValues] = quantized->updateQuantized(keys, values);
        return quantizedScaledDotProductAttention(queries, allKeys, allValues, scale, mask, quantized->groupSize(),
                                                  quantized->bits(), quantized->mode());
    }
    const auto [allKeys, allValues] = cache->update(keys, values);
    return tensor::fast::scaledDotProductAttention(queries, allKeys, allValues, scale, mask);
}

} // namespace lm
