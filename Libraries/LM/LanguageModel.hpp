#pragma once

// The interface every model family implements: a forward pass over tokens with a cache per layer, the
// prefill of a prompt in steps, and the caches a generation starts with.

#include "Libraries/LM/GenerateParameters.hpp"
#include "Libraries/LM/KVCache.hpp"
#include "Libraries/LM/LMInput.hpp"

#include <variant>

namespace lm {

// What prepare leaves to the generation loop: tokens still to run through the model, or the logits of the
// prompt's last position when prepare ran it all.
using PrepareResult = std::variant<LMInput::Text, LMOutput>;

class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    // One forward pass: tokens [B, L] (int32) after what `cache` holds; every cache of the list (one per layer,
    // or none at all for a pass without cache) takes the new tokens' state. Logits [B, L, vocabulary].
    // Models keep no state outside the caches, so passes over different caches may run on several threads.
    virtual LMOutput operator()(const LMInput::Text& input, const KVCacheList& cache) = 0;

    // The same pass when only the last position's scores are wanted (a prompt's steps): logits [B, 1, vocabulary]
    // of the last position, the caches as the full pass leaves them. The default keeps the full pass's last row;
    // families apply their output head to the last position alone, the largest share of a long step otherwise.
    virtual LMOutput lastPosition(const LMInput::Text& input, const KVCacheList& cache);

    // Runs the prompt into `cache` in steps of `windowSize` tokens and returns what the generation loop
    // should run next. The default runs every step but the last and leaves the last one (at least one token)
    // to the loop; models with media override it to merge their embeddings.
    virtual PrepareResult prepare(const LMInput& input, const KVCacheList& cache, int windowSize);

    // One cache per layer as the parameters ask (bounded or plain; quantisation happens during generation).
    virtual KVCacheList newCache(const GenerateParameters& parameters) const = 0;
};

// The last position of [..., L, D] as [..., 1, D] (a view).
Array lastRow(const Array& positions);

// Tokens a bounded cache keeps from the start of the sequence.
constexpr int rotatingCacheSinkTokens = 4;

// The caches of a model whose every layer is an attention layer: a RotatingKVCache of maxKVSize tokens per
// layer (keeping the first rotatingCacheSinkTokens when the bound is more than twice that) when the parameters
// bound the cache, else a KVCacheSimple.
KVCacheList attentionCaches(int layerCount, const GenerateParameters& parameters);

} // namespace lm
