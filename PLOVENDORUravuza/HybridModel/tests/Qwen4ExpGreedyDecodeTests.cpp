// A two-layer hybrid model (a gated-delta-network layer with a per-layer embedding, then a full-attention
// layer) decoding greedily with its caches must pick the tokens that recomputing the whole prefix picks.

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

    explicit TinyModel(bool quantized) {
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

    // The greedy token after the last of `tokens`, through `cache`, as the runtime runs one request.
    std::int32_t next(const std::vector<std::int32_t>& tokens, const lm::KVCacheList& cache) const {
        const auto length = static_cast<std::int64_t>(tokens.size());
        const std::int64_t offset = cache[1]->offset();
        const Array ids(tokens, {1, length});
        const auto positions = Qwen4ExpMRoPE::textPositionIDs(length, offset);
        const Array hidden = (*embedding)(ids);
        Array streams = tensor::concatenate({hidden, hidden, hidden, hidden}, -1);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            std::optional<Array> mask;
            if (!layers[i]->isLinear() && length > 1) {
                mask = Qwen4ExpQSAAttention::causalMask(1, length, offset + length, offset);
            }
            streams = (*layers[i])(streams, ids, mask, cache[i].get(), positions);
        }
        const Array last = tensor::sliceAxis(finalMixer->mixedInput(streams), 1, length - 1, length);
        return tensor::argmax(tensor::reshape((*head)(last), {config.vocabSize}), 0).item<std::int32_t>();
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

}  // namespace qwen4_exp_greedy_decode_tests
}  // namespace ploven
