/*
 * Exercises the cache kept for one sparse-attention layer, which holds two parts side by side:
 * attention keys and values, and the indexer's keys with their token positions. The two parts grow
 * through separate calls, so a helper fills both with the same token count before state, trim and
 * copy are checked. State travels as a plain list of arrays in a fixed order, and its length tells
 * whether the indexer part is present. The last test covers the plan that sorts a model's layers
 * into sparse and linear ones by their configured type.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCachePlan.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"

#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace qwen4_exp_qsa_kv_cache_tests {

using namespace hybridModelTest;

// The range is half open and shaped as one batch row: positions(3, 1) gives [[3]], the position
// right after a cache of three tokens.
Array positions(std::int64_t start, std::int64_t n) {
    return tensor::reshape(tensor::arange(double(start), double(start + n), 1, Dtype::int32), {1, n});
}

// A cache holding n tokens: attention keys and values, and the indexer's keys and positions.
Qwen4ExpQSAKVCache filled(std::int64_t n) {
    Qwen4ExpQSAKVCache cache(4, 8, 4);
    // Different seeds keep the three arrays distinct, so a state that mixed up keys, values and
    // indexer keys would show in the round trip.
    cache.updateIndexer(randomArray({1, 1, n, 64}, 1), positions(0, n));
    cache.update(randomArray({1, 1, n, 64}, 2), randomArray({1, 1, n, 64}, 3));
    return cache;
}

TEST(Qwen4ExpQSAKVCache, FreshCacheAndItsCopyAreEmpty) {
    Qwen4ExpQSAKVCache cache(4, 2048, 4);
    EXPECT_EQ(cache.offset(), 0);
    EXPECT_TRUE(cache.state().empty());
    EXPECT_FALSE(cache.hasIndexerState());
    EXPECT_EQ(cache.indexerTokenCount(), 0);
    EXPECT_EQ(cache.metaState(), std::vector<std::string>{""});
    EXPECT_FALSE(cache.maxSize().has_value());
    const auto copy = cache.copy();
    const auto& typed = dynamic_cast<const Qwen4ExpQSAKVCache&>(*copy);
    EXPECT_TRUE(typed.state().empty());
    EXPECT_EQ(typed.blockSize(), 4);
    EXPECT_EQ(typed.budget(), 2048);
    EXPECT_EQ(typed.compressRatio(), 4);
}

TEST(Qwen4ExpQSAKVCache, IndexerKeysAndPositionsGrowOnTheirTokenAxis) {
    Qwen4ExpQSAKVCache cache(4, 8, 4);
    cache.updateIndexer(randomArray({2, 1, 3, 64}, 1), tensor::zeros({3, 2, 3}, Dtype::int32));
    // Indexer keys are accepted with or without the singleton second axis and are held without it.
    // Here 3 + 2 tokens make 5 on axis 1, while the positions carry a leading axis of 3 and grow
    // on their last one.
    cache.updateIndexer(randomArray({2, 2, 64}, 2), tensor::zeros({3, 2, 2}, Dtype::int32));
    EXPECT_EQ(cache.indexerKeysView()->shape(), (tensor::Shape{2, 5, 64}));
    EXPECT_EQ(cache.indexerPositionsView()->shape(), (tensor::Shape{3, 2, 5}));
    EXPECT_EQ(cache.indexerTokenCount(), 5);
}

TEST(Qwen4ExpQSAKVCache, StateRoundTripsInItsLayout) {
    auto cache = filled(5);
    const auto state = cache.state();
    ASSERT_EQ(state.size(), 4u);
    EXPECT_EQ(state[0].shape(), (tensor::Shape{1, 1, 5, 64}));
    EXPECT_EQ(state[2].shape(), (tensor::Shape{1, 5, 64}));
    EXPECT_EQ(state[3].shape(), (tensor::Shape{1, 5}));

    Qwen4ExpQSAKVCache other(4, 8, 4);
    other.setState(state);
    EXPECT_EQ(other.offset(), 5);
    const auto back = other.state();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(values(back[i]), values(state[i])) << i;
    }
    // Two arrays restore the attention part only. The five indexer tokens held from the previous
    // call must go, or they would describe another sequence.
    other.setState({state[0], state[1]});
    EXPECT_FALSE(other.hasIndexerState());
    EXPECT_EQ(other.state().size(), 2u);
}

TEST(Qwen4ExpQSAKVCacheDeathTest, StateOfAnotherCountStops) {
    auto cache = filled(2);
    const auto state = cache.state();
    for (const std::size_t count : {0u, 1u, 3u, 5u}) {
        std::vector<Array> arrays;
        // The modulo lets a count of 5 reuse state[0], since only four arrays exist.
        for (std::size_t i = 0; i < count; ++i) arrays.push_back(state[i % 4]);
        EXPECT_DEATH(cache.setState(arrays), "Qwen4ExpQSAKVCache state doit contenir 2 ou 4 tableaux") << count;
    }
}

TEST(Qwen4ExpQSAKVCache, TrimCutsBothPartsByWhatIsHeld) {
    auto cache = filled(5);
    EXPECT_EQ(cache.trim(0), 0);
    EXPECT_EQ(cache.indexerTokenCount(), 5);
    EXPECT_EQ(cache.trim(2), 2);
    EXPECT_EQ(cache.offset(), 3);
    EXPECT_EQ(cache.indexerTokenCount(), 3);
    EXPECT_EQ(cache.indexerPositionsView()->toVector<std::int32_t>(), (std::vector<std::int32_t>{0, 1, 2}));
    // Three tokens are left, so a request for 10 removes 3 and reports 3, not the number asked
    // for.
    EXPECT_EQ(cache.trim(10), 3);
    EXPECT_EQ(cache.offset(), 0);
    EXPECT_EQ(cache.indexerTokenCount(), 0);
}

TEST(Qwen4ExpQSAKVCache, CopyIsIndependent) {
    auto cache = filled(3);
    const auto copy = cache.copy();
    auto& typed = dynamic_cast<Qwen4ExpQSAKVCache&>(*copy);
    // Both parts are extended in the copy, because growth in storage shared with the source could
    // otherwise appear in only one of them.
    typed.updateIndexer(randomArray({1, 1, 64}, 4), positions(3, 1));
    typed.update(randomArray({1, 1, 1, 64}, 5), randomArray({1, 1, 1, 64}, 6));
    EXPECT_EQ(typed.offset(), 4);
    EXPECT_EQ(cache.offset(), 3);
    EXPECT_EQ(cache.indexerTokenCount(), 3);
    EXPECT_EQ(typed.metaState(), std::vector<std::string>{""});
}

TEST(Qwen4ExpCachePlan, ClassifiesTheLayers) {
    using Type = Qwen4ExpTextConfiguration::LayerType;
    auto configuration = tinyConfiguration();
    configuration.layerTypes = {Type::linearAttention, Type::linearAttention, Type::fullAttention, Type::linearAttention};
    const Qwen4ExpCachePlan plan(configuration);
    EXPECT_EQ(plan.count(), 4);
    EXPECT_EQ(plan.sparseLayerIndices(), std::vector<std::int64_t>{2});
    // Both index lists refer to the whole layer stack, so the linear layer after the sparse one
    // keeps index 3 and is not renumbered to 2.
    EXPECT_EQ(plan.linearLayerIndices(), (std::vector<std::int64_t>{0, 1, 3}));
    EXPECT_EQ(plan.kind(2), Qwen4ExpAttentionKind::sparseAttention);
    EXPECT_EQ(qwen4ExpAttentionKind("full_attention"), Qwen4ExpAttentionKind::sparseAttention);
    // Parsing takes the configuration's snake-case strings; the camel-case names of the
    // enumerators give nothing.
    EXPECT_EQ(qwen4ExpAttentionKind("sparseAttention"), std::nullopt);
    EXPECT_EQ(qwen4ExpAttentionKind("linearAttention"), std::nullopt);
    EXPECT_EQ(rawValue(Qwen4ExpAttentionKind::linearAttention), "linear_attention");
}

}  // namespace qwen4_exp_qsa_kv_cache_tests
}  // namespace ploven
