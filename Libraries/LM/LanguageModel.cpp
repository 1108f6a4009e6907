#include "Libraries/LM/LanguageModel.hpp"

#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/RotatingKVCache.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"

#include <stdexcept>

namespace lm {

LMOutput LanguageModel::lastPosition(const LMInput::Text& input, const KVCacheList& cache) {
    return {lastRow((*this)(input, cache).logits)};
}

PrepareResult LanguageModel::prepare(const LMInput& input, const KVCacheList& cache, int windowSize) {
    if (windowSize < 1) {
        throw std::invalid_argument("prepare: the prefill step must be at least one token, not " +
                                    std::to_string(windowSize) + ".");
    }
    LMInput::Text text = input.text.batched();
    std::int64_t remaining = text.length();
    std::int64_t start = 0;
    while (remaining > windowSize) {
        const LMOutput step = lastPosition(text.slice(start, start + windowSize), cache);
        step.logits.eval();
        start += windowSize;
        remaining -= windowSize;
    }
    return text.slice(start, start + remaining);
}

Array lastRow(const Array& positions) {
    const std::int64_t length = positions.dim(-2);
    return length == 1 ? positions : tensor::sliceAxis(positions, -2, length - 1, length);
}

KVCacheList attentionCaches(int layerCount, const GenerateParameters& parameters) {
    KVCacheList caches;
    caches.reserve(static_cast<std::size_t>(layerCount));
    for (int i = 0; i < layerCount; ++i) {
        if (parameters.maxKVSize) {
            // The first tokens stay as attention sinks when the bound leaves room for them.
            const int keep = *parameters.maxKVSize > 2 * rotatingCacheSinkTokens ? rotatingCacheSinkTokens : 0;
            caches.push_back(std::make_shared<RotatingKVCache>(*parameters.maxKVSize, keep));
        } else {
            caches.push_back(std::make_shared<KVCacheSimple>());
        }
    }
    return caches;
}

} // namespace lm
