/*
 * Compares nn::MultiHeadAttention with an attention written as plain loops in double precision.
 * The test reads the projection weights out of the module by name, projects queries, keys and
 * values with the reference linear product, runs the loops per head, and applies the output
 * projection before comparing. The same inputs are used without a mask, with the causal mask and
 * with an additive mask. A second test checks the helpers that split and merge heads and the
 * layout of the additive mask.
 */
#include "Libraries/NN/MultiHeadAttention.hpp"
#include "Libraries/NN/tests/NNTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace nn_multi_head_attention_tests {

using namespace nn::testsupport;
using nn::Array;
using tensor::Dtype;

// Looks up an array by its full dotted key, such as "out_proj.bias". A missing key throws, so a
// renamed projection ends the test with its name instead of giving wrong numbers.
Array childWeight(const nn::Module& module, const std::string& key) {
    for (const auto& [path, value] : module.parameters().flattened()) {
        if (path == key) {
            return value;
        }
    }
    throw std::runtime_error("no " + key);
}

// Per batch entry and head: softmax(q·kᵀ / √d, keys after the query's position hidden when causal) · v.
std::vector<double> referenceAttention(const std::vector<double>& q, const std::vector<double>& k,
                                       const std::vector<double>& v, std::int64_t batch, std::int64_t heads,
                                       std::int64_t queries, std::int64_t keys, std::int64_t width, bool causal) {
    // All arrays are laid out as batch, position, head, channel, so a projected row of 8 is read
    // as 2 heads of 4 without moving any data. With 3 queries, the entry b = 1, i = 2, h = 1, c =
    // 3 is ((1 * 3 + 2) * 2 + 1) * 4 + 3 = 47, the last of 48.
    std::vector<double> out(static_cast<std::size_t>(batch * queries * heads * width));
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t h = 0; h < heads; ++h) {
            for (std::int64_t i = 0; i < queries; ++i) {
                std::vector<double> scores(keys);
                double best = -INFINITY;
                for (std::int64_t j = 0; j < keys; ++j) {
                    double dot = 0;
                    for (std::int64_t c = 0; c < width; ++c) {
                        dot += q[((b * queries + i) * heads + h) * width + c] * k[((b * keys + j) * heads + h) * width + c];
                    }
                    // The queries are lined up with the newest keys. With 4 keys and 3 queries,
                    // query 0 sees keys 0 and 1, and query 2 sees all four. This needs at least as
                    // many keys as queries; otherwise query 0 would have no visible key and its
                    // weights would become NaN.
                    scores[j] = (causal && j > i + keys - queries) ? -INFINITY : dot / std::sqrt(double(width));
                    best = std::max(best, scores[j]);
                }
                double total = 0;
                for (double& s : scores) {
                    // Subtracting the largest score keeps exp from overflowing and cancels out in
                    // the division by the total. A hidden key has a score of minus infinity and
                    // gets weight 0.
                    s = std::exp(s - best);
                    total += s;
                }
                for (std::int64_t c = 0; c < width; ++c) {
                    double sum = 0;
                    for (std::int64_t j = 0; j < keys; ++j) {
                        sum += scores[j] / total * v[((b * keys + j) * heads + h) * width + c];
                    }
                    out[((b * queries + i) * heads + h) * width + c] = sum;
                }
            }
        }
    }
    return out;
}

TEST(MultiHeadAttentionTests, MatchesPerHeadLoopsWithAndWithoutCausalMask) {
    // Only the key width is set to 6, yet the value projection also reads 6 inputs below, so it
    // follows the key width when it is not given.
    nn::MultiHeadAttention attention(8, 2, nn::MultiHeadAttention::Dimensions{.keyInput = 6}, true);
    randomizeParameters(attention, 30);
    const Array queries = randomArray({2, 3, 8}, Dtype::float32, 31);
    const Array memory = randomArray({2, 4, 6}, Dtype::float32, 32);
    // The row count follows from the size: the 48 query values make 6 rows of 8, and the 48 memory
    // values make 8 rows of 6.
    const auto project = [&](const std::string& name, const Array& x, std::int64_t in) {
        return referenceLinear(hostValues(x), x.size() / in, in, hostValues(childWeight(attention, name + ".weight")),
                               8, hostValues(childWeight(attention, name + ".bias")));
    };
    const auto q = project("query_proj", queries, 8);
    const auto k = project("key_proj", memory, 6);
    const auto v = project("value_proj", memory, 6);
    for (const bool causal : {false, true}) {
        // The arguments are 2 batches, 2 heads, 3 queries, 4 keys and a head width of 8 / 2 = 4.
        // The result has the heads of a position side by side, so it can go to the output
        // projection as 6 rows of 8.
        const auto heads = referenceAttention(q, k, v, 2, 2, 3, 4, 4, causal);
        const auto expected = referenceLinear(heads, 6, 8, hostValues(childWeight(attention, "out_proj.weight")), 8,
                                              hostValues(childWeight(attention, "out_proj.bias")));
        const auto mask = causal ? tensor::fast::AttentionMask::causal() : tensor::fast::AttentionMask();
        expectClose(hostValues(attention(queries, memory, memory, mask)), expected, 1e-4, causal ? "causal" : "full");
    }
    // The additive mask of the newest three of four positions hides the same keys as the causal band.
    const Array additive = nn::createAdditiveCausalMask(3, 1);
    expectClose(hostValues(attention(queries, memory, memory, additive)),
                hostValues(attention(queries, memory, memory, tensor::fast::AttentionMask::causal())), 1e-5, "additive");
}

TEST(MultiHeadAttentionTests, HeadHelpersAndMaskLayout) {
    const Array x(std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 2, 6});
    const Array heads = nn::splitHeads(x, 3);
    // Six channels over 3 heads leave 2 per head, and the head axis moves in front of the tokens.
    EXPECT_EQ(heads.shape(), (tensor::Shape{1, 3, 2, 2}));
    // Head 1 of token 1 holds channels 2 and 3 of that token.
    EXPECT_EQ(tensor::slice(heads, {0, 1, 1, 0}, {1, 2, 2, 2}).toVector<float>(), (std::vector<float>{8, 9}));
    // Merging must undo the split exactly, including the move of the head axis; a bare reshape
    // would mix up the tokens.
    EXPECT_EQ(nn::mergeHeads(heads).toVector<float>(), x.toVector<float>());
    // Six channels cannot be shared evenly among 4 heads.
    EXPECT_THROW(nn::splitHeads(x, 4), tensor::InvalidArgument);

    // Two new positions after one earlier make a mask of 2 rows by 3 columns. Row 0 may see
    // columns 0 and 1 and has a large negative value at index 2; row 1 sees everything, up to
    // index 5.
    const auto mask = nn::createAdditiveCausalMask(2, 1).toVector<float>();
    EXPECT_EQ(mask.size(), 6u);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1], 0);
    EXPECT_LT(mask[2], -1e8);
    EXPECT_EQ(mask[5], 0);
}

} // namespace nn_multi_head_attention_tests
