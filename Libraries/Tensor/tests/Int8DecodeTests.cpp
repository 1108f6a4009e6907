// The int8 form of the quantised products, a few activation rows (decode) and many (prefill): on every SIMD
// target, products equal the product with the activations rounded to int8 per block of 32, stay within that
// rounding's bound of the float form, do not depend on the thread count, and fall back to the float form where
// a value is not finite.

#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"
#include "Libraries/Tensor/ops/quantized/PackedProduct.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedRowProduct.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tensor {
namespace int8_decode_tests {
namespace {

class Int8DecodeTests : public kerneltest::SimdTargetTest {};

struct Int8Case {
    int bits;
    int groupSize;
    std::int64_t k;
};

// Every group size at both widths; k values that leave a partial chunk at every vector width, and rows longer than
// the prefill tiles' slices of 2048 codes whose last slice ends inside a span.
const Int8Case int8Cases[] = {
    {4, 32, 160}, {4, 64, 448}, {4, 128, 384}, {8, 32, 224}, {8, 64, 320}, {8, 128, 640}, {4, 128, 2432}, {8, 64, 2368},
};

// x rounded as the int8 form rounds it: per block of 32 the largest magnitude maps to 127, ties to even.
std::vector<double> roundedActivations(const std::vector<float>& x) {
    std::vector<double> rounded(x.size());
    for (std::size_t start = 0; start < x.size(); start += 32) {
        float magnitude = 0;
        for (std::size_t i = start; i < start + 32; ++i) {
            magnitude = std::max(magnitude, std::fabs(x[i]));
        }
        const float scale = magnitude / 127.0f;
        for (std::size_t i = start; i < start + 32; ++i) {
            if (magnitude == 0) {
                rounded[i] = 0;
                continue;
            }
            rounded[i] = double(std::nearbyint(x[i] / scale)) * scale;
        }
    }
    return rounded;
}

struct ReferenceProduct {
    double value = 0;
    double magnitude = 0; // the sum of the terms' magnitudes
};

// Row j of the dequantised weights (k a row) times row r of the rounded activations.
ReferenceProduct roundedProduct(const std::vector<double>& weights, const std::vector<double>& rounded,
                                std::int64_t k, std::int64_t r, std::int64_t j) {
    ReferenceProduct product;
    for (std::int64_t i = 0; i < k; ++i) {
        const double term = weights[j * k + i] * rounded[r * k + i];
        product.value += term;
        product.magnitude += std::fabs(term);
    }
    return product;
}

// Both ways of summing byte products: the machine's dot-product instruction where it has one, and 16-bit pair
// sums (what machines without it run).
TEST_P(Int8DecodeTests, ProductsAreThoseOfTheRoundedActivationsWithinTheRoundingBound) {
    // Not a whole number of row blocks, and in the prefill path two whole tiles of weight rows and a partial one.
    constexpr std::int64_t n = 150;
    for (const bool native : {true, false})
    for (const Int8Case& c : int8Cases) {
        quantized::allowNativeInt8Dot(native);
        const Array w = kerneltest::randomArray({n, c.k}, Dtype::float32, 1, 0.1);
        const QuantizedArrays q = quantize(w, c.groupSize, c.bits);
        const std::vector<double> weights =
            dequantize(q.weight, q.scales, q.biases, c.groupSize, c.bits, QuantizationMode::affine, Dtype::float32)
                .toVector<double>();
        // Past 8 rows the prefill path, whose tiles take up to 64 activation rows in passes of up to four.
        for (const std::int64_t rows : {1, 3, 6, 9, 11, 70}) {
            const std::string what = std::string(native ? "native " : "pairs ") + "bits " + std::to_string(c.bits) + " group " + std::to_string(c.groupSize) +
                                     " k " + std::to_string(c.k) + " rows " + std::to_string(rows);
            // Magnitudes spread over several binades, so each block's scale matters.
            const Array x = multiply(kerneltest::randomArray({rows, c.k}, Dtype::float32, 2 + rows),
                                     exp(kerneltest::randomArray({rows, c.k}, Dtype::float32, 3, 2.0)));
            const std::vector<float> xs = x.toVector<float>();
            const std::vector<double> rounded = roundedActivations(xs);
            const std::vector<float> int8 = quantizedMatmul(x, q.weight, q.scales, q.biases, true, c.groupSize, c.bits)
                                                .toVector<float>();
            std::vector<float> reference;
            {
                const kerneltest::ScopedDecodeActivations floats(DecodeActivations::float32);
                reference = quantizedMatmul(x, q.weight, q.scales, q.biases, true, c.groupSize, c.bits).toVector<float>();
            }
            // Targets without byte lanes (the scalar one) multiply in float32 either way.
            if (!quantized::dotsInt8({c.bits, quantized::ValueCodec::integer,
                                      std::countr_zero(static_cast<unsigned>(c.groupSize))})) {
                EXPECT_EQ(int8, reference) << what;
                continue;
            }
            for (std::int64_t r = 0; r < rows; ++r) {
                for (std::int64_t j = 0; j < n; ++j) {
                    const auto [expected, magnitude] = roundedProduct(weights, rounded, c.k, r, j);
                    double roundingBound = 0;
                    for (std::int64_t i = 0; i < c.k; ++i) {
                        roundingBound += std::fabs(weights[j * c.k + i] * (rounded[r * c.k + i] - xs[r * c.k + i]));
                    }
                    const std::size_t at = static_cast<std::size_t>(r * n + j);
                    ASSERT_NEAR(int8[at], expected, 1e-5 * magnitude + 1e-6) << what << " at " << r << "," << j;
                    // Each activation moves by at most half its block's step (1/254 of the largest magnitude).
                    ASSERT_NEAR(int8[at], reference[at], roundingBound + 1e-5 * magnitude + 1e-6) << what;
                }
            }
        }
    }
    quantized::allowNativeInt8Dot(true);
}

// The int8 form reads float32, bfloat16 and float16 tables where they are stored (other types, and biases of
// another type than the scales, through a float copy): every way gives the product of the tables' values. The
// weights are a batch of two matrices of 37 rows, so the second matrix's tables start mid-buffer and the last
// rows do not fill a pass of four.
TEST_P(Int8DecodeTests, StoredTablesOfEveryTypeGiveTheProductOfTheirValues) {
    struct Tables {
        Dtype scales;
        Dtype biases;
    };
    const Tables tableCases[] = {{Dtype::float32, Dtype::float32},
                                 {Dtype::bfloat16, Dtype::bfloat16},
                                 {Dtype::float16, Dtype::float16},
                                 {Dtype::bfloat16, Dtype::float32}};
    constexpr std::int64_t n = 37;
    for (const Int8Case& c : int8Cases) {
        const QuantizedArrays q = quantize(kerneltest::randomArray({2, n, c.k}, Dtype::float32, 7, 0.1), c.groupSize,
                                           c.bits);
        const Array x = kerneltest::randomArray({2, 1, c.k}, Dtype::float32, 8);
        const std::vector<double> rounded = roundedActivations(x.toVector<float>());
        for (const Tables& t : tableCases) {
            const std::string what = std::string(dtypeName(t.scales)) + "/" + std::string(dtypeName(t.biases)) +
                                     " bits " + std::to_string(c.bits) + " group " + std::to_string(c.groupSize);
            const Array scales = astype(q.scales, t.scales);
            const Array biases = astype(*q.biases, t.biases);
            const std::vector<float> got =
                quantizedMatmul(x, q.weight, scales, biases, true, c.groupSize, c.bits).toVector<float>();
            if (!quantized::dotsInt8({c.bits, quantized::ValueCodec::integer,
                                      std::countr_zero(static_cast<unsigned>(c.groupSize))})) {
                continue; // the float form, tested elsewhere
            }
            const std::vector<double> weights =
                dequantize(q.weight, scales, biases, c.groupSize, c.bits, QuantizationMode::affine, Dtype::float32)
                    .toVector<double>();
            for (std::int64_t matrix = 0; matrix < 2; ++matrix) {
                for (std::int64_t j = 0; j < n; ++j) {
                    const auto [expected, magnitude] = roundedProduct(weights, rounded, c.k, matrix, matrix * n + j);
                    ASSERT_NEAR(got[static_cast<std::size_t>(matrix * n + j)], expected, 1e-5 * magnitude + 1e-6)
                        << what << " matrix " << matrix << " row " << j;
                }
            }
        }
    }
}

// Tiles of weight rows and of activation rows go to whichever thread comes first, but each output is one tile's.
TEST_P(Int8DecodeTests, PrefillProductsDoNotDependOnTheThreadCount) {
    const QuantizedArrays q = quantize(kerneltest::randomArray({300, 2048}, Dtype::float32, 9, 0.1), 64, 4);
    const Array x = kerneltest::randomArray({133, 2048}, Dtype::float32, 10);
    std::vector<float> first;
    for (const std::size_t threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        Stream stream(900 + static_cast<int>(threads), Device::cpu(), pool);
        const std::vector<float> got =
            quantizedMatmul(x, q.weight, q.scales, q.biases, true, 64, 4, QuantizationMode::affine, stream)
                .toVector<float>();
        if (first.empty()) {
            first = got;
        } else {
            ASSERT_EQ(got, first) << threads << " threads";
        }
    }
}

// Products of one input with several matrices are those of their own calls, bit for bit, as their types come:
// rows quantised once and the matrices' tiles in one pass (here of three threads taking each other's tiles),
// rows of a decoding step, and matrices whose products differ in type, which take their own calls.
TEST_P(Int8DecodeTests, ProductsOfOneInputAreThoseOfTheirOwnCalls) {
    std::vector<QuantizedArrays> weights;
    for (const auto& [n, seed] : {std::pair{150, 21}, {37, 22}, {64, 23}}) {
        QuantizedArrays w = quantize(kerneltest::randomArray({n, 320}, Dtype::float32, seed, 0.1), 64, 4);
        w.scales = astype(w.scales, Dtype::bfloat16);
        w.biases = astype(*w.biases, Dtype::bfloat16);
        weights.push_back(w);
    }
    ThreadPool pool(3);
    Stream stream(930, Device::cpu(), pool);
    for (const bool mixedTypes : {false, true})
    for (const std::int64_t rows : {3, 70, 133}) {
        std::vector<QuantizedArrays> used = weights;
        if (mixedTypes) {
            used[1].scales = astype(used[1].scales, Dtype::float32);
            used[1].biases = astype(*used[1].biases, Dtype::float32);
        }
        const Array x = astype(kerneltest::randomArray({1, rows, 320}, Dtype::float32, 24), Dtype::bfloat16);
        const std::vector<Array> got = quantizedMatmuls(x, used, 64, 4, QuantizationMode::affine, stream);
        ASSERT_EQ(got.size(), used.size());
        for (std::size_t i = 0; i < used.size(); ++i) {
            const Array alone = quantizedMatmul(x, used[i].weight, used[i].scales, used[i].biases, true, 64, 4,
                                                QuantizationMode::affine, stream);
            ASSERT_EQ(got[i].shape(), alone.shape());
            ASSERT_EQ(got[i].dtype(), alone.dtype());
            EXPECT_EQ(got[i].toVector<float>(), alone.toVector<float>())
                << "matrix " << i << ", rows " << rows << (mixedTypes ? ", mixed types" : "");
        }
    }
    // A matrix of another width is refused as its own call refuses it.
    std::vector<QuantizedArrays> wider = weights;
    wider.push_back(quantize(kerneltest::randomArray({8, 384}, Dtype::float32, 25, 0.1), 64, 4));
    const Array x = astype(kerneltest::randomArray({70, 320}, Dtype::float32, 26), Dtype::bfloat16);
    EXPECT_THROW(quantizedMatmuls(x, wider, 64, 4), InvalidArgument);
}

// The largest codes on both sides, so that the byte pairs summed in 16 bits reach their bound: whole blocks of
// the largest weight code (15 or 255; a group's first weight is its only zero) times activations of code 127 and
// -127, one row (decode) and nine (the prefill tiles), both ways of summing, at both widths.
TEST_P(Int8DecodeTests, TheLargestCodesDoNotOverflowThePairSums) {
    constexpr std::int64_t n = 5, k = 256;
    std::vector<float> weights(static_cast<std::size_t>(n * k), 1.0f);
    for (std::size_t i = 0; i < weights.size(); i += 64) {
        weights[i] = 0.0f;
    }
    constexpr double expected = k - k / 64; // every weight but the zeros, once
    for (const int bits : {4, 8}) {
        const QuantizedArrays q = quantize(Array(weights, {n, k}), 64, bits);
        for (const bool native : {true, false})
        for (const std::int64_t rows : {1, 9})
        for (const float sign : {1.0f, -1.0f}) {
            quantized::allowNativeInt8Dot(native);
            const Array x = full({rows, k}, Array(sign));
            const std::vector<float> got =
                quantizedMatmul(x, q.weight, q.scales, q.biases, true, 64, bits).toVector<float>();
            for (const float value : got) {
                ASSERT_NEAR(value, sign * expected, 1e-3 * expected)
                    << bits << " bits, " << (native ? "native" : "pairs") << ", rows " << rows;
            }
        }
    }
    quantized::allowNativeInt8Dot(true);
}

// The prefill tiles' products are those of the rounded activations, and the same bit for bit whichever way byte
// pairs are summed (here both run where the machine has the dot instruction), for weights of given codes: every
// code in turn, so that the midpoint (a signed product's zero) and both ends come up, and runs of the lowest code
// (the largest signed magnitude) with the highest once a group; with a bias of their own (w = 0.5 q - 3), times
// rows of random activations and rows whose codes are all 127 or -127. 150 weight rows leave a partial tile, 9
// and 70 activation rows a partial pass, and 4416 codes a row a last slice that ends inside a span.
TEST_P(Int8DecodeTests, PrefillProductsOfEveryCodeAreThoseOfTheCodesEitherWayOfSumming) {
    struct CodeCase {
        int bits;
        bool runsOfLowest;
        std::int64_t k;
        std::int64_t rows;
    };
    const CodeCase codeCases[] = {{4, false, 320, 9},   {4, true, 4416, 70}, {8, false, 320, 9},
                                  {8, false, 4416, 70}, {8, true, 320, 70},  {8, true, 4416, 9}};
    constexpr std::int64_t n = 150, groupSize = 64;
    for (const auto& [bits, runsOfLowest, k, rows] : codeCases) {
        const int highest = (1 << bits) - 1;
        std::vector<float> weights(static_cast<std::size_t>(n * k));
        for (std::int64_t j = 0; j < n; ++j) {
            for (std::int64_t i = 0; i < k; ++i) {
                // Each group holds the lowest and highest codes, so that quantisation gives back these codes.
                const std::int64_t within = i % groupSize;
                const int code = within == 0               ? 0
                                 : within == groupSize - 1 ? highest
                                 : runsOfLowest            ? 0
                                                           : static_cast<int>((i * 37 + j * 11) % (highest + 1));
                weights[static_cast<std::size_t>(j * k + i)] = 0.5f * static_cast<float>(code) - 3.0f;
            }
        }
        const QuantizedArrays q = quantize(Array(weights, {n, k}), groupSize, bits);
        std::vector<float> xs = kerneltest::randomArray({rows, k}, Dtype::float32, 40 + rows).toVector<float>();
        for (std::int64_t r = 0; r < rows; r += 3) {
            for (std::int64_t i = 0; i < k; ++i) {
                xs[static_cast<std::size_t>(r * k + i)] = (r + i / 32) % 2 == 0 ? 1.0f : -1.0f;
            }
        }
        const Array x(xs, {rows, k});
        const std::string what = std::to_string(bits) + " bits" + (runsOfLowest ? ", runs of the lowest code" : "") +
                                 ", k " + std::to_string(k) + ", rows " + std::to_string(rows);
        std::vector<float> got[2];
        for (const bool native : {true, false}) {
            quantized::allowNativeInt8Dot(native);
            got[native] = quantizedMatmul(x, q.weight, q.scales, q.biases, true, groupSize, bits).toVector<float>();
        }
        quantized::allowNativeInt8Dot(true);
        if (!quantized::dotsInt8({bits, quantized::ValueCodec::integer, 6})) {
            continue;
        }
        ASSERT_EQ(got[false], got[true]) << what;
        const std::vector<double> exact(weights.begin(), weights.end());
        const std::vector<double> rounded = roundedActivations(xs);
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t j = 0; j < n; ++j) {
                const auto [expected, magnitude] = roundedProduct(exact, rounded, k, r, j);
                ASSERT_NEAR(got[true][static_cast<std::size_t>(r * n + j)], expected, 1e-5 * magnitude + 1e-6)
                    << what << " at " << r << "," << j;
            }
        }
    }
}

// bfloat16 activations go to the prefill path's quantisation without a float copy: their products are those of
// the same values in float32, with every table type the int8 form reads in place; one that is not finite still
// takes the float form. 150 weight rows are tiles of 64 and a partial one, each converted to the product's type
// as it is done.
TEST_P(Int8DecodeTests, BfloatActivationsGiveTheProductsOfTheirFloatValues) {
    const QuantizedArrays q = quantize(kerneltest::randomArray({37, 320}, Dtype::float32, 11, 0.1), 64, 4);
    for (const std::int64_t n : {37, 150})
    for (const Dtype tables : {Dtype::float32, Dtype::bfloat16, Dtype::float16})
    for (const std::int64_t rows : {9, 70}) {
        const QuantizedArrays w = n == 37 ? q : quantize(kerneltest::randomArray({n, 320}, Dtype::float32, 14, 0.1), 64, 4);
        const Array scales = astype(w.scales, tables), biases = astype(*w.biases, tables);
        const Array x = astype(kerneltest::randomArray({rows, 320}, Dtype::float32, 12), Dtype::bfloat16);
        const Array got = quantizedMatmul(x, w.weight, scales, biases);
        const Array expected = quantizedMatmul(astype(x, Dtype::float32), w.weight, scales, biases);
        // With bfloat16 tables the product is stored as bfloat16: the float32 input's product rounded to it.
        EXPECT_EQ(got.toVector<float>(), astype(expected, got.dtype()).toVector<float>())
            << dtypeName(tables) << ", n " << n << ", rows " << rows;
    }
    std::vector<float> values = kerneltest::randomArray({12, 320}, Dtype::float32, 13).toVector<float>();
    values[5 * 320 + 77] = std::numeric_limits<float>::infinity();
    const Array x = astype(Array(values, {12, 320}), Dtype::bfloat16);
    const std::vector<float> got = quantizedMatmul(x, q.weight, q.scales, q.biases).toVector<float>();
    const kerneltest::ScopedDecodeActivations floats(DecodeActivations::float32);
    const std::vector<float> expected = quantizedMatmul(x, q.weight, q.scales, q.biases).toVector<float>();
    // The float form's sgemm does not give the same last bit from call to call.
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!std::isfinite(expected[i])) {
            EXPECT_EQ(std::isnan(got[i]), std::isnan(expected[i])) << i;
            EXPECT_EQ(std::isinf(got[i]), std::isinf(expected[i])) << i;
        } else {
            EXPECT_NEAR(got[i], expected[i], 1e-5 * (std::fabs(expected[i]) + 1)) << i;
        }
    }
}

TEST_P(Int8DecodeTests, ValuesThatAreNotFiniteTakeTheFloatForm) {
    const QuantizedArrays q = quantize(kerneltest::randomArray({20, 128}, Dtype::float32, 4, 0.1), 64, 4);
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::int64_t rows : {2, 12})
    for (const float odd : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> values = kerneltest::randomArray({rows, 128}, Dtype::float32, 5).toVector<float>();
        values[static_cast<std::size_t>(128 * (rows - 1) + 77)] = odd;
        const Array x(values, {rows, 128});
        const std::vector<float> got = quantizedMatmul(x, q.weight, q.scales, q.biases).toVector<float>();
        const kerneltest::ScopedDecodeActivations floats(DecodeActivations::float32);
        const std::vector<float> expected = quantizedMatmul(x, q.weight, q.scales, q.biases).toVector<float>();
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(got[i])) << odd << " at " << i;
            } else {
                EXPECT_EQ(got[i], expected[i]) << odd << " at " << i;
            }
        }
    }
}

// A row's product reads none of the other rows' tables: rows whose scales and biases are not finite sit between
// rows of short tables (fewer groups than a vector has lanes, and more), whose products stay those of the rows
// alone, with float32 and bfloat16 tables.
TEST_P(Int8DecodeTests, ARowsProductReadsNoOtherRowsTables) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Dtype tableType : {Dtype::float32, Dtype::bfloat16}) {
    for (const std::int64_t k : {64, 448, 1216}) {
        constexpr std::int64_t n = 9;
        QuantizedArrays q = quantize(kerneltest::randomArray({n, k}, Dtype::float32, 9, 0.1), 64, 4);
        q.scales = astype(q.scales, tableType);
        q.biases = astype(*q.biases, tableType);
        const Array x = kerneltest::randomArray({1, k}, Dtype::float32, 10);
        Array scales = q.scales, biases = *q.biases;
        std::vector<Array> evenWords, evenScales, evenBiases;
        for (std::int64_t row = 0; row < n; ++row) {
            if (row % 2 == 1) {
                scales = sliceUpdate(scales, Array(nan), {row, 0}, {row + 1, scales.dim(1)});
                biases = sliceUpdate(biases, Array(nan), {row, 0}, {row + 1, biases.dim(1)});
            } else {
                evenWords.push_back(sliceAxis(q.weight, 0, row, row + 1));
                evenScales.push_back(sliceAxis(q.scales, 0, row, row + 1));
                evenBiases.push_back(sliceAxis(*q.biases, 0, row, row + 1));
            }
        }
        const std::vector<float> got = quantizedMatmul(x, q.weight, scales, biases).toVector<float>();
        const std::vector<float> alone = quantizedMatmul(x, concatenate(evenWords, 0), concatenate(evenScales, 0),
                                                         concatenate(evenBiases, 0))
                                             .toVector<float>();
        for (std::int64_t row = 0; row < n; row += 2) {
            EXPECT_EQ(got[static_cast<std::size_t>(row)], alone[static_cast<std::size_t>(row / 2)])
                << dtypeName(tableType) << " k " << k << ", row " << row;
        }
    }
    }
}

// Activation rows in the int8 form, as quantizeRowsInt8 lays them out.
struct QuantizedActivations {
    std::vector<std::int8_t> codes;
    std::vector<float> blockScales;
    std::vector<float> groupSums;
    std::int64_t codeStride, scaleStride, groupSumStride;

    QuantizedActivations(const quantized::KernelFormat& format, const std::vector<float>& x, std::int64_t rows,
                         std::int64_t k)
        : codeStride(quantized::int8RowLength(format.bits, k)), scaleStride((k >> 5) + quantized::scalePadding),
          groupSumStride((k >> format.groupShift) + quantized::scalePadding) {
        codes.resize(static_cast<std::size_t>(rows * codeStride));
        blockScales.resize(static_cast<std::size_t>(rows * scaleStride));
        groupSums.resize(static_cast<std::size_t>(rows * groupSumStride));
        EXPECT_TRUE(quantized::quantizeRowsInt8(format, x.data(), k, rows, k, codes.data(), codeStride,
                                                blockScales.data(), scaleStride, groupSums.data(), groupSumStride));
    }

    quantized::Int8Rows rows() const { return {codes.data(), codeStride, blockScales.data(), scaleStride}; }
};

// The decode kernels take weight rows a block at a time, sum their totals together and add the biases of rows of
// one group as a vector; rows of half a chunk go two to a vector on some targets. Every row's product is that of
// the rounded activations, with the same bits whichever rows, and how many activation rows, share its call: rows
// of one chunk, half a chunk (one group and two), a partial last chunk and several chunks, at both widths, 37 rows
// (blocks and passes with rows left over), every table type read in place, tables of rows further apart than
// their groups, and no biases.
TEST_P(Int8DecodeTests, ARowsProductDoesNotDependOnTheRowsSharingItsCall) {
    const Int8Case cases[] = {{4, 64, 64}, {4, 32, 64}, {4, 32, 32}, {8, 32, 32}, {8, 64, 64},
                              {4, 64, 128}, {4, 64, 512}, {4, 32, 448}, {8, 64, 320}};
    constexpr std::int64_t n = 37, xRows = quantized::maxDecodeRows;
    const std::pair<std::int64_t, std::int64_t> ranges[] = {{1, n}, {3, 20}, {17, 18}, {16, 37}, {5, 6}, {0, 31}};
    for (const bool native : {true, false})
    for (const Int8Case& c : cases) {
        quantized::allowNativeInt8Dot(native);
        const quantized::KernelFormat format{c.bits, quantized::ValueCodec::integer,
                                             std::countr_zero(static_cast<unsigned>(c.groupSize))};
        if (!quantized::dotsInt8(format)) {
            continue;
        }
        const std::int64_t groups = c.k / c.groupSize;
        const QuantizedArrays q = quantize(kerneltest::randomArray({n, c.k}, Dtype::float32, 31, 0.1), c.groupSize,
                                           c.bits);
        const std::vector<float> xs = kerneltest::randomArray({xRows, c.k}, Dtype::float32, 32).toVector<float>();
        const std::vector<double> rounded = roundedActivations(xs);
        const QuantizedActivations x(format, xs, xRows, c.k);
        const std::vector<std::uint32_t> words = q.weight.toVector<std::uint32_t>();
        for (const Dtype tables : {Dtype::bfloat16, Dtype::float16, Dtype::float32})
        for (const bool withBiases : {true, false})
        for (const std::int64_t tableStride : {groups, groups + 3}) {
            const Array scales = astype(q.scales, tables);
            const Array biases = withBiases ? astype(*q.biases, tables) : zerosLike(scales);
            const std::vector<double> weights =
                dequantize(q.weight, scales, biases, c.groupSize, c.bits, QuantizationMode::affine, Dtype::float32)
                    .toVector<double>();
            // The tables as stored, each row tableStride entries after the last.
            const auto item = static_cast<std::size_t>(scales.itemsize());
            const auto spread = [&](const Array& table) {
                std::vector<std::byte> bytes(static_cast<std::size_t>(n * tableStride) * item, std::byte{0x7f});
                const auto* from = static_cast<const std::byte*>(table.rawData());
                for (std::int64_t j = 0; j < n; ++j) {
                    std::copy_n(from + j * groups * item, groups * item, bytes.data() + j * tableStride * item);
                }
                return bytes;
            };
            const std::vector<std::byte> scaleBytes = spread(scales), biasBytes = spread(biases);
            const auto product = [&](std::int64_t first, std::int64_t end, int rows) {
                const quantized::StoredRows stored{words.data() + first * c.k * c.bits / 32,
                                                   c.k * c.bits / 32,
                                                   end - first,
                                                   c.k,
                                                   scaleBytes.data() + first * tableStride * item,
                                                   withBiases ? biasBytes.data() + first * tableStride * item : nullptr,
                                                   tables,
                                                   tableStride};
                std::vector<float> out(static_cast<std::size_t>(rows * (end - first)), -1.0f);
                quantized::dotRowsInt8(format, stored, x.rows(), rows, x.groupSums.data(), x.groupSumStride,
                                       out.data(), end - first);
                return out;
            };
            const std::string what = "bits " + std::to_string(c.bits) + " group " + std::to_string(c.groupSize) +
                                     " k " + std::to_string(c.k) + " " + std::string(dtypeName(tables)) +
                                     (withBiases ? "" : " no biases") + " table stride " + std::to_string(tableStride) +
                                     (native ? " native" : " pairs");
            const std::vector<float> all = product(0, n, xRows);
            for (std::int64_t r = 0; r < xRows; ++r) {
                for (std::int64_t j = 0; j < n; ++j) {
                    const auto [expected, magnitude] = roundedProduct(weights, rounded, c.k, r, j);
                    ASSERT_NEAR(all[static_cast<std::size_t>(r * n + j)], expected, 1e-5 * magnitude + 1e-6)
                        << what << " at " << r << "," << j;
                }
            }
            for (int rows = 1; rows <= xRows; ++rows)
            for (const auto& [first, end] : ranges) {
                const std::vector<float> part = product(first, end, rows);
                for (std::int64_t r = 0; r < rows; ++r) {
                    for (std::int64_t j = first; j < end; ++j) {
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(part[static_cast<std::size_t>(r * (end - first) + j - first)]),
                                  std::bit_cast<std::uint32_t>(all[static_cast<std::size_t>(r * n + j)]))
                            << what << ", rows " << first << ".." << end << " of " << rows << " at " << r << "," << j;
                    }
                }
            }
        }
        // A stored matrix's products, a range of its rows at a time, of one activation row and of several side by
        // side (more than a pass of the kernel takes, quantised in two parts each): every row's products are
        // those of its own call, bit for bit, and those of its rounded values.
        const std::optional<QuantizedRowProduct> matrix =
            QuantizedRowProduct::make(q.weight, astype(q.scales, Dtype::bfloat16), astype(*q.biases, Dtype::bfloat16),
                                      c.groupSize, c.bits, QuantizationMode::affine);
        ASSERT_TRUE(matrix) << c.k;
        const std::vector<double> weights =
            dequantize(q.weight, astype(q.scales, Dtype::bfloat16), astype(*q.biases, Dtype::bfloat16), c.groupSize,
                       c.bits, QuantizationMode::affine, Dtype::float32)
                .toVector<double>();
        constexpr std::int64_t manyRows = quantized::maxDecodeRows + 2;
        const std::vector<float> many = kerneltest::randomArray({manyRows, c.k}, Dtype::float32, 33).toVector<float>();
        const std::vector<double> manyRounded = roundedActivations(many);
        QuantizedRow rows(format, c.k, manyRows);
        std::vector<std::vector<float>> alone;
        for (std::int64_t r = 0; r < manyRows; ++r) {
            const float* values = many.data() + r * c.k;
            const std::int64_t half = c.k / 2 / rows.partUnit() * rows.partUnit();
            ASSERT_TRUE(rows.quantizePart(values, 0, half, r) && rows.quantizePart(values, half, c.k, r));
            QuantizedRow row(format, c.k);
            ASSERT_TRUE(row.quantizePart(values, 0, c.k));
            std::vector<float>& whole = alone.emplace_back(n);
            matrix->multiply(row, 0, n, whole.data());
            for (std::int64_t j = 0; j < n; ++j) {
                const auto [expected, magnitude] = roundedProduct(weights, manyRounded, c.k, r, j);
                ASSERT_NEAR(whole[static_cast<std::size_t>(j)], expected, 1e-5 * magnitude + 1e-6)
                    << "k " << c.k << " at " << r << "," << j;
            }
            for (const auto& [first, end] : ranges) {
                std::vector<float> part(static_cast<std::size_t>(end - first));
                matrix->multiply(row, first, end, part.data());
                EXPECT_EQ(part, std::vector<float>(whole.begin() + first, whole.begin() + end))
                    << "k " << c.k << ", rows " << first << ".." << end;
            }
        }
        for (const auto& [firstRow, count] :
             {std::pair<std::int64_t, std::int64_t>{0, manyRows}, {1, 3}, {4, 1}, {2, 4}})
            for (const auto& [first, end] : ranges) {
                const std::int64_t stride = end - first + 3;
                std::vector<float> together(static_cast<std::size_t>(count * stride), -1.0f);
                matrix->multiply(rows, firstRow, count, first, end, together.data(), stride);
                for (std::int64_t r = 0; r < count; ++r) {
                    for (std::int64_t j = first; j < end; ++j) {
                        ASSERT_EQ(
                            std::bit_cast<std::uint32_t>(together[static_cast<std::size_t>(r * stride + j - first)]),
                            std::bit_cast<std::uint32_t>(
                                alone[static_cast<std::size_t>(firstRow + r)][static_cast<std::size_t>(j)]))
                            << "k " << c.k << ", rows " << firstRow << " + " << count << " of " << first << ".." << end
                            << " at " << r << "," << j;
                    }
                }
            }
    }
    quantized::allowNativeInt8Dot(true);
}

INSTANTIATE_TEST_SUITE_P(Targets, Int8DecodeTests, ::testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         kerneltest::simdTargetName);

} // namespace
} // namespace int8_decode_tests
} // namespace tensor
