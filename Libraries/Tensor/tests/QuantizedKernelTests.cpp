/*
 * Checks dotRows, which takes float activations, and dotRowsBfloat16, which takes them as one or
 * two bfloat16 terms, against a reference summed in double. A case draws random packed weights,
 * scales, biases and activations, permutes the activations once for each form, and multiplies them
 * in batches of growing row count. The reference unpacks the weights itself and reads the
 * activations in their original order, so a mistake in either the permutation or the kernel shows
 * up as a mismatch.
 */
#include "Libraries/Tensor/ops/quantized/QuantizedKernels.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tensor::quantized {
namespace {

// Adds nothing to its base; it names the suite that TEST_P and the instantiation at the end must
// agree on.
class QuantizedKernelTargetTests : public kerneltest::SimdTargetTest {};

// An activation with a sign, an exponent from 2^-6 to 2^5 and the top `mantissaBits` mantissa bits random:
// exactly bfloat16 with 7 bits, exactly float16 with 10.
float randomActivation(std::uint32_t r, int mantissaBits) {
    const std::uint32_t mantissa = (r >> 8) & ((1u << mantissaBits) - 1u);
    // The biased exponent runs from 121 to 132, which less 127 is -6 to 5, so the result is never
    // zero, subnormal, infinite or NaN. With 7 mantissa bits the shift is 16, leaving the low 16
    // bits of the float clear.
    return std::bit_cast<float>(((r >> 31) << 31) | ((121 + r % 12) << 23) | (mantissa << (23 - mantissaBits)));
}

// Both decode forms over the same rows, against sums in double of x times s q + b; activations whose magnitudes
// span several binades as one bfloat16 term and as float16 values in two terms, and a k that leaves a partial
// chunk on every target.
TEST_P(QuantizedKernelTargetTests, Bfloat16PairsAndFloatFormAgreeWithTheStoredValues) {
    constexpr std::int64_t n = 5;
    constexpr std::int64_t k = 448;
    // The fixed seed repeats the same data on every run, while the state carries on from case to
    // case so that they differ.
    std::uint64_t state = 0x243f6a8885a308d3u;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The high half is returned because the low bits of a power-of-two congruential generator
        // have short periods.
        return static_cast<std::uint32_t>(state >> 32);
    };
    for (const auto& [terms, mantissaBits] : {std::pair{1, 7}, std::pair{2, 10}}) {
      for (const int bits : {2, 4}) {
        for (const int groupShift : {5, 6}) {
            const std::string what = "terms " + std::to_string(terms) + " bits " + std::to_string(bits) + " group " +
                                     std::to_string(1 << groupShift);
            const KernelFormat format{bits, ValueCodec::integer, groupShift};
            // Divides exactly (28 words at 2 bits, 56 at 4), so each row starts on a fresh word.
            const std::int64_t wordsPerRow = k * bits / 32;
            std::vector<std::uint32_t> words(static_cast<std::size_t>(n * wordsPerRow));
            for (std::uint32_t& word : words) {
                word = next();
            }
            const std::int64_t groups = k >> groupShift;
            const std::int64_t padded = permutedLength(bits, k);
            // Counted from the permuted length rather than k; entries the loop below does not fill
            // stay zero.
            const std::int64_t stride = (padded >> groupShift) + scalePadding;
            std::vector<float> scales(static_cast<std::size_t>(n * stride), 0.0f);
            std::vector<float> biases(scales.size(), 0.0f);
            for (std::int64_t r = 0; r < n; ++r) {
                for (std::int64_t g = 0; g < groups; ++g) {
                    scales[r * stride + g] = 0.01f * static_cast<float>(next() % 100 + 1);
                    // Biases lie between -0.98 and 0 and scales between 0.01 and 1, so weights of
                    // both signs occur.
                    biases[r * stride + g] = -0.02f * static_cast<float>(next() % 50);
                }
            }
            std::vector<float> x(static_cast<std::size_t>(maxDecodeRows * k));
            for (float& v : x) {
                v = randomActivation(next(), mantissaBits);
            }
            // Since x (s q + b) sums to s sum(x q) + b sum(x) within a group, the bias part needs
            // only these sums.
            std::vector<float> groupSums(static_cast<std::size_t>(maxDecodeRows * (groups + scalePadding)), 0.0f);
            for (std::int64_t r = 0; r < maxDecodeRows; ++r) {
                for (std::int64_t i = 0; i < k; ++i) {
                    groupSums[r * (groups + scalePadding) + (i >> groupShift)] += x[r * k + i];
                }
            }
            std::vector<float> permuted(static_cast<std::size_t>(maxDecodeRows * padded));
            std::vector<std::uint16_t> pairs(permuted.size() * terms);
            permuteRows(bits, x.data(), k, maxDecodeRows, k, permuted.data());
            permuteRowsBfloat16(bits, terms, x.data(), k, maxDecodeRows, k, pairs.data());
            const PackedRows rows{words.data(), wordsPerRow, n, k, scales.data(), biases.data(), stride};
            for (int xRows = 1; xRows <= maxDecodeRows; ++xRows) {
                std::vector<float> floatForm(static_cast<std::size_t>(xRows * n));
                std::vector<float> pairForm(floatForm.size());
                dotRows(format, rows, permuted.data(), padded, xRows, groupSums.data(), groups + scalePadding,
                        floatForm.data(), n);
                dotRowsBfloat16(format, rows, terms, pairs.data(), terms * padded, xRows, groupSums.data(),
                                groups + scalePadding, pairForm.data(), n);
                for (std::int64_t r = 0; r < xRows; ++r) {
                    for (std::int64_t row = 0; row < n; ++row) {
                        double expected = 0;
                        double magnitude = 0;
                        for (std::int64_t i = 0; i < k; ++i) {
                            const std::int64_t bit = i * bits;
                            // Widths 2 and 4 divide 32, so no value straddles two words: at 4
                            // bits, i = 9 starts at bit 36, which is word 1, shift 4.
                            const std::uint32_t q = (words[row * wordsPerRow + bit / 32] >> (bit % 32)) & ((1u << bits) - 1);
                            const std::int64_t at = row * stride + (i >> groupShift);
                            const double w = double(scales[at]) * q + biases[at];
                            expected += x[r * k + i] * w;
                            // Terms of opposite sign can cancel to nearly zero, so the tolerance
                            // scales with the sum of absolute terms instead of the result.
                            magnitude += std::fabs(x[r * k + i] * w);
                        }
                        const std::string where = what + " rows " + std::to_string(xRows) + " at " +
                                                  std::to_string(r) + "," + std::to_string(row);
                        EXPECT_NEAR(floatForm[r * n + row], expected, 1e-5 * magnitude) << where;
                        EXPECT_NEAR(pairForm[r * n + row], expected, 1e-5 * magnitude) << where;
                    }
                }
            }
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, QuantizedKernelTargetTests, ::testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         kerneltest::simdTargetName);

} // namespace
} // namespace tensor::quantized
