/*
 * Checks how the sparse attention chooses its keys. Keys are pooled into blocks of r tokens, a
 * query scores the complete blocks behind it, and the mask keeps the best budget / r of them plus
 * the tokens of the block still being filled. The token mask is compared with a brute-force
 * version, the scores and the pooling with small numbers worked by hand. The last test drives the
 * indexer with a cache across the exact step where a mask becomes necessary.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAIndexer.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAMask.hpp"

#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace ploven {
namespace qwen4_exp_qsa_indexer_tests {

using namespace hybridModelTest;

// Positive values: every block score is positive, so no two blocks tie.
Array positive(const tensor::Shape& shape, std::uint64_t seed) { return tensor::abs(randomArray(shape, seed)); }

// The token mask by brute force: scores per block, a full sort instead of a partition.
std::vector<bool> referenceMask(const Vector& q, const Vector& k, std::int64_t batch, std::int64_t heads,
                                std::int64_t length, std::int64_t blocks, std::int64_t keyLength,
                                std::int64_t budget, std::int64_t r, std::int64_t offset) {
    // The budget counts tokens and topK counts blocks: 8 / 4 = 2.
    const std::int64_t d = 64, topK = budget / r;
    std::vector<bool> mask(static_cast<std::size_t>(batch * length * keyLength));
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t i = 0; i < length; ++i) {
            // p is the number of tokens up to and including the query. With offset 9 and i = 2, p
            // = 12, so three blocks of 4 are complete and the third ends with the query itself.
            const std::int64_t p = offset + i + 1, complete = std::min(p / r, blocks);
            // A std::vector<bool> packs its elements into bits, so a writable element is this
            // proxy type and not a bool&.
            auto at = [&](std::int64_t key) -> std::vector<bool>::reference {
                return mask[static_cast<std::size_t>((b * length + i) * keyLength + key)];
            };
            // While all complete blocks fit into the budget nothing is dropped, and the row is
            // plainly causal.
            if (blocks <= topK || complete <= topK) {
                for (std::int64_t key = 0; key < keyLength; ++key) at(key) = key < p;
                continue;
            }
            std::vector<std::pair<double, std::int64_t>> scores;
            for (std::int64_t j = 0; j < complete; ++j) {
                double score = 0;
                for (std::int64_t h = 0; h < heads; ++h) {
                    double dot = 0;
                    for (std::int64_t c = 0; c < d; ++c) {
                        dot += q[((b * heads + h) * length + i) * d + c] * k[(b * blocks + j) * d + c];
                    }
                    // A head that disagrees with a block adds nothing instead of cancelling
                    // another head's score. The division by the square root of d is left out,
                    // since a common factor doesn't change the ranking.
                    score += std::max(dot, 0.0);
                }
                scores.emplace_back(score, j);
            }
            // Sorting through reverse iterators puts the highest score first.
            std::sort(scores.rbegin(), scores.rend());
            // Tokens after the last complete block stay visible without competing. With p = 21
            // that is token 20; with p = 20 there are none.
            for (std::int64_t key = complete * r; key < p; ++key) at(key) = true;
            for (std::int64_t pick = 0; pick < topK; ++pick) {
                for (std::int64_t key = scores[pick].second * r; key < (scores[pick].second + 1) * r; ++key) {
                    if (key < keyLength && key < p) at(key) = true;
                }
            }
        }
    }
    return mask;
}

TEST(Qwen4ExpQSAMask, TokenMaskKeepsTheBestBlocksAndTheOwnBlock) {
    struct Case {
        const char* name;
        std::int64_t length, keyLength, budget, offset;
        tensor::Shape shape;
    };
    // r = 4 throughout; two heads, two rows.
    for (const Case& test : {Case{"every row sparse", 3, 22, 8, 19, {2, 1, 3, 22}},
                             Case{"early rows causal", 4, 13, 8, 9, {2, 1, 4, 13}},
                             Case{"own block complete", 1, 16, 8, 15, {2, 1, 1, 16}},
                             Case{"within budget", 3, 11, 8, 8, {1, 1, 3, 11}}}) {
        SCOPED_TRACE(test.name);
        const std::int64_t blocks = test.keyLength / 4;
        const Array q = positive({2, 2, test.length, 64}, 1);
        const Array k = positive({2, 1, blocks, 64}, 2);
        const Array mask = Qwen4ExpQSAMask::tokenMask(q, k, test.keyLength, test.budget, 4, test.offset);
        EXPECT_EQ(mask.shape(), test.shape);
        EXPECT_EQ(mask.dtype(), Dtype::bool_);
        auto expected = referenceMask(values(q), values(k), test.shape[0], 2, test.length, blocks, test.keyLength,
                                      test.budget, 4, test.offset);
        const auto actual = mask.toVector<bool>();
        // Fatal, because the loop below indexes both vectors by the same position.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(bool(actual[i]), bool(expected[i])) << "at " << i;
        }
    }
}

TEST(Qwen4ExpQSAMask, BlockScoresSumThePositiveHeadProducts) {
    const Array q = Array(std::vector<float>{1, 0, -1, 0}, {1, 2, 1, 2});
    const Array k = Array(std::vector<float>{2, 0, -3, 0}, {1, 1, 2, 2});
    // Head 0 scores 2 and −3, head 1 scores −2 and 3: positive parts 2 and 3, over sqrt(2).
    expectClose(values(Qwen4ExpQSAMask::blockScores(q, k)), {2 / std::sqrt(2.0f), 3 / std::sqrt(2.0f)}, 1e-6f, "scores");
}

std::shared_ptr<Qwen4ExpQSAIndexer> makeIndexer() {
    auto indexer = std::make_shared<Qwen4ExpQSAIndexer>(tinyConfiguration(), 1e-6f, std::nullopt);
    randomize(*indexer, 30);
    return indexer;
}

TEST(Qwen4ExpQSAIndexer, PoolsCompleteBlocksOnly) {
    const Array keys = tensor::reshape(tensor::arange(0, 10, 1, Dtype::float32), {1, 5, 2});
    // Blocks of two tokens: (0, 1 | 2, 3) → (1, 2), (4, 5 | 6, 7) → (5, 6); token 4 is left over.
    expectClose(values(Qwen4ExpQSAIndexer::poolCompleteKeys(keys, 2)), {1, 2, 5, 6}, 0, "pooled");
    // Nine tokens in blocks of 4 give two pooled keys; the ninth is dropped.
    EXPECT_EQ(makeIndexer()->pooledKeys(randomArray({2, 9, 64}, 3), 4).shape(), (tensor::Shape{2, 1, 2, 64}));
}

// With r = 4 and budget 2048 a mask is needed from the 513th complete block on.
TEST(Qwen4ExpQSAIndexer, BuildsAMaskOnlyPastTheBudget) {
    auto indexer = makeIndexer();
    Qwen4ExpQSAKVCache cache(4, 2048, 4);
    // The indexer's keys and the attention's keys and values are filled separately, and both must
    // hold the same 2050 tokens before the first step.
    cache.updateIndexer(randomArray({1, 2050, 64}, 4), Qwen4ExpMRoPE::textPositionIDs(2050, 0));
    cache.update(randomArray({1, 1, 2050, 64}, 5), randomArray({1, 1, 2050, 64}, 6));
    auto step = [&](std::int64_t position) {
        // The mask is made before the token's key and value are stored, yet it already covers that
        // token. makeMask also adds the token to the indexer, as the count of 2051 below shows.
        const auto mask = indexer->makeMask(randomArray({1, 1, 64}, 7 + std::uint64_t(position)),
                                            Qwen4ExpMRoPE::textPositionIDs(1, position), &cache, 4, 2048);
        cache.update(randomArray({1, 1, 1, 64}, 8), randomArray({1, 1, 1, 64}, 9));
        return mask;
    };
    // 2051 tokens hold 512 complete blocks, exactly 2048 / 4, so nothing has to be dropped yet.
    EXPECT_FALSE(step(2050).has_value());
    EXPECT_EQ(cache.indexerTokenCount(), 2051);
    // The 2052nd token completes block 513, one more than the budget holds.
    const auto mask = step(2051);
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(mask->shape(), (tensor::Shape{1, 1, 1, 2052}));
    // 512 whole blocks; the query's own block is complete, so nothing local.
    const auto visible = mask->toVector<bool>();
    EXPECT_EQ(std::count(visible.begin(), visible.end(), true), 2048);
    EXPECT_EQ(cache.indexerPositionsView()->shape(), (tensor::Shape{3, 1, 2052}));
}

}  // namespace qwen4_exp_qsa_indexer_tests
}  // namespace ploven
