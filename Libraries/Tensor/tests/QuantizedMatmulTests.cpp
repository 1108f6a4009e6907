#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <hwy/targets.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace tensor {
namespace {

// Runs `body` once per SIMD target this machine has and the kernels were built for.
void forEachSimdTarget(const std::function<void()>& body) {
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
}

Array randomNormal(Shape shape, std::uint64_t seed, double deviation = 1.0) {
    return random::normal(shape, 0, deviation, Dtype::float32, random::key(seed));
}

// Products agree with dequantise-then-matmul to float32 summation error, measured against sum |x| |w|, plus the
// rounding of a bfloat16 or float16 result.
void expectProductsClose(const Array& got, const Array& x, const Array& weightsT, const char* what) {
    const float resultRounding = got.dtype() == Dtype::bfloat16 ? 0x1p-8f : got.dtype() == Dtype::float16 ? 0x1p-10f : 0.0f;
    const Array expected = matmul(x, weightsT);
    const Array magnitude = matmul(abs(x), abs(weightsT));
    ASSERT_EQ(got.shape(), expected.shape()) << what;
    const std::vector<float> g = astype(got, Dtype::float32).toVector<float>();
    const std::vector<float> e = expected.toVector<float>();
    const std::vector<float> m = magnitude.toVector<float>();
    for (std::size_t i = 0; i < g.size(); ++i) {
        ASSERT_NEAR(g[i], e[i], 1e-4f * m[i] + resultRounding * std::fabs(e[i]) + 1e-6f) << what << " at " << i;
    }
}

struct ProductCase {
    QuantizationMode mode;
    int groupSize;
    int bits;
    std::int64_t k;
};

// K values leave partial SIMD chunks at every width (160 = 5 groups of 32, 384 = 3 of 128).
std::vector<ProductCase> productCases() {
    std::vector<ProductCase> cases;
    for (int bits : {2, 3, 4, 5, 6, 8}) {
        cases.push_back({QuantizationMode::affine, 32, bits, 160});
        cases.push_back({QuantizationMode::affine, 64, bits, 448});
        cases.push_back({QuantizationMode::affine, 128, bits, 384});
    }
    cases.push_back({QuantizationMode::mxfp4, 32, 4, 160});
    cases.push_back({QuantizationMode::mxfp8, 32, 8, 224});
    cases.push_back({QuantizationMode::nvfp4, 16, 4, 208});
    return cases;
}

TEST(QuantizedMatmulTests, ProductsMatchDequantizeThenMatmulOnEveryTarget) {
    constexpr std::int64_t n = 37; // not a whole number of row blocks
    // The float form of the decode path; Int8DecodeTests bound the int8 form against it.
    const kerneltest::ScopedDecodeActivations floats(DecodeActivations::float32);
    forEachSimdTarget([&] {
        for (const ProductCase& c : productCases()) {
            const std::string name = std::string(quantizationModeName(c.mode)) + " g" + std::to_string(c.groupSize) +
                                     " b" + std::to_string(c.bits) + " k" + std::to_string(c.k);
            const QuantizedArrays q = quantize(randomNormal({n, c.k}, 11, 0.1), c.groupSize, c.bits, c.mode);
            const Array weightsT = transpose(
                dequantize(q.weight, q.scales, q.biases, c.groupSize, c.bits, c.mode, Dtype::float32));
            // Row counts giving every decode pass width (6 = 4 + 2) and both sides of the decode/prefill split;
            // bfloat16 and float16 rows may be multiplied in bfloat16 pairs.
            for (const Dtype xType : {Dtype::float32, Dtype::bfloat16, Dtype::float16}) {
                for (std::int64_t rows : {1, 2, 3, 6, 8, 9, 40}) {
                    const Array x = astype(randomNormal({rows, c.k}, 100 + rows), xType);
                    const Array got =
                        quantizedMatmul(x, q.weight, q.scales, q.biases, true, c.groupSize, c.bits, c.mode);
                    expectProductsClose(got, astype(x, Dtype::float32), weightsT,
                                        (name + " " + std::string(dtypeName(xType)) + " rows " + std::to_string(rows))
                                            .c_str());
                }
            }
        }
    });
}

TEST(QuantizedMatmulTests, LeadingAxesTypesAndBatchedWeights) {
    // Float products, so that the tolerance is the bfloat16 rounding alone.
    const kerneltest::ScopedDecodeActivations floats(DecodeActivations::float32);
    const QuantizedArrays q = quantize(astype(randomNormal({24, 128}, 5, 0.1), Dtype::bfloat16));
    const Array weightsT = transpose(dequantize(q.weight, q.scales, q.biases, 64, 4, QuantizationMode::affine,
                                                Dtype::float32));
    // Leading axes of x are rows of one product; bfloat16 in, bfloat16 out.
    const Array x = astype(randomNormal({2, 3, 128}, 6), Dtype::bfloat16);
    const Array got = quantizedMatmul(x, q.weight, q.scales, q.biases);
    EXPECT_EQ(got.shape(), (Shape{2, 3, 24}));
    EXPECT_EQ(got.dtype(), Dtype::bfloat16);
    const std::vector<float> g = astype(got, Dtype::float32).toVector<float>();
    const std::vector<float> e = matmul(astype(x, Dtype::float32), weightsT).toVector<float>();
    for (std::size_t i = 0; i < g.size(); ++i) {
        EXPECT_NEAR(g[i], e[i], 1e-2f * std::max(1.0f, std::fabs(e[i]))) << i;
    }
    // float32 input with bfloat16 scales computes and returns float32.
    EXPECT_EQ(quantizedMatmul(astype(x, Dtype::float32), q.weight, q.scales, q.biases).dtype(), Dtype::float32);
    // A vector gives a vector.
    EXPECT_EQ(quantizedMatmul(randomNormal({128}, 7), q.weight, q.scales, q.biases).shape(), (Shape{24}));

    // Batch axes of x and w broadcast: x [3, 1, 2, K] with w [2, N, K] gives [3, 2, 2, N].
    const QuantizedArrays batch = quantize(randomNormal({2, 24, 128}, 8, 0.1));
    const Array xb = randomNormal({3, 1, 2, 128}, 9);
    const Array out = quantizedMatmul(xb, batch.weight, batch.scales, batch.biases);
    ASSERT_EQ(out.shape(), (Shape{3, 2, 2, 24}));
    for (std::int64_t i = 0; i < 3; ++i) {
        for (std::int64_t e2 = 0; e2 < 2; ++e2) {
            const Array index(static_cast<int>(e2));
            const Array expert = quantizedMatmul(reshape(take(xb, Array(static_cast<int>(i)), 0), {2, 128}),
                                                 reshape(take(batch.weight, index, 0), {24, 16}),
                                                 reshape(take(batch.scales, index, 0), {24, 2}),
                                                 reshape(take(*batch.biases, index, 0), {24, 2}));
            const Array slice = reshape(take(take(out, Array(static_cast<int>(i)), 0), Array(static_cast<int>(e2)), 0),
                                        {2, 24});
            EXPECT_EQ(slice.toVector<float>(), expert.toVector<float>()) << i << " " << e2;
        }
    }
}

TEST(QuantizedMatmulTests, UntransposedWeightsMultiplyFromTheRight) {
    // w [K, N] quantised along N: x @ dequantize(w).
    const QuantizedArrays q = quantize(randomNormal({96, 64}, 12, 0.1), 32, 8);
    const Array x = randomNormal({5, 96}, 13);
    const Array got = quantizedMatmul(x, q.weight, q.scales, q.biases, false, 32, 8);
    expectProductsClose(got, x, dequantize(q.weight, q.scales, q.biases, 32, 8, QuantizationMode::affine, Dtype::float32),
                        "untransposed");
    EXPECT_THROW(quantizedMatmul(randomNormal({5, 64}, 13), q.weight, q.scales, q.biases, false, 32, 8),
                 InvalidArgument);
}

// Experts [E, N, K]; each (token, slot) product must equal the product with that expert alone.
TEST(QuantizedMatmulTests, GatheredProductsSelectExpertsPerToken) {
    constexpr std::int64_t experts = 3, n = 20, k = 128, tokens = 24, slots = 2;
    const QuantizedArrays q = quantize(randomNormal({experts, n, k}, 21, 0.1), 64, 4);
    const Array x = randomNormal({tokens, 1, 1, k}, 22);
    std::vector<std::int32_t> ids;
    for (std::int64_t t = 0; t < tokens; ++t) {
        ids.push_back(static_cast<std::int32_t>(t % experts));
        ids.push_back(static_cast<std::int32_t>((t * 7 + 1) % experts));
    }
    const Array rhs(ids, {tokens, slots});
    std::vector<Array> expertT;
    for (std::int64_t e = 0; e < experts; ++e) {
        const Array index(static_cast<int>(e));
        expertT.push_back(transpose(reshape(
            dequantize(take(q.weight, index, 0), take(q.scales, index, 0), take(*q.biases, index, 0), 64, 4,
                       QuantizationMode::affine, Dtype::float32),
            {n, k})));
    }
    // Product p is token p / slots with expert ids[p]: the row alone through that expert's own matrix.
    const auto rowOf = [&](std::int64_t p) {
        return reshape(take(reshape(x, {tokens, k}), Array(static_cast<int>(p / slots)), 0), {1, k});
    };
    const auto ownProduct = [&](std::int64_t p) {
        const Array index(ids[static_cast<std::size_t>(p)]);
        return quantizedMatmul(rowOf(p), reshape(take(q.weight, index, 0), {n, -1}),
                               reshape(take(q.scales, index, 0), {n, -1}), reshape(take(*q.biases, index, 0), {n, -1}),
                               true, 64, 4)
            .toVector<float>();
    };
    // The row alone rounds its activations as the many-row path does, so the two differ only in float32
    // summation order.
    const auto check = [&](const Array& got, const char* what, std::int64_t products) {
        const std::vector<float> g = got.toVector<float>();
        for (std::int64_t p = 0; p < products; ++p) {
            const Array row = rowOf(p);
            const std::vector<float> e = ownProduct(p);
            const std::vector<float> m = matmul(abs(row), abs(expertT[ids[p]])).toVector<float>();
            for (std::int64_t j = 0; j < n; ++j) {
                ASSERT_NEAR(g[p * n + j], e[j], 1e-5f * m[j] + 1e-6f) << what << " product " << p << " column " << j;
            }
        }
    };
    forEachSimdTarget([&] {
        // Unsorted: x's batch [T, 1] broadcasts against the ids [T, 2]; each expert gets some 16 rows, which
        // takes the prefill path.
        const Array got = gatherQmm(x, q.weight, q.scales, q.biases, std::nullopt, rhs, true, 64, 4);
        ASSERT_EQ(got.shape(), (Shape{tokens, slots, 1, n}));
        check(got, "unsorted", tokens * slots);

        // One token, and then three: every expert gets few rows (the decode path, with its own rounding of the
        // activations). Each product equals that expert's own product.
        for (const std::int64_t few : {1, 3}) {
            const Array gotFew = gatherQmm(sliceAxis(x, 0, 0, few), q.weight, q.scales, q.biases, std::nullopt,
                                           sliceAxis(rhs, 0, 0, few), true, 64, 4);
            ASSERT_EQ(gotFew.shape(), (Shape{few, slots, 1, n}));
            const std::vector<float> g = gotFew.toVector<float>();
            for (std::int64_t p = 0; p < few * slots; ++p) {
                const std::vector<float> e = ownProduct(p);
                for (std::int64_t j = 0; j < n; ++j) {
                    ASSERT_NEAR(g[static_cast<std::size_t>(p * n + j)], e[static_cast<std::size_t>(j)], 1e-6f)
                        << few << " tokens, product " << p << " column " << j;
                }
            }
        }

        // Three tokens, one expert each, go through the pool together, each row rounded on its own: the one whose
        // row holds an infinity takes the float form for its product, and the others keep theirs.
        {
            const Array one(std::vector<std::int32_t>{0, 1, 2}, {3, 1});
            std::vector<float> rows = reshape(sliceAxis(x, 0, 0, 3), {3 * k}).toVector<float>();
            const std::vector<float> clean =
                gatherQmm(Array(rows, {3, 1, 1, k}), q.weight, q.scales, q.biases, std::nullopt, one, true, 64, 4)
                    .toVector<float>();
            rows[static_cast<std::size_t>(k + 5)] = std::numeric_limits<float>::infinity();
            const std::vector<float> g =
                gatherQmm(Array(rows, {3, 1, 1, k}), q.weight, q.scales, q.biases, std::nullopt, one, true, 64, 4)
                    .toVector<float>();
            for (std::int64_t p = 0; p < 3; ++p) {
                for (std::int64_t j = 0; j < n; ++j) {
                    const auto at = static_cast<std::size_t>(p * n + j);
                    if (p == 1) {
                        EXPECT_FALSE(std::isfinite(g[at])) << "column " << j;
                    } else {
                        ASSERT_EQ(g[at], clean[at]) << "product " << p << " column " << j;
                    }
                }
            }
        }

        // Sorted: rows ordered by expert, one row per product, as mixtures of experts hand them over.
        std::vector<std::int64_t> order(ids.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return ids[a] < ids[b]; });
        std::vector<std::int32_t> sortedIds, sortedTokens;
        for (const std::int64_t p : order) {
            sortedIds.push_back(ids[p]);
            sortedTokens.push_back(static_cast<std::int32_t>(p / slots));
        }
        const Array xs = take(reshape(x, {tokens, 1, k}), Array(sortedTokens, {tokens * slots}), 0);
        const Array gotSorted = gatherQmm(xs, q.weight, q.scales, q.biases, std::nullopt,
                                          Array(sortedIds, {tokens * slots}), true, 64, 4, QuantizationMode::affine, true);
        ASSERT_EQ(gotSorted.shape(), (Shape{tokens * slots, 1, n}));
        const std::vector<float> g = gotSorted.toVector<float>();
        std::vector<float> unsorted(g.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::copy(g.begin() + static_cast<std::ptrdiff_t>(i * n), g.begin() + static_cast<std::ptrdiff_t>((i + 1) * n),
                      unsorted.begin() + static_cast<std::ptrdiff_t>(order[i] * n));
        }
        check(Array(unsorted, {tokens * slots, n}), "sorted", tokens * slots);
    });
}

TEST(QuantizedMatmulTests, GatheredFloatProductsSelectBothSides) {
    const Array a = randomNormal({4, 3, 8}, 31);
    const Array b = randomNormal({2, 8, 5}, 32);
    const Array lhs(std::vector<std::int32_t>{3, 0, 0, 2}, {2, 2});
    const Array rhs(std::vector<std::int32_t>{1, 0}, {1, 2});
    const Array got = gatherMm(a, b, lhs, rhs);
    ASSERT_EQ(got.shape(), (Shape{2, 2, 3, 5}));
    const std::vector<int> left = {3, 0, 0, 2}, right = {1, 0, 1, 0};
    for (int p = 0; p < 4; ++p) {
        const Array expected = matmul(reshape(take(a, Array(left[p]), 0), {3, 8}), reshape(take(b, Array(right[p]), 0), {8, 5}));
        const Array slice = reshape(take(reshape(got, {4, 3, 5}), Array(p), 0), {3, 5});
        const std::vector<float> g = slice.toVector<float>(), e = expected.toVector<float>();
        for (std::size_t i = 0; i < g.size(); ++i) {
            EXPECT_NEAR(g[i], e[i], 1e-5f * std::max(1.0f, std::fabs(e[i]))) << p << " " << i;
        }
    }
    // float64 stays float64; without indices the batch axes pair up in order.
    const Array a64 = astype(a, Dtype::float64);
    const Array out64 = gatherMm(a64, astype(randomNormal({4, 8, 5}, 33), Dtype::float64));
    EXPECT_EQ(out64.dtype(), Dtype::float64);
    EXPECT_EQ(out64.shape(), (Shape{4, 3, 5}));
}

TEST(QuantizedMatmulTests, InvalidArgumentsAreRejected) {
    const QuantizedArrays q = quantize(randomNormal({2, 16, 64}, 41));
    const Array x = randomNormal({4, 1, 64}, 42);
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"integer input", [&] { quantizedMatmul(ones({4, 64}, Dtype::int32), q.weight, q.scales, q.biases); }},
        {"inner size", [&] { quantizedMatmul(ones({4, 32}), q.weight, q.scales, q.biases); }},
        {"float indices", [&] { gatherQmm(x, q.weight, q.scales, q.biases, std::nullopt, Array({0.0f, 1.0f})); }},
        {"index past the experts", [&] { gatherQmm(x, q.weight, q.scales, q.biases, std::nullopt, Array({0, 2})); }},
        {"negative index", [&] { gatherQmm(x, q.weight, q.scales, q.biases, Array({-1}), Array({0})); }},
        {"indices that do not broadcast",
         [&] { gatherQmm(x, q.weight, q.scales, q.biases, Array({0, 1, 2}), Array({0, 1})); }},
        {"float product index past the batch", [&] { gatherMm(ones({2, 3, 4}), ones({2, 4, 5}), Array({2}), std::nullopt); }},
        {"float product shapes", [&] { gatherMm(ones({2, 3, 4}), ones({2, 3, 5})); }},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(c.call(), InvalidArgument) << c.name;
    }
}

} // namespace
} // namespace tensor
