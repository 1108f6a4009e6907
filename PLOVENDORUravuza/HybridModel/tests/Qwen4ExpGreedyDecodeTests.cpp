// A two-layer hybrid model (a gated-delta-network layer with a per-layer embedding, then a full-attention
// layer) decoding greedily with its caches must pick the tokens that recomputing the whole prefix picks, and
// requests of different lengths decoded together in one left-padded batch the tokens each gets alone.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpBatchPaddingLayout.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/NN/Embedding.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ploven {
namespace qwen4_exp_greedy_decode_tests {

using namespace hybridModelTest;

struct TinyModel {
    Qwen4ExpTextConfiguration config = tinyConfiguration();
    std::shared_ptr<nn::Embedding> embedding = std::make_shared<nn::Embedding>(config.vocabSize, config.hiddenSize);
    std::vector<std::shared_ptr<Qwen4ExpDecoderLayer>> layers;
    std::shared_ptr<Qwen4ExpGatedResidual> finalMixer = std::make_shared<Qwen4ExpGatedResidual>(
        config, 1e-6f, false, std::nullopt, "", Qwen4ExpLayerBenchAblation::none);
    std::shared_ptr<nn::Linear> head = std::make_shared<nn::Linear>(config.hiddenSize, config.vocabSize, false);

    explicit TinyModel(bool quantized, std::int64_t indexerBudget = 8) {
        config.indexerBudget = indexerBudget;
        for (std::int64_t i = 0; i < 2; ++i) {
            Qwen4ExpDecoderLayer::Options options;
            // Layer numbers in ple_layer_ids count from 1.
            if (i + 1 == config.pleLayerIDs.front()) {
                options.pleLayerIndex = 0;
            }
            layers.push_back(std::make_shared<Qwen4ExpDecoderLayer>(config, i, options));
            randomize(*layers.back(), 100 * std::uint64_t(i + 1), 0.3);
            if (quantized) {
                quantize4Bit(*layers.back());
            }
        }
        randomize(*embedding, 7, 1.0);
        randomize(*finalMixer, 8);
        randomize(*head, 9);
    }

    lm::KVCacheList caches() const {
        return {std::make_shared<lm::ArraysCache>(4),
                std::make_shared<Qwen4ExpQSAKVCache>(4, config.indexerBudget, config.indexerCompressRatio)};
    }

    // ids [B, L] → the greedy token after each row. The linear layer takes `tokenMask` [B, L], the attention
    // `attentionMask`.
    std::vector<std::int32_t> forward(const Array& ids, const Array& positions, const std::optional<Array>& tokenMask,
                                      const std::optional<Array>& attentionMask, const lm::KVCacheList& cache) const {
        const std::int64_t batch = ids.dim(0), length = ids.dim(1);
        const Array hidden = (*embedding)(ids);
        Array streams = tensor::concatenate({hidden, hidden, hidden, hidden}, -1);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            streams = (*layers[i])(streams, ids, layers[i]->isLinear() ? tokenMask : attentionMask, cache[i].get(),
                                   positions);
        }
        const Array last = tensor::sliceAxis(finalMixer->mixedInput(streams), 1, length - 1, length);
        const Array next = tensor::argmax(tensor::reshape((*head)(last), {batch, config.vocabSize}), -1);
        return tensor::astype(next, Dtype::int32).toVector<std::int32_t>();
    }

    // The greedy token after the last of `tokens`, through `cache`, as the runtime runs one request.
    std::int32_t next(const std::vector<std::int32_t>& tokens, const lm::KVCacheList& cache) const {
        const auto length = static_cast<std::int64_t>(tokens.size());
        const std::int64_t offset = cache[1]->offset();
        std::optional<Array> causal;
        if (length > 1) {
            causal = Qwen4ExpQSAAttention::causalMask(1, length, offset + length, offset);
        }
        return forward(Array(tokens, {1, length}), Qwen4ExpMRoPE::textPositionIDs(length, offset), std::nullopt, causal,
                       cache)
            .front();
    }
};

// Single rows of a 4-bit product round their activations to int8, longer prefixes do not: float32
// activations throughout keep that rounding from flipping a near tie, so only the caches are compared.
struct Float32Activations {
    Float32Activations() { tensor::setDecodeActivations(tensor::DecodeActivations::float32); }
    ~Float32Activations() { tensor::setDecodeActivations(tensor::DecodeActivations::int8); }
};

TEST(Qwen4ExpGreedyDecode, CachedStepsPickTheTokensOfTheWholePrefix) {
    const Float32Activations activations;
    for (const bool quantized : {false, true}) {
        SCOPED_TRACE(quantized ? "4-bit" : "float32");
        const TinyModel model(quantized);
        // Past 12 tokens the indexer's budget of 8 keeps only some blocks, so the sparse path decodes too.
        std::vector<std::int32_t> tokens{5, 17, 3, 88, 41, 9, 60, 2, 33};
        const lm::KVCacheList cache = model.caches();
        std::vector<std::int32_t> cached{model.next(tokens, cache)};
        for (int step = 0; step < 7; ++step) {
            cached.push_back(model.next({cached.back()}, cache));
        }
        std::vector<std::int32_t> recomputed, prefix = tokens;
        for (std::size_t step = 0; step < cached.size(); ++step) {
            recomputed.push_back(model.next(prefix, model.caches()));
            prefix.push_back(recomputed.back());
        }
        EXPECT_EQ(cached, recomputed);
        // A model stuck on one token would agree trivially.
        EXPECT_GT(std::set<std::int32_t>(cached.begin(), cached.end()).size(), 2u);
        EXPECT_EQ(cache[0]->offset(), 16);
        EXPECT_EQ(cache[1]->offset(), 16);
        EXPECT_EQ(static_cast<const Qwen4ExpQSAKVCache&>(*cache[1]).indexerTokenCount(), 16);
    }
}

// Prompts of 5, 9 and 3 tokens, left-padded with the end-of-sequence id 0 (so the n-gram history starts
// afresh, as for a request alone): real positions skip the padding, the linear layer's mask and the
// attention's padded causal mask hide it. The budget keeps the indexer from pooling blocks that padding
// shifts, which a batch of unequal rows cannot reproduce.
TEST(Qwen4ExpGreedyDecode, LeftPaddedBatchGivesEachRequestItsOwnTokens) {
    const Float32Activations activations;
    const TinyModel model(false, 256);
    const std::vector<std::vector<std::int32_t>> prompts{{5, 17, 3, 88, 41}, {9, 60, 2, 33, 71, 12, 50, 6, 28}, {44, 8, 19}};
    constexpr int steps = 5;

    std::vector<std::vector<std::int32_t>> alone;
    for (const auto& prompt : prompts) {
        const lm::KVCacheList cache = model.caches();
        std::vector<std::int32_t> tokens{model.next(prompt, cache)};
        while (tokens.size() < steps + 1) {
            tokens.push_back(model.next({tokens.back()}, cache));
        }
        alone.push_back(tokens);
    }

    const std::vector<std::int64_t> counts{5, 9, 3};
    const auto layout = qwen4ExpComputeBatchPaddingLayout(counts);
    const auto padded = qwen4ExpLeftPadTokenIDs(prompts, layout, 0);
    std::vector<std::int32_t> flat;
    for (const auto& row : padded) flat.insert(flat.end(), row.begin(), row.end());
    const std::int64_t batch = 3, width = layout.maxLength;
    const lm::KVCacheList cache = {std::make_shared<lm::ArraysCache>(4), std::make_shared<Qwen4ExpQSAKVCache>(4, 256, 4)};
    std::vector<std::vector<std::int32_t>> together(3);
    auto keep = [&](const std::vector<std::int32_t>& next) {
        for (std::size_t row = 0; row < 3; ++row) together[row].push_back(next[row]);
    };
    keep(model.forward(Array(flat, {batch, width}), qwen4ExpLeftPaddedPositionIDsArray(layout, 0),
                       qwen4ExpBatchPaddingValidityMaskArray(layout.leftPadding, 0, width),
                       Qwen4ExpQSAAttention::causalMask(batch, width, width, 0, layout.leftPadding), cache));
    for (int step = 0; step < steps; ++step) {
        const std::vector<std::int32_t> last{together[0].back(), together[1].back(), together[2].back()};
        const Array visible = tensor::reshape(
            qwen4ExpBatchPaddingValidityMaskArray(layout.leftPadding, 0, width + step + 1), {batch, 1, 1, width + step + 1});
        keep(model.forward(Array(last, {batch, 1}), qwen4ExpLeftPaddedDecodePositionIDsArray(counts, step), std::nullopt,
                           visible, cache));
    }
    EXPECT_EQ(together, alone);
}

}  // namespace qwen4_exp_greedy_decode_tests
}  // namespace ploven
