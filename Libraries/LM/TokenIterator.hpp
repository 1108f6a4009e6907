#pragma once

// Produces the tokens of one generation: prefills the prompt in steps of prefillStepSize, then samples one
// token per forward pass. Single-threaded; the model must not be used by anybody else meanwhile.

#include "Libraries/LM/GenerateParameters.hpp"
#include "Libraries/LM/LanguageModel.hpp"
#include "Libraries/LM/LogitProcessor.hpp"
#include "Libraries/LM/LogitSampler.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <span>

namespace lm {

class TokenIterator {
public:
    // Prefills `input` (one sequence) after what `cache` holds; an empty cache list is replaced by
    // model.newCache(parameters). The first token is ready when the constructor returns.
    TokenIterator(const LMInput& input, LanguageModel& model, KVCacheList cache, const GenerateParameters& parameters);
    // The same with an explicit sampler and processor (none: no penalties); the processor sees
    // `precedingTokens` (what the cache already holds) before the prompt.
    TokenIterator(const LMInput& input, LanguageModel& model, KVCacheList cache, const GenerateParameters& parameters,
                  std::unique_ptr<LogitSampler> sampler, std::unique_ptr<LogitProcessor> processor,
                  std::span<const int> precedingTokens = {});

    // The next token; none once maxTokens tokens were produced. Each call after the first runs one forward
    // pass over the previous token.
    std::optional<int> next();

    // Holds the prompt and every token produced except the last one returned (it is fed on the next call).
    const KVCacheList& cache() const { return cache_; }
    // The tokens this iterator ran into the cache: the prompt, then the produced tokens fed back.
    const std::vector<int>& cachedTokens() const { return cachedTokens_; }
    int promptTokenCount() const { return promptTokenCount_; }
    int generatedTokenCount() const { return generated_; }
    // From the start of the prefill until the first token was ready.
    double promptTime() const { return promptTime_; }

private:
    int sampleLast(const Array& logits);
    // Quantises the plain caches once they hold more than quantizedKVStart tokens, when kvBits asks for it.
    void quantizeCacheIfDue();

    LanguageModel& model_;
    KVCacheList cache_;
    GenerateParameters parameters_;
    std::unique_ptr<LogitSampler> sampler_;
    std::unique_ptr<LogitProcessor> processor_;
    int promptTokenCount_ = 0;
    int generated_ = 0;
    std::optional<int> pending_;
    std::optional<int> previous_;
    std::vector<int> cachedTokens_;
    double promptTime_ = 0;
};

} // namespace lm
