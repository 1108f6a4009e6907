/*
 * Checks the attention against a causal attention written out in loops, and then against itself
 * along different routes: whole chunk or single steps through a cache, one row or two, separate or
 * fused input projections. The helpers build attentions from a fixed seed, so each test starts
 * from the same weights. With a cache of budget 8, outputs become sparse from the 12th token on,
 * and the step tests run past that point on purpose. The remaining tests cover the ablated
 * attention, the parity capture and the causal mask itself.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAAttention.hpp"

#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace qwen4_exp_qsa_attention_tests {

using namespace hybridModelTest;

std::shared_ptr<Qwen4ExpQSAAttention> makeAttention(bool quantized = false,
                                                    Qwen4ExpLayerBenchAblation ablation = Qwen4ExpLayerBenchAblation::none) {
    auto attention = std::make_shared<Qwen4ExpQSAAttention>(tinyConfiguration(), 1e-6f, std::nullopt, ablation,
                                                            Qwen4ExpFusionLevel::none);
    // Randomising comes first because the 4-bit weights are made from these values; quantising
    // first would leave the random floats out of them.
    randomize(*attention, 40);
    if (quantized) {
        quantize4Bit(*attention);
    }
    return attention;
}

// Text positions 0 … L − 1, dense causal attention, written out in loops (2 heads sharing 1 key head, D = 64).
Vector reference(const Qwen4ExpQSAAttention& attention, const Vector& x, std::int64_t batch, std::int64_t length) {
    // dim² never appears: the score divisor further down is written as 8, the square root of 64,
    // so changing dim means changing that too.
    constexpr std::int64_t hidden = 64, heads = 2, dim = 64;
    // Each head owns 128 consecutive outputs of this projection: 64 query values, then 64 gate
    // values.
    const Vector qg = linear(matrixOf(*attention.qProj()), x, hidden, 2 * heads * dim);
    const Vector k = linear(matrixOf(*attention.kProj()), x, hidden, dim);
    const Vector v = linear(matrixOf(*attention.vProj()), x, hidden, dim);
    Vector qScale = values(attention.qNorm()->weight()), kScale = values(attention.kNorm()->weight());
    // The norm weights are stored around zero, so the factor applied is 1 + weight.
    for (auto& w : qScale) w += 1;
    for (auto& w : kScale) w += 1;
    const auto& invFreq = attention.rotaryEmbedding().invFreq();
    // Rotates value c together with the one 32 places away, both at the frequency c % 32: c = 40
    // pairs with c = 8 and takes frequency 8. At position 0 the angle is 0 and the head comes back
    // unchanged.
    auto rotate = [&](Vector head, std::int64_t position) {
        Vector out(head);
        for (std::int64_t c = 0; c < 64; ++c) {
            const double angle = double(position) * invFreq[static_cast<std::size_t>(c % 32)];
            const float partner = c < 32 ? -head[c + 32] : head[c - 32];
            out[c] = float(head[c] * std::cos(angle) + partner * std::sin(angle));
        }
        return out;
    };
    Vector gated(static_cast<std::size_t>(batch * length * heads * dim));
    for (std::int64_t b = 0; b < batch; ++b) {
        std::vector<Vector> keys, vals;
        for (std::int64_t t = 0; t < length; ++t) {
            const std::int64_t row = b * length + t;
            // Keys are normalised before they are rotated, as the queries are below; the values
            // get neither. There is one key per token, used by both query heads.
            keys.push_back(rotate(rmsNormRows(Vector(k.begin() + row * dim, k.begin() + (row + 1) * dim), dim, kScale, 1e-6f), t));
            vals.emplace_back(v.begin() + row * dim, v.begin() + (row + 1) * dim);
        }
        for (std::int64_t t = 0; t < length; ++t) {
            const std::int64_t row = b * length + t;
            for (std::int64_t h = 0; h < heads; ++h) {
                // Row 1, head 1 starts at (1 · 2 + 1) · 128 = 384; its gate values start 64 later.
                const float* base = &qg[(row * heads + h) * 2 * dim];
                const Vector q = rotate(rmsNormRows(Vector(base, base + dim), dim, qScale, 1e-6f), t);
                std::vector<double> weights;
                double largest = -1e30, total = 0;
                // Stopping at s = t is the causal rule; no mask is built.
                for (std::int64_t s = 0; s <= t; ++s) {
                    double dot = 0;
                    for (std::int64_t c = 0; c < dim; ++c) dot += q[c] * keys[s][c];
                    weights.push_back(dot / 8.0);
                    largest = std::max(largest, weights.back());
                }
                // Subtracting the largest score before exp keeps the exponentials at 1 or below,
                // so none can overflow, and leaves the softmax unchanged.
                for (auto& w : weights) total += (w = std::exp(w - largest));
                for (std::int64_t c = 0; c < dim; ++c) {
                    double out = 0;
                    for (std::int64_t s = 0; s <= t; ++s) out += weights[s] / total * vals[s][c];
                    // The gate multiplies the attended value per channel, before the output
                    // projection mixes the heads.
                    gated[(row * heads + h) * dim + c] = float(out) * sigmoid(base[dim + c]);
                }
            }
        }
    }
    return linear(matrixOf(*attention.oProj()), gated, heads * dim, hidden);
}

// On float activations, as the recurrence's test: int8 rounding is the kernels' own and tested with them.
TEST(Qwen4ExpQSAAttention, MatchesPlainCausalAttention) {
    const FloatActivations floatActivations;
    for (const bool quantized : {false, true}) {
        SCOPED_TRACE(quantized ? "4-bit" : "float32");
        auto attention = makeAttention(quantized);
        const Array x = randomArray({2, 5, 64}, 41);
        const Array y = (*attention)(x, nullptr, std::nullopt, Qwen4ExpQSAAttention::causalMask(2, 5, 5, 0));
        EXPECT_EQ(y.shape(), (tensor::Shape{2, 5, 64}));
        // The reference reads its matrices from the attention under test, so one function serves
        // both cases; the 4-bit case gets a wider tolerance.
        expectClose(values(y), reference(*attention, values(x), 2, 5), quantized ? 3e-2f : 1e-4f, "output");
    }
}

// Prefill then single steps attend to the same keys, sparse ones included, as one chunk with the causal mask.
TEST(Qwen4ExpQSAAttention, StepsWithACacheEqualOneChunk) {
    auto attention = makeAttention();
    const Array x = randomArray({2, 14, 64}, 42);
    Qwen4ExpQSAKVCache wholeCache(4, 8, 4);
    const Array whole = (*attention)(x, &wholeCache, std::nullopt, Qwen4ExpQSAAttention::causalMask(2, 14, 14, 0));
    Qwen4ExpQSAKVCache stepCache(4, 8, 4);
    std::vector<Array> pieces{(*attention)(tensor::sliceAxis(x, 1, 0, 6), &stepCache, std::nullopt,
                                           Qwen4ExpQSAAttention::causalMask(2, 6, 6, 0))};
    // A single step is the newest token and may look at all cached keys, so it needs no causal
    // mask.
    for (std::int64_t t = 6; t < 14; ++t) {
        pieces.push_back((*attention)(tensor::sliceAxis(x, 1, t, t + 1), &stepCache, std::nullopt, std::nullopt));
    }
    expectClose(values(tensor::concatenate(pieces, 1)), values(whole), 1e-4f, "steps");
    EXPECT_EQ(stepCache.offset(), 14);
    EXPECT_EQ(stepCache.indexerTokenCount(), 14);
    // Four arrays once the indexer has been fed; the ablated run further down ends with two.
    EXPECT_EQ(stepCache.state().size(), 4u);

    // The budget of 8 keeps two of three blocks from the 12th token on: a larger budget sees everything.
    Qwen4ExpQSAKVCache dense(4, 64, 4);
    const Vector denseOut = values((*attention)(x, &dense, std::nullopt, Qwen4ExpQSAAttention::causalMask(2, 14, 14, 0)));
    const Vector sparseOut = values(whole);
    for (std::size_t row = 0; row < 2; ++row) {
        // Points at one token of one row in the flat output: row 1, token 11 starts at (14 + 11) ·
        // 64 = 1600.
        const auto token = [&](const Vector& out, std::size_t t) { return out.begin() + (row * 14 + t) * 64; };
        expectClose(Vector(token(sparseOut, 0), token(sparseOut, 11)), Vector(token(denseOut, 0), token(denseOut, 11)),
                    1e-5f, "before the budget");
        // At index 11 twelve tokens are seen, which makes three whole blocks of 4 against room for
        // two, so a block is dropped. Without this check the test could pass with the sparse path
        // never taken.
        EXPECT_NE(Vector(token(sparseOut, 11), token(sparseOut, 14)), Vector(token(denseOut, 11), token(denseOut, 14)));
    }
}

// One row's steps take the one-token products, the indexer's beside the attention's own; the same row twice takes
// the layers' products: the same outputs, the sparse ones from the 12th token on included.
TEST(Qwen4ExpQSAAttention, OneRowStepsAgreeWithTheLayersProducts) {
    auto attention = makeAttention(true);
    const Array x = randomArray({1, 14, 64}, 44);
    const Array twice = tensor::concatenate({x, x}, 0);
    Qwen4ExpQSAKVCache oneCache(4, 8, 4), twiceCache(4, 8, 4);
    (*attention)(tensor::sliceAxis(x, 1, 0, 6), &oneCache, std::nullopt, Qwen4ExpQSAAttention::causalMask(1, 6, 6, 0));
    (*attention)(tensor::sliceAxis(twice, 1, 0, 6), &twiceCache, std::nullopt,
                 Qwen4ExpQSAAttention::causalMask(2, 6, 6, 0));
    for (std::int64_t t = 6; t < 14; ++t) {
        SCOPED_TRACE(t);
        const Vector one =
            values((*attention)(tensor::sliceAxis(x, 1, t, t + 1), &oneCache, std::nullopt, std::nullopt));
        const Vector both =
            values((*attention)(tensor::sliceAxis(twice, 1, t, t + 1), &twiceCache, std::nullopt, std::nullopt));
        // Both rows of the doubled input are the same, so comparing the first 64 values is enough.
        // The loop runs from index 6 to 13 and so crosses from dense to sparse at index 11.
        expectClose(one, Vector(both.begin(), both.begin() + 64), 1e-5f, "step");
    }
}

TEST(Qwen4ExpQSAAttention, FusedProjectionGivesTheSameOutput) {
    for (const bool quantized : {false, true}) {
        auto attention = makeAttention(quantized);
        const Array x = randomArray({1, 3, 64}, 43);
        const auto mask = Qwen4ExpQSAAttention::causalMask(1, 3, 3, 0);
        // Taken before fusing, because the fusion changes this same object.
        const Vector plain = values((*attention)(x, nullptr, std::nullopt, mask));
        attention->fuseInputProjections();
        // Without a fused projection the next comparison would set the separate path against
        // itself.
        ASSERT_NE(attention->fusedQKV(), nullptr);
        expectClose(values((*attention)(x, nullptr, std::nullopt, mask)), plain, quantized ? 1e-2f : 1e-5f, "fused");
    }
}

TEST(Qwen4ExpQSAAttention, AttentionAblationStillFillsTheCache) {
    auto attention = makeAttention(false, Qwen4ExpLayerBenchAblation::qsaAttn);
    Qwen4ExpQSAKVCache cache(4, 8, 4);
    const Array y = (*attention)(randomArray({1, 3, 64}, 44), &cache, std::nullopt, std::nullopt);
    // The output is exactly zero, yet the keys and values are still stored, so the offset advances
    // by the 3 tokens.
    EXPECT_EQ(values(y), Vector(3 * 64, 0.0f));
    EXPECT_EQ(cache.offset(), 3);
    EXPECT_EQ(cache.state().size(), 2u);
}

TEST(Qwen4ExpQSAAttention, CaptureHoldsNineEntries) {
    auto attention = makeAttention();
    attention->setParityCapture(true);
    (*attention)(randomArray({1, 2, 64}, 45), nullptr, std::nullopt, std::nullopt);
    EXPECT_EQ(attention->lastParityCapture().size(), 9u);
    // Turning the capture off also drops what the last call recorded.
    attention->setParityCapture(false);
    EXPECT_TRUE(attention->lastParityCapture().empty());
}

TEST(Qwen4ExpQSAAttention, CausalMaskWithOffsetAndLeftPadding) {
    // Two queries after 3 cached tokens, over 5 keys: the first sees keys 0 to 3, the second 0 to
    // 4.
    const Array mask = Qwen4ExpQSAAttention::causalMask(2, 2, 5, 3);
    EXPECT_EQ(mask.shape(), (tensor::Shape{2, 1, 2, 5}));
    const std::vector<bool> causalRow{true, true, true, true, false, true, true, true, true, true};
    const auto plain = mask.toVector<bool>();
    EXPECT_EQ(std::vector<bool>(plain.begin(), plain.begin() + 10), causalRow);
    EXPECT_EQ(std::vector<bool>(plain.begin() + 10, plain.end()), causalRow);
    // The paddings are per row: row 0 has none and keeps the causal pattern, row 1 loses its first
    // two keys for both queries.
    const auto padded = Qwen4ExpQSAAttention::causalMask(2, 2, 5, 3, {0, 2}).toVector<bool>();
    EXPECT_EQ(std::vector<bool>(padded.begin(), padded.begin() + 10), causalRow);
    EXPECT_EQ(std::vector<bool>(padded.begin() + 10, padded.end()),
              (std::vector<bool>{false, false, true, true, false, false, false, true, true, true}));
}

}  // namespace qwen4_exp_qsa_attention_tests
}  // namespace ploven
