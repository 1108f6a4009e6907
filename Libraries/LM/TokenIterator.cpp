/*
 * Runs one generation as a pull loop that keeps at most one sampled token in hand. The constructor
 * prefills the cache and samples the first token into pending_; next() hands pending_ out,
 * remembers it in previous_, and feeds it to the model when a further token is asked for. Both
 * paths sample through sampleLast() and then call quantizeCacheIfDue(), so a cache layer is
 * replaced between forward passes, not during one.
 */
#include "Libraries/LM/TokenIterator.hpp"

#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/QuantizedKVCache.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <stdexcept>

namespace lm {

TokenIterator::TokenIterator(const LMInput& input, LanguageModel& model, KVCacheList cache,
                             const GenerateParameters& parameters)
    : TokenIterator(input, model, std::move(cache), parameters, makeSampler(parameters),
                    makeLogitProcessor(parameters)) {}

TokenIterator::TokenIterator(const LMInput& input, LanguageModel& model, KVCacheList cache,
                             const GenerateParameters& parameters, std::unique_ptr<LogitSampler> sampler,
                             std::unique_ptr<LogitProcessor> processor, std::span<const int> precedingTokens)
    : model_(model), cache_(std::move(cache)), parameters_(parameters), sampler_(std::move(sampler)),
      processor_(std::move(processor)) {
    parameters_.validate();
    const auto start = std::chrono::steady_clock::now();
    const LMInput::Text text = input.text.batched();
    if (text.tokens.dim(0) != 1) {
        throw std::invalid_argument("TokenIterator generates one sequence, not a batch of " +
                                    std::to_string(text.tokens.dim(0)) + ".");
    }
    promptTokenCount_ = static_cast<int>(text.length());
    if (promptTokenCount_ == 0) {
        throw std::invalid_argument("TokenIterator needs at least one prompt token.");
    }
    if (cache_.empty()) {
        cache_ = model_.newCache(parameters_);
    }
    // With a limit of 0 no prefill runs and pending_ stays empty; next() then returns at its limit
    // check, before it would dereference the unset previous_.
    if (parameters_.maxTokens && *parameters_.maxTokens == 0) {
        return;
    }
    cachedTokens_ = text.tokens.toVector<int>();
    // The preceding tokens go in front of the prompt, so the processor gets the context in the
    // order of the cache.
    if (processor_) {
        std::vector<int> context(precedingTokens.begin(), precedingTokens.end());
        context.insert(context.end(), cachedTokens_.begin(), cachedTokens_.end());
        processor_->prompt(context);
    }
    const PrepareResult prepared = model_.prepare(input, cache_, parameters_.prefillStepSize);
    // prepare() returns either logits or the tokens it left to run; in the second case
    // lastPosition() makes the pass that gives the logits.
    if (const auto* logits = std::get_if<LMOutput>(&prepared)) {
        pending_ = sampleLast(logits->logits);
    } else {
        pending_ = sampleLast(model_.lastPosition(std::get<LMInput::Text>(prepared).batched(), cache_).logits);
    }
    quantizeCacheIfDue();
    promptTime_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<int> TokenIterator::next() {
    if (parameters_.maxTokens && generated_ >= *parameters_.maxTokens) {
        return std::nullopt;
    }
    // The pass runs when a token is asked for, so the last one returned is not fed. With 5 prompt
    // tokens and maxTokens 3, the calls return t1 without a pass, t2 after feeding t1, t3 after
    // feeding t2, then nothing, and cachedTokens_ ends with 7 entries.
    if (!pending_) {
        const Array token(std::vector<std::int32_t>{*previous_}, {1, 1});
        pending_ = sampleLast(model_(LMInput::Text{token, std::nullopt}, cache_).logits);
        cachedTokens_.push_back(*previous_);
        quantizeCacheIfDue();
    }
    previous_ = pending_;
    pending_.reset();
    ++generated_;
    return previous_;
}

int TokenIterator::sampleLast(const Array& logits) {
    // logits [1, L, V]: the row of the last position.
    const std::int64_t positions = logits.dim(-2);
    std::vector<float> row = tensor::sliceAxis(logits, -2, positions - 1, positions).toVector<float>();
    if (processor_) {
        processor_->process(row);
    }
    const int token = sampler_->sample(row);
    if (processor_) {
        processor_->didSample(token);
    }
    return token;
}

void TokenIterator::quantizeCacheIfDue() {
    if (!parameters_.kvBits) {
        return;
    }
    for (auto& layer : cache_) {
        auto* plain = dynamic_cast<KVCacheSimple*>(layer.get());
        // The comparison is strict: with quantizedKVStart 100, a layer at offset 100 stays plain
        // and one at 101 is converted. The new cache is built from *plain before the assignment
        // lets go of the old layer.
        if (plain != nullptr && plain->offset() > parameters_.quantizedKVStart) {
            layer = std::make_shared<QuantizedKVCache>(*plain, parameters_.kvGroupSize, *parameters_.kvBits,
                                                       parameters_.kvQuantizationMode.value_or(
                                                           tensor::QuantizationMode::affine));
        }
    }
}

} // namespace lm
