/*
 * Builds single decoder layers from the tiny configuration with random weights and checks their
 * parameter names, the inject arithmetic, the refusals of a forward pass, the routed expert bounds
 * and the fusion levels. Index 0 gives the linear-attention kind and index 1 the full-attention
 * kind, so each test picks its index by the kind it needs. A forward pass takes streams [batch,
 * tokens, 256], token ids and a cache matching the kind: an ArraysCache for linear, a
 * Qwen4ExpQSAKVCache for full. Tests share no state, as each makes its own layers and caches.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/NN/Embedding.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace qwen4_exp_decoder_layer_tests {

using namespace hybridModelTest;

std::shared_ptr<Qwen4ExpDecoderLayer> makeLayer(std::int64_t index, std::uint64_t seed = 50) {
    Qwen4ExpDecoderLayer::Options options;
    auto layer = std::make_shared<Qwen4ExpDecoderLayer>(tinyConfiguration(), index, options);
    randomize(*layer, seed);
    return layer;
}

bool hasKeyUnder(const nn::Module& module, const std::string& prefix) {
    for (const auto& [name, array] : module.parameters().flattened()) {
        // rfind from position 0 can match only at the start, so this is a starts-with test. The
        // prefix need not end at a dot: "ple" would match any top-level name beginning with those
        // letters.
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(Qwen4ExpDecoderLayer, EachKindHasItsOwnTokenMixer) {
    const auto linear = makeLayer(0), full = makeLayer(1);
    EXPECT_TRUE(linear->isLinear());
    EXPECT_NE(linear->linearAttn(), nullptr);
    EXPECT_EQ(linear->selfAttn(), nullptr);
    EXPECT_TRUE(hasKeyUnder(*linear, "linear_attn.in_proj_qkv"));
    EXPECT_FALSE(hasKeyUnder(*linear, "self_attn"));
    EXPECT_FALSE(full->isLinear());
    EXPECT_TRUE(hasKeyUnder(*full, "self_attn.q_proj"));
    EXPECT_FALSE(hasKeyUnder(*full, "linear_attn"));
    EXPECT_FALSE(hasKeyUnder(*full, "ple"));
    EXPECT_FALSE(full->ngramCacheStats().has_value());
    EXPECT_FALSE(full->ngramLookupStats().has_value());
    // With no n-gram statistics to reset, the call must still return normally.
    full->resetNgramLookupStats();
    for (const char* key : {"mlp.gate", "attn_hyper_connection.block_inject_weight", "mlp_hyper_connection.hc_norm"}) {
        EXPECT_TRUE(hasKeyUnder(*full, key)) << key;
    }
}

TEST(Qwen4ExpDecoderLayer, InjectAddsTheWeightedBranchToEveryStream) {
    const Array streams = randomArray({1, 2, 8}, 1), branch = randomArray({1, 2, 2}, 2);
    // The tolerance is 0: a zero branch must leave the streams exactly as they were, whatever the
    // weights.
    expectClose(values(qwen4ExpInject(tensor::zeros({1, 2, 2}), streams, randomArray({1, 2, 4}, 3))), values(streams), 0,
                "zero branch");
    const Vector s = values(streams), b = values(branch), w = values(randomArray({1, 2, 4}, 4));
    const Vector out = values(qwen4ExpInject(branch, streams, Array(w, {1, 2, 4})));
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t c = 0; c < 2; ++c) {
                // Each token's 8 values are 4 streams of 2 channels. For t=1, k=2, c=1 the stream
                // value is at 8+4+1=13, its weight at 1*4+2=6 and the branch value at 1*2+1=3; one
                // branch value thus feeds all four streams.
                const std::size_t at = t * 8 + k * 2 + c;
                EXPECT_NEAR(out[at], s[at] + w[t * 4 + k] * b[t * 2 + c], 1e-6f) << at;
            }
}

// A decode step's few rows are injected on the calling thread with the kernels the operations run: the same values
// as the operations give the first rows of more.
TEST(Qwen4ExpDecoderLayer, InjectOfAFewRowsGivesTheOperationsValues) {
    for (const Dtype type : {Dtype::float32, Dtype::bfloat16, Dtype::float16}) {
        SCOPED_TRACE(tensor::dtypeName(type));
        // Casts before slicing, so the short and the long call see identically rounded inputs.
        const auto rows = [&](const Array& a, std::int64_t count) {
            return tensor::sliceAxis(tensor::astype(a, type), 0, 0, count);
        };
        const Array streams = randomArray({9, 1, 32}, 5), branch = randomArray({9, 1, 8}, 6),
                    weights = randomArray({9, 1, 4}, 7);
        const Vector many = values(qwen4ExpInject(rows(branch, 9), rows(streams, 9), rows(weights, 9)));
        const Vector few = values(qwen4ExpInject(rows(branch, 3), rows(streams, 3), rows(weights, 3)));
        ASSERT_EQ(few.size(), 3u * 32);
        // Exact equality, not a tolerance: the first 3 rows of 4 streams by 8 channels, 96 values,
        // must match bit-rounded results of the nine-row call.
        EXPECT_EQ(few, Vector(many.begin(), many.begin() + 3 * 32));
    }
}

TEST(Qwen4ExpDecoderLayerDeathTest, RefusesStreamsAndCachesOfTheWrongShapeOrKind) {
    const auto linear = makeLayer(0), full = makeLayer(1);
    const Array ids = tensor::zeros({1, 1}, Dtype::int32);
    lm::ArraysCache arrays(2);
    Qwen4ExpQSAKVCache qsa(4, 8, 4);
    // The cache kind is right here, so only the width, one short of 256, can stop the call.
    EXPECT_DEATH((*linear)(randomArray({1, 1, 255}, 1), ids, std::nullopt, &arrays, std::nullopt), "S·H");
    EXPECT_DEATH((*linear)(randomArray({1, 1, 256}, 1), ids, std::nullopt, &qsa, std::nullopt), "array cache");
    EXPECT_DEATH((*full)(randomArray({1, 1, 256}, 1), ids, std::nullopt, &arrays, std::nullopt), "QSA cache");
    EXPECT_DEATH((*full)(randomArray({1, 1, 256}, 1), ids, std::nullopt, nullptr, std::nullopt), "QSA cache");
}

TEST(Qwen4ExpDecoderLayer, RoutedExpertCountStaysWithinTheExperts) {
    const auto layer = makeLayer(1);
    // The tiny layer has 4 experts, so 0 and 5 sit just outside the accepted range on either side.
    for (const std::int64_t count : {0, 5}) {
        try {
            layer->setRoutedExpertCount(count);
            FAIL() << count;
        } catch (const Qwen4ExpRoutedExpertCountError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(std::to_string(count)), std::string::npos) << text;
            // Neither refused count contains the digit 4, so this match cannot come from the
            // echoed count.
            EXPECT_NE(text.find('4'), std::string::npos) << text;
        }
        // A refused count must leave the previous setting of 2 in place.
        EXPECT_EQ(layer->mlp()->topK(), 2);
    }
    layer->setRoutedExpertCount(4);
    EXPECT_EQ(layer->mlp()->topK(), 4);
}

TEST(Qwen4ExpDecoderLayer, FusionLevelsPrepareTheirSteps) {
    const auto untouched = makeLayer(0);
    untouched->prepareFusion(Qwen4ExpFusionLevel::none);
    EXPECT_EQ(untouched->linearAttn()->fusedInProj(), nullptr);

    const auto projections = makeLayer(1);
    projections->prepareFusion(Qwen4ExpFusionLevel::f1InputProjections);
    EXPECT_NE(projections->selfAttn()->fusedQKV(), nullptr);
    // The first level fuses input projections only; the norms stay unprepared.
    EXPECT_FALSE(projections->selfAttn()->qNorm()->effectiveWeight().has_value());

    const auto norms = makeLayer(0);
    // Levels accumulate: this one must also bring the fused input projection, yet stop short of
    // the compiled hyper-connection path.
    norms->prepareFusion(Qwen4ExpFusionLevel::f3HyperConnections);
    EXPECT_NE(norms->linearAttn()->fusedInProj(), nullptr);
    EXPECT_TRUE(norms->attnHyperConnection()->hcNorm()->effectiveWeight().has_value());
    EXPECT_TRUE(norms->mlpHyperConnection()->hcNorm()->effectiveWeight().has_value());
    EXPECT_FALSE(norms->attnHyperConnection()->hasCompiledPath());

    const auto compiled = makeLayer(1);
    const Array x = randomArray({1, 3, 256}, 5), ids = tensor::zeros({1, 3}, Dtype::int32);
    // Each pass gets its own empty cache, because a pass that reused the other's would start after
    // its 3 tokens.
    Qwen4ExpQSAKVCache plainCache(4, 8, 4), fusedCache(4, 8, 4);
    const auto mask = Qwen4ExpQSAAttention::causalMask(1, 3, 3, 0);
    // The reference values are read out before prepareFusion, which changes this same layer in
    // place.
    const Vector plain = values((*compiled)(x, ids, mask, &plainCache, std::nullopt));
    compiled->prepareFusion(Qwen4ExpFusionLevel::f9SharedExpertCompiled);
    EXPECT_TRUE(compiled->selfAttn()->indexer()->qLayerNorm()->effectiveWeight().has_value());
    EXPECT_TRUE(compiled->mlpHyperConnection()->hasCompiledPath());
    // Every level computes the same layer.
    expectClose(values((*compiled)(x, ids, mask, &fusedCache, std::nullopt)), plain, 1e-4f, "fused layer");
}

}  // namespace qwen4_exp_decoder_layer_tests
}  // namespace ploven
