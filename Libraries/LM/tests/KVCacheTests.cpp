/*
 * Checks KVCacheSimple and the mask and trimming helpers around it with arrays whose elements
 * spell out their own token position. Tests append, trim, copy or restore, then read the labels
 * back to see which tokens are held and in what order. Arrays handed out earlier are read again
 * after later writes, because they must keep their values. The remaining tests cover mask
 * selection and trimming several layers together.
 */
#include "Libraries/LM/KVCacheSimple.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <gtest/gtest.h>

namespace lm::kv_cache_tests {

using tensor::Array;

// [1, 2, n, 3] whose element at token t is first + t (every head and channel), so the token order is readable.
Array tokensFrom(int first, int n) {
    // Values are laid out by head, then token, then channel, matching the shape. For first 5 and n
    // 2 each head holds 5, 5, 5, 6, 6, 6.
    std::vector<float> values;
    for (int h = 0; h < 2; ++h) {
        for (int t = 0; t < n; ++t) {
            for (int d = 0; d < 3; ++d) {
                values.push_back(float(first + t));
            }
        }
    }
    return Array(values, {1, 2, n, 3});
}

// The token labels along axis 2 of head 0, channel 0.
std::vector<float> labels(const Array& a) {
    return tensor::sliceAxis(tensor::sliceAxis(tensor::sliceAxis(a, 1, 0, 1), 3, 0, 1), 0, 0, 1).toVector<float>();
}

// The stop is exclusive: range(0, 3) gives 0, 1, 2, and a stop not above first gives an empty
// vector.
std::vector<float> range(int first, int stop) {
    std::vector<float> out;
    for (int i = first; i < stop; ++i) {
        out.push_back(float(i));
    }
    return out;
}

TEST(KVCacheSimpleTests, AppendsAcrossGrowthStepsAndReturnsEverythingHeld) {
    KVCacheSimple cache;
    // Chunks that cross the step boundary, land on it and start a third step.
    int held = 0;
    // The running totals are 5, step, step + 1 and 2 * step + 1, so growth is tested both from an
    // exactly full buffer and from a partly filled one.
    for (int chunk : {5, KVCacheSimple::step - 5, 1, KVCacheSimple::step}) {
        // Values are labelled 1000 higher than keys, so mixing up the two arrays would show.
        const auto [keys, values] = cache.update(tokensFrom(held, chunk), tokensFrom(1000 + held, chunk));
        held += chunk;
        EXPECT_EQ(cache.offset(), held);
        ASSERT_EQ(keys.shape(), (tensor::Shape{1, 2, held, 3}));
        EXPECT_EQ(labels(keys), range(0, held));
        EXPECT_EQ(labels(values), range(1000, 1000 + held));
    }
}

TEST(KVCacheSimpleTests, ArraysHandedOutKeepTheirValuesAfterTrimCopyAndRestore) {
    KVCacheSimple cache;
    cache.update(tokensFrom(0, 6), tokensFrom(0, 6));
    const std::vector<Array> saved = cache.state();

    EXPECT_EQ(cache.trim(2), 2);
    EXPECT_EQ(cache.offset(), 4);
    // The new tokens take positions 4 to 6, where 4 and 5 were trimmed. The saved arrays still
    // have to show the old labels there.
    const auto [keys, values] = cache.update(tokensFrom(50, 3), tokensFrom(50, 3));
    EXPECT_EQ(labels(keys), (std::vector<float>{0, 1, 2, 3, 50, 51, 52}));
    EXPECT_EQ(labels(saved[0]), range(0, 6));

    auto copy = cache.copy();
    // Original and copy both append at position 7 with different labels, so shared storage would
    // let one overwrite the other.
    copy->update(tokensFrom(80, 1), tokensFrom(80, 1));
    cache.update(tokensFrom(90, 1), tokensFrom(90, 1));
    EXPECT_EQ(labels(copy->state()[0]), (std::vector<float>{0, 1, 2, 3, 50, 51, 52, 80}));
    EXPECT_EQ(labels(cache.state()[0]), (std::vector<float>{0, 1, 2, 3, 50, 51, 52, 90}));

    KVCacheSimple restored;
    restored.setState(saved);
    EXPECT_EQ(restored.offset(), 6);
    restored.update(tokensFrom(7, 1), tokensFrom(7, 1));
    EXPECT_EQ(labels(saved[0]), range(0, 6));
    EXPECT_EQ(labels(restored.state()[0]), (std::vector<float>{0, 1, 2, 3, 4, 5, 7}));
}

TEST(KVCacheSimpleTests, TrimIsBoundedByOffsetAndBadInputIsRefused) {
    KVCacheSimple cache;
    EXPECT_EQ(cache.trim(3), 0);
    EXPECT_TRUE(cache.state().empty());
    cache.update(tokensFrom(0, 2), tokensFrom(0, 2));
    // Trim returns what it really removed: 2 when 5 are asked of a cache holding 2.
    EXPECT_EQ(cache.trim(5), 2);
    EXPECT_EQ(cache.offset(), 0);
    EXPECT_TRUE(cache.state().empty());

    EXPECT_THROW(cache.update(tokensFrom(0, 2), tokensFrom(0, 3)), std::invalid_argument);
    EXPECT_THROW(cache.update(tensor::zeros({2, 3}), tensor::zeros({2, 3})), std::invalid_argument);
    // A state needs both keys and values, so a single array is refused.
    EXPECT_THROW(cache.setState({tokensFrom(0, 2)}), std::invalid_argument);
    EXPECT_THROW(cache.setMetaState({"1"}), std::invalid_argument);
}

TEST(KVCacheSimpleTests, MaskModesFollowTokenCountWindowAndRequest) {
    KVCacheSimple cache;
    cache.update(tokensFrom(0, 3), tokensFrom(0, 3));
    struct Case {
        int n;
        std::optional<int> window;
        bool returnArray;
        bool expectArray;
        bool expectCausal;
    };
    // With 3 tokens held, 4 new ones make 7, which fit in a window of 8, so the plain causal mode
    // is enough. A window of 2 hides older keys and needs an explicit array. A single token needs
    // no mask unless an array is requested.
    for (const Case& c : {Case{1, std::nullopt, false, false, false}, Case{4, std::nullopt, false, false, true},
                          Case{4, 8, false, false, true}, Case{4, 2, false, true, false},
                          Case{1, std::nullopt, true, true, false}}) {
        const AttentionMask mask = cache.makeMask(c.n, c.window, c.returnArray);
        EXPECT_EQ(mask.array().has_value(), c.expectArray) << c.n;
        EXPECT_EQ(mask.isCausal(), c.expectCausal) << c.n;
        if (mask.array()) {
            // Rows are the new queries; columns are the 3 held keys followed by the new ones.
            EXPECT_EQ(mask.array()->shape(), (tensor::Shape{c.n, 3 + c.n}));
        }
    }
}

TEST(KVCacheSimpleTests, CausalMaskHidesFutureKeysAndKeysOutsideTheWindow) {
    // Two queries at positions 2 and 3 over keys 0 … 3.
    EXPECT_EQ(causalMask(2, 2).toVector<bool>(), (std::vector<bool>{1, 1, 1, 0, 1, 1, 1, 1}));
    // The window counts the query itself: position 2 sees keys 1 and 2, and position 3 sees keys 2
    // and 3.
    EXPECT_EQ(causalMask(2, 2, 2).toVector<bool>(), (std::vector<bool>{0, 1, 1, 0, 0, 0, 1, 1}));
}

TEST(KVCacheSimpleTests, PromptCacheTrimsEveryLayerOnlyWhenAllCan) {
    // Only the answer to isTrimmable changes and trim itself is inherited, so a refusal must come
    // from asking the layers first.
    class Untrimmable : public KVCacheSimple {
    public:
        bool isTrimmable() const override { return false; }
    };
    KVCacheList layers{std::make_shared<KVCacheSimple>(), std::make_shared<KVCacheSimple>()};
    for (auto& layer : layers) {
        layer->update(tokensFrom(0, 4), tokensFrom(0, 4));
    }
    EXPECT_FALSE(canTrimPromptCache({}));
    EXPECT_TRUE(canTrimPromptCache(layers));
    EXPECT_EQ(trimPromptCache(layers, 3), 3);
    EXPECT_EQ(layers[0]->offset(), 1);
    EXPECT_EQ(layers[1]->offset(), 1);

    layers.push_back(std::make_shared<Untrimmable>());
    EXPECT_FALSE(canTrimPromptCache(layers));
    EXPECT_EQ(trimPromptCache(layers, 1), 0);
    // The trimmable layers must be untouched after a refusal, since trimming some layers alone
    // would leave them at different offsets.
    EXPECT_EQ(layers[0]->offset(), 1);
}

} // namespace lm::kv_cache_tests
