#include "Libraries/LM/LanguageModel.hpp"

#include "Libraries/LM/KVCacheSimple.hpp"

#include <stdexcept>

namespace lm {

PrepareResult LanguageModel::prepare(const LMInput& input, const KVCacheList& cache, int windowSize) {
    if (windowSize < 1) {
        throw std::invalid_argument("prepare: the prefill step must be at least one token, not " +
                                    std::to_string(windowSize) + ".");
    }
    LMInput::Text text = input.text.batched();
    std::int64_t remaining = text.length();
    std::int64_t start = 0;
    while (remaining > windowSize) {
        const LMOutput step = (*this)(text.slice(start, start + windowSize), cache);
        step.logits.eval();
        start += windowSize;
        remaining -= windowSize;
    }
    return text.slice(start, start + remaining);
}

KVCacheList attentionCaches(int layerCount, const GenerateParameters& parameters) {
    if (parameters.maxKVSize) {
        throw std::invalid_argument("A bounded key-value cache is not available yet.");
    }
    KVCacheList caches;
    caches.reserve(static_cast<std::size_t>(layerCount));
    for (int i = 0; i < layerCount; ++i) {
        caches.push_back(std::make_shared<KVCacheSimple>());
    }
    return caches;
}

} // namespace lm
