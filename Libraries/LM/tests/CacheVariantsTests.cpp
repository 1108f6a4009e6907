#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/QuantizedKVCache.hpp"
#include "Libraries/LM/RotatingKVCache.hpp"
#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/fast/Attention.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace lm::cache_variants_tests {

using tensor::Array;

// [1, 1, n, 1] holding the token positions first … first + n − 1.
Array positions(int first, int n) {
    std::vector<float> values;
    for (int i = 0; i < n; ++i) {
        values.push_back(float(first + i));
    }
    return Array(values, {1, 1, n, 1});
}

std::vector<float> held(const KVCache& cache) { return cache.state().at(0).toVector<float>(); }

TEST(RotatingKVCacheTests, KeepsTheFirstTokensAndTheNewestWithinTheBound) {
    RotatingKVCache cache(6, 2);
    cache.update(positions(0, 4), positions(0, 4));
    EXPECT_TRUE(cache.isTrimmable());
    // Several tokens at once see everything (masked per query); the cache keeps 2 + the newest 4.
    const auto [keys, values] = cache.update(positions(4, 5), positions(4, 5));
    EXPECT_EQ(keys.dim(2), 9);
    EXPECT_EQ(held(cache), (std::vector<float>{0, 1, 5, 6, 7, 8}));
    EXPECT_EQ(cache.offset(), 9);
    EXPECT_FALSE(cache.isTrimmable());
    EXPECT_EQ(cache.trim(1), 0);
    // One token sees exactly what stays.
    const auto [single, unused] = cache.update(positions(9, 1), positions(9, 1));
    EXPECT_EQ(single.toVector<float>(), (std::vector<float>{0, 1, 6, 7, 8, 9}));
}

TEST(RotatingKVCacheTests, MasksMatchTheKeysUpdateReturns) {
    RotatingKVCache cache(4, 1);
    cache.update(positions(0, 5), positions(0, 5));
    // Held: 0, 2, 3, 4. Two new queries at 5 and 6 over keys 0, 2, 3, 4, 5, 6: the keep token always, others
    // within 4 positions and not in the future.
    const AttentionMask mask = cache.makeMask(2, std::nullopt, false);
    ASSERT_TRUE(mask.array());
    EXPECT_EQ(mask.array()->toVector<bool>(),
              (std::vector<bool>{1, 1, 1, 1, 1, 0, /* query 6 */ 1, 0, 1, 1, 1, 1}));
    EXPECT_FALSE(cache.makeMask(1, std::nullopt, false).array());
    // A single token with an explicit mask: over the retained keys 0, 3, 4, 5, all visible.
    EXPECT_EQ(cache.makeMask(1, std::nullopt, true).array()->toVector<bool>(), (std::vector<bool>{1, 1, 1, 1}));

    RotatingKVCache young(8);
    young.update(positions(0, 2), positions(0, 2));
    EXPECT_TRUE(young.makeMask(3, std::nullopt, false).isCausal());
    EXPECT_EQ(young.trim(1), 1);
    EXPECT_EQ(held(young), (std::vector<float>{0}));
}

// The positions a bounded cache of maxSize holding `keep` for good has after `count` tokens.
std::vector<float> expectedHeld(int maxSize, int keep, int count) {
    std::vector<float> result;
    for (int p = 0; p < count; ++p) {
        if (p < keep || p >= count - (maxSize - keep) || count <= maxSize) {
            result.push_back(float(p));
        }
    }
    return result;
}

TEST(RotatingKVCacheTests, TokenByTokenHoldsTheKeepTokensAndTheNewestInOrder) {
    // Bounds smaller and larger than the room a buffer leaves after its tokens, with and without keep tokens;
    // a prompt first or the first token alone.
    for (const auto& [maxSize, keep, prompt] : {std::tuple{6, 2, 4}, std::tuple{6, 0, 1}, std::tuple{300, 3, 10},
                                                std::tuple{5, 4, 7}}) {
        SCOPED_TRACE(testing::Message() << "maxSize " << maxSize << " keep " << keep << " prompt " << prompt);
        RotatingKVCache cache(maxSize, keep);
        cache.update(positions(0, prompt), positions(0, prompt));
        for (int p = prompt; p < 2 * maxSize + 300; ++p) {
            const auto [keys, values] = cache.update(positions(p, 1), positions(p, 1));
            ASSERT_EQ(keys.toVector<float>(), expectedHeld(maxSize, keep, p + 1)) << "after token " << p;
            ASSERT_EQ(values.toVector<float>(), keys.toVector<float>());
        }
        EXPECT_EQ(held(cache), expectedHeld(maxSize, keep, 2 * maxSize + 300));
    }
}

TEST(RotatingKVCacheTests, KeepTokensMovedUpStayWholeInWideRows) {
    // One key-value head with rows wide enough that moving the keep tokens up one slot is one run that the pool
    // splits, whose source and destination overlap.
    constexpr int width = 50000, maxSize = 5, keep = 3;
    const auto tokens = [](int first, int count) {
        std::vector<Array> rows;
        for (int p = first; p < first + count; ++p) {
            rows.push_back(tensor::full({1, 1, 1, width}, Array(float(p))));
        }
        return tensor::concatenate(rows, 2);
    };
    RotatingKVCache cache(maxSize, keep);
    cache.update(tokens(0, maxSize), tokens(0, maxSize));
    for (int p = maxSize; p < 3 * maxSize; ++p) {
        cache.update(tokens(p, 1), tokens(p, 1));
    }
    // Each held token's row is whole: its smallest and largest values are its position.
    const std::vector<float> expected{0, 1, 2, 3 * maxSize - 2, 3 * maxSize - 1};
    for (const Array& held : cache.state()) {
        EXPECT_EQ(tensor::min(held, -1).toVector<float>(), expected);
        EXPECT_EQ(tensor::max(held, -1).toVector<float>(), expected);
    }
}

TEST(RotatingKVCacheTests, ArraysHandedOutKeepTheirValuesWhileTheCacheGoesOn) {
    RotatingKVCache cache(4, 1);
    cache.update(positions(0, 3), positions(0, 3));
    const auto [keys, values] = cache.update(positions(3, 1), positions(3, 1));
    const std::vector<Array> state = cache.state();
    const std::unique_ptr<KVCache> copy = cache.copy();
    for (int p = 4; p < 12; ++p) {
        cache.update(positions(p, 1), positions(p, 1));
    }
    EXPECT_EQ(keys.toVector<float>(), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(state[0].toVector<float>(), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(held(*copy), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(held(cache), (std::vector<float>{0, 9, 10, 11}));
    copy->update(positions(4, 1), positions(4, 1));
    EXPECT_EQ(held(*copy), (std::vector<float>{0, 2, 3, 4}));
    EXPECT_EQ(held(cache), (std::vector<float>{0, 9, 10, 11}));
}

TEST(RotatingKVCacheTests, ADecodeStepWritesIntoTheBufferItHolds) {
    RotatingKVCache cache(512, 0);
    cache.update(positions(0, 600), positions(0, 600));
    cache.update(positions(600, 1), positions(600, 1));
    const tensor::Storage* buffer = cache.state()[0].storage().get();
    cache.update(positions(601, 1), positions(601, 1));
    EXPECT_EQ(cache.state()[0].storage().get(), buffer);
}

TEST(RotatingKVCacheTests, StateAndMetaStateRestoreACopy) {
    RotatingKVCache cache(4, 1);
    cache.update(positions(0, 6), positions(0, 6));
    RotatingKVCache restored(2);
    restored.setMetaState(cache.metaState());
    restored.setState(cache.state());
    EXPECT_EQ(restored.offset(), 6);
    EXPECT_EQ(restored.maxSize(), 4);
    EXPECT_EQ(restored.keep(), 1);
    EXPECT_EQ(held(restored), held(cache));
    EXPECT_THROW(restored.setMetaState({"1", "x", "6"}), std::invalid_argument);
    EXPECT_THROW(RotatingKVCache(4, 4), std::invalid_argument);
}

TEST(QuantizedKVCacheTests, AttentionOverQuantisedKeysMatchesFloatAttention) {
    const Array queries = tensor::random::normal({1, 4, 3, 64}, 0, 1, tensor::Dtype::float32, tensor::random::key(1));
    const Array keys = tensor::random::normal({1, 2, 7, 64}, 0, 1, tensor::Dtype::float32, tensor::random::key(2));
    const Array values = tensor::random::normal({1, 2, 7, 64}, 0, 1, tensor::Dtype::float32, tensor::random::key(3));
    const float scale = 0.125f;
    for (const AttentionMask& mask : {AttentionMask(), AttentionMask::causal()}) {
        QuantizedKVCache cache(64, 8);
        // Four tokens first, then three: the second update attends over all seven.
        attentionWithCacheUpdate(tensor::sliceAxis(queries, 2, 0, 3), tensor::sliceAxis(keys, 2, 0, 4),
                                 tensor::sliceAxis(values, 2, 0, 4), &cache, scale, mask);
        const Array quantized = attentionWithCacheUpdate(queries, tensor::sliceAxis(keys, 2, 4, 7),
                                                         tensor::sliceAxis(values, 2, 4, 7), &cache, scale, mask);
        const Array reference = tensor::fast::scaledDotProductAttention(queries, keys, values, scale, mask);
        ASSERT_EQ(quantized.shape(), reference.shape());
        const float error = tensor::max(tensor::abs(tensor::subtract(quantized, reference))).item<float>();
        // 8-bit groups of 64 over values of spread ~6: steps of ~0.03 in keys and values.
        EXPECT_LT(error, 0.08f) << mask.isCausal();
        EXPECT_EQ(cache.offset(), 7);
    }
}

TEST(QuantizedKVCacheTests, TrimStateAndMetaStateRoundTrip) {
    QuantizedKVCache cache(32, 4);
    const Array keys = tensor::random::normal({1, 1, 5, 64}, 0, 1, tensor::Dtype::float32, tensor::random::key(4));
    cache.update(keys, keys);
    EXPECT_EQ(cache.state().size(), 6u);
    EXPECT_EQ(cache.trim(2), 2);
    QuantizedKVCache restored;
    restored.setMetaState(cache.metaState());
    restored.setState(cache.state());
    EXPECT_EQ(restored.offset(), 3);
    EXPECT_EQ(restored.groupSize(), 32);
    EXPECT_EQ(restored.bits(), 4);
    const auto [all, unused] = restored.update(tensor::sliceAxis(keys, 2, 3, 5), tensor::sliceAxis(keys, 2, 3, 5));
    const float error = tensor::max(tensor::abs(tensor::subtract(all, keys))).item<float>();
    EXPECT_LT(error, 0.5f);
    EXPECT_THROW(restored.setMetaState({"32", "4"}), std::invalid_argument);
    EXPECT_THROW(restored.setState({keys}), std::invalid_argument);
}

TEST(ArraysCacheTests, SlotsSurviveStateAndMetaStateAndRefuseKeys) {
    MambaCache cache;
    cache.set(1, Array(std::vector<float>{1, 2}, {2}));
    cache.advance(3);
    EXPECT_FALSE(cache.convolutionState());
    EXPECT_EQ(cache.ssmState()->toVector<float>(), (std::vector<float>{1, 2}));

    MambaCache restored;
    restored.setState(cache.state());
    restored.setMetaState(cache.metaState());
    EXPECT_FALSE(restored.convolutionState());
    EXPECT_EQ(restored.ssmState()->toVector<float>(), (std::vector<float>{1, 2}));
    EXPECT_EQ(restored.offset(), 3);
    EXPECT_FALSE(restored.isTrimmable());

    const auto copy = cache.copy();
    cache.set(1, std::nullopt);
    EXPECT_EQ(copy->state().size(), 1u);
    EXPECT_THROW(cache.update(Array(1.0f), Array(1.0f)), std::logic_error);
    EXPECT_THROW(cache.set(2, std::nullopt), std::out_of_range);
    EXPECT_THROW(restored.setMetaState({"1", "2", "0"}), std::invalid_argument);
}

TEST(ArraysCacheTests, MetaStateBeginsWithTheSlotCount) {
    ArraysCache four(4);
    four.set(2, Array(std::vector<float>{1}, {1}));
    four.advance(5);
    EXPECT_EQ(four.metaState(), (std::vector<std::string>{"4", "0", "0", "1", "0", "5"}));
    EXPECT_EQ(MambaCache().metaState(), (std::vector<std::string>{"2", "0", "0", "0"}));
    // A description of another slot count is refused even when its length fits.
    ArraysCache three(3);
    EXPECT_THROW(three.setMetaState({"2", "0", "0", "0", "0"}), std::invalid_argument);
}

} // namespace lm::cache_variants_tests
