/*
 * Checks the quantise and dequantise pair in two ways. Packed words written out by hand pin the
 * bit layout and the decoding of each mode's codes, which a round trip alone would miss if both
 * directions shared the same mistake. Round trips over random, constant and bfloat16 input then
 * bound the error by the stored scales. The weight, scales and optional biases that quantize
 * returns go back into dequantize with the same group size, bits and mode, since the packed words
 * do not record them.
 */
#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tensor {
namespace {

// The values are packed words, not elements: the shape's last axis counts words, so {1, 3} at 3
// bits holds 32 codes.
Array words(std::vector<std::uint32_t> values, Shape shape) { return Array(values, std::move(shape)); }

TEST(QuantizedTests, ModeNamesRoundTrip) {
    for (QuantizationMode mode : {QuantizationMode::affine, QuantizationMode::mxfp4, QuantizationMode::mxfp8,
                                  QuantizationMode::nvfp4}) {
        EXPECT_EQ(quantizationModeFromName(quantizationModeName(mode)), mode);
    }
    EXPECT_EQ(quantizationModeName(QuantizationMode::nvfp4), "nvfp4");
    // An unknown name gives an empty optional, not an exception.
    EXPECT_FALSE(quantizationModeFromName("int4").has_value());
}

// A group spanning 0..15 at 4 bits: the larger endpoint (15) is the bias and the scale is negative, so code q
// stands for 15 - q; codes fill each word from its low nibble up.
TEST(QuantizedTests, AffineFourBitLayoutPinsSignConventionAndPacking) {
    std::vector<float> values;
    // Two groups of 32, each running through 0..15 twice, so both groups must get the same scale
    // and bias.
    for (int i = 0; i < 64; ++i) {
        values.push_back(static_cast<float>(i % 16));
    }
    const QuantizedArrays q = quantize(Array(values, {1, 64}), 32, 4);
    // 64 codes of 4 bits are 256 bits, which is 8 words.
    EXPECT_EQ(q.weight.shape(), (Shape{1, 8}));
    // Value 0 has code 15 and sits in the lowest nibble, so values 0..7 pack as f, e, ... 8 from
    // the low end and read 0x89abcdef; values 8..15 have codes 7..0 and give 0x01234567.
    EXPECT_EQ(q.weight.toVector<std::uint32_t>(),
              (std::vector<std::uint32_t>{0x89abcdefu, 0x01234567u, 0x89abcdefu, 0x01234567u, 0x89abcdefu,
                                          0x01234567u, 0x89abcdefu, 0x01234567u}));
    EXPECT_EQ(q.scales.toVector<float>(), (std::vector<float>{-1.0f, -1.0f}));
    ASSERT_TRUE(q.biases.has_value());
    EXPECT_EQ(q.biases->toVector<float>(), (std::vector<float>{15.0f, 15.0f}));
    EXPECT_EQ(dequantize(q.weight, q.scales, q.biases, 32, 4).toVector<float>(), values);
}

// Codes 0..7 at 3 bits form the 24-bit pattern 0xfac688; 32 codes fill three words with codes across borders.
TEST(QuantizedTests, ThreeBitCodesStraddleWordBoundaries) {
    // Code 10 shows the crossing: it takes bits 30 to 32, so its low two bits end the first word
    // and its top bit begins the second.
    const Array w = words({0x88fac688u, 0xc688fac6u, 0xfac688fau}, {1, 3});
    // A scale of 1 and a bias of 0 make the output the raw codes, so a wrong shift shows up
    // directly as a wrong number.
    const Array out = dequantize(w, ones({1, 1}), zeros({1, 1}), 32, 3);
    std::vector<float> expected;
    for (int i = 0; i < 32; ++i) {
        expected.push_back(static_cast<float>(i % 8));
    }
    EXPECT_EQ(out.toVector<float>(), expected);
    // The range 0..7 has exactly seven steps at 3 bits, so the step is 1 and nothing is rounded.
    // Only the restored values are compared, because quantize may number the codes from either end
    // of the range.
    const QuantizedArrays q = quantize(Array(expected, {1, 32}), 32, 3);
    EXPECT_EQ(dequantize(q.weight, q.scales, q.biases, 32, 3).toVector<float>(), expected);
}

TEST(QuantizedTests, FloatingPointCodesDecodeUnderTheirScales) {
    // mxfp4: codes 0..15 twice (two words per 16 codes), E8M0 scale 128 = 2.
    const Array mx4 = words({0x76543210u, 0xfedcba98u, 0x76543210u, 0xfedcba98u}, {1, 4});
    // Indexed by code: the top bit of the nibble is the sign, so entries 8..15 mirror 0..7. Code 8
    // is negative zero, which EXPECT_EQ treats as equal to zero, so its sign is not checked.
    const std::vector<float> e2m1 = {0, 0.5f, 1, 1.5f, 2, 3, 4, 6, -0.0f, -0.5f, -1, -1.5f, -2, -3, -4, -6};
    // Group size and bits are left empty, so the mode supplies them; one scale covers the 32
    // codes. Code 7 gives 2 * 6 = 12.
    const std::vector<float> got4 =
        dequantize(mx4, Array(std::vector<std::uint8_t>{128}, {1, 1}), std::nullopt, std::nullopt, std::nullopt,
                   QuantizationMode::mxfp4, Dtype::float32)
            .toVector<float>();
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(got4[i], 2 * e2m1[i % 16]) << i;
    }
    // nvfp4: groups of 16 with E4M3 scales 0x30 = 0.5 and 0xb8 = -1.
    const std::vector<float> gotNv =
        dequantize(mx4, Array(std::vector<std::uint8_t>{0x30, 0xb8}, {1, 2}), std::nullopt, std::nullopt,
                   std::nullopt, QuantizationMode::nvfp4, Dtype::float32)
            .toVector<float>();
    for (int i = 0; i < 32; ++i) {
        // The first two words fall under the first scale and the last two under the second, so a
        // negative scale flips signs: code 15 in the second group gives -1 * -6 = 6.
        EXPECT_EQ(gotNv[i], (i < 16 ? 0.5f : -1.0f) * e2m1[i % 16]) << i;
    }
    // mxfp8: E4M3 codes 448, smallest normal, smallest subnormal, -1 and NaN under scale 2^-1.
    std::vector<std::uint32_t> packed(8, 0);
    // Bytes are taken from the low end: 0x7e is 448, 0x08 is 2^-6, 0x01 is 2^-9 and 0x38 is 1.0.
    // The scale halves each, hence 224, 2^-7, 2^-10 and 0.5 below.
    packed[0] = 0x3801087eu;
    packed[1] = 0x000000ffu;
    const std::vector<float> got8 = dequantize(words(packed, {1, 8}), Array(std::vector<std::uint8_t>{126}, {1, 1}),
                                               std::nullopt, std::nullopt, std::nullopt, QuantizationMode::mxfp8,
                                               Dtype::float32)
                                        .toVector<float>();
    EXPECT_EQ(got8[0], 224.0f);
    EXPECT_EQ(got8[1], 0x1p-7f);
    EXPECT_EQ(got8[2], 0x1p-10f);
    EXPECT_EQ(got8[3], 0.5f);
    // NaN compares unequal even to itself, so this needs isnan and not EXPECT_EQ.
    EXPECT_TRUE(std::isnan(got8[4]));
    EXPECT_EQ(got8[5], 0.0f);
}

struct RoundTripCase {
    QuantizationMode mode;
    int groupSize;
    int bits;
};

// Label for failure traces, such as "nvfp4 g16 b4".
std::string caseName(const RoundTripCase& c) {
    return std::string(quantizationModeName(c.mode)) + " g" + std::to_string(c.groupSize) + " b" +
           std::to_string(c.bits);
}

// Affine mode is crossed over its bit widths and group sizes; the floating-point modes have one
// fixed combination each. Seven bits is left out because quantize rejects it.
std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    for (int bits : {2, 3, 4, 5, 6, 8}) {
        for (int group : {32, 64, 128}) {
            cases.push_back({QuantizationMode::affine, group, bits});
        }
    }
    cases.push_back({QuantizationMode::mxfp4, 32, 4});
    cases.push_back({QuantizationMode::mxfp8, 32, 8});
    cases.push_back({QuantizationMode::nvfp4, 16, 4});
    return cases;
}

// Every value comes back within one quantisation step of its group: half a step of rounding, and at most one
// step where the affine zero-point adjustment clips the far end of the range.
TEST(QuantizedTests, RoundTripStaysWithinOneStepPerModeAndBitWidth) {
    // The fixed key makes the input the same on each run. The last axis, 256, is a multiple of
    // each group size used, so rows always split into whole groups.
    const Array w = multiply(random::normal({6, 256}, 0, 1, Dtype::float32, random::key(7)), Array(0.05f));
    const std::vector<float> values = w.toVector<float>();
    for (const RoundTripCase& c : roundTripCases()) {
        SCOPED_TRACE(caseName(c));
        const QuantizedArrays q = quantize(w, c.groupSize, c.bits, c.mode);
        // 256 codes of b bits fill 8 * b words, for example 24 words at 3 bits.
        ASSERT_EQ(q.weight.shape(), (Shape{6, 256 * c.bits / 32}));
        ASSERT_EQ(q.scales.shape(), (Shape{6, 256 / c.groupSize}));
        ASSERT_EQ(q.biases.has_value(), c.mode == QuantizationMode::affine);
        const std::vector<float> back =
            dequantize(q.weight, q.scales, q.biases, c.groupSize, c.bits, c.mode, Dtype::float32).toVector<float>();
        // Affine: the step is |scale|. Otherwise codes of 1.0 everywhere (E2M1 0x2, E4M3 0x38) give each value's
        // scale.
        const int unitCodes = c.bits == 8 ? 0x38383838 : 0x22222222;
        // The two branches have different layouts: affine yields one scale per group, the other
        // modes one per element, which is why the loop below indexes by group in one case and by i
        // in the other.
        const std::vector<float> stored =
            c.mode == QuantizationMode::affine
                ? q.scales.toVector<float>()
                : dequantize(full(q.weight.shape(), Array(unitCodes), Dtype::uint32), q.scales, std::nullopt,
                             c.groupSize, c.bits, c.mode, Dtype::float32)
                      .toVector<float>();
        for (std::size_t i = 0; i < values.size(); ++i) {
            // A flat index works because groups never cross rows: with groups of 64, element 300
            // is in group 4, the first group of row 1.
            const std::size_t group = i / static_cast<std::size_t>(c.groupSize);
            float bound;
            if (c.mode == QuantizationMode::affine) {
                bound = std::fabs(stored[group]) * 1.001f;
            } else {
                const float scale = std::fabs(stored[i]);
                // E4M3 keeps three mantissa bits, so rounding is off by at most 1/16 of the value;
                // below the normal range the spacing is 2^-9 of the scale, hence the second term.
                // In E2M1 the widest gap is 4 to 6, and half of it is one scale.
                bound = c.mode == QuantizationMode::mxfp8 ? std::fabs(values[i]) / 16 + scale / 512 : scale;
            }
            ASSERT_LE(std::fabs(back[i] - values[i]), bound + 1e-7f) << "at " << i;
        }
    }
}

// A constant group has no range to divide into steps, and an all-zero group has no magnitude to
// derive a scale from; neither may yield NaN or a rounded value.
TEST(QuantizedTests, ConstantAndZeroGroupsComeBackExactly) {
    std::vector<float> values(128, 0.0f);
    std::fill(values.begin() + 64, values.end(), 0.375f);
    for (int bits : {2, 4, 8}) {
        const QuantizedArrays q = quantize(Array(values, {1, 128}), 64, bits);
        EXPECT_EQ(dequantize(q.weight, q.scales, q.biases, 64, bits).toVector<float>(), values) << bits;
    }
    // A power-of-two scale can hold the constant exactly, for instance 0.375 = 6 * 2^-4.
    const QuantizedArrays fp = quantize(Array(values, {1, 128}), std::nullopt, std::nullopt, QuantizationMode::mxfp4);
    EXPECT_EQ(dequantize(fp.weight, fp.scales, std::nullopt, std::nullopt, std::nullopt, QuantizationMode::mxfp4,
                         Dtype::float32)
                  .toVector<float>(),
              values);
}

TEST(QuantizedTests, HalfInputsKeepTheirTypeAcrossBatchAxes) {
    const Array w = astype(random::normal({2, 3, 128}, 0, 1, Dtype::float32, random::key(3)), Dtype::bfloat16);
    // With no arguments the mode is affine with 4 bits and groups of 64: 128 codes make 16 words
    // and two scales per row, which the i / 64 below relies on.
    const QuantizedArrays q = quantize(w);
    EXPECT_EQ(q.weight.shape(), (Shape{2, 3, 16}));
    EXPECT_EQ(q.scales.dtype(), Dtype::bfloat16);
    EXPECT_EQ(q.biases->dtype(), Dtype::bfloat16);
    const Array back = dequantize(q.weight, q.scales, q.biases);
    EXPECT_EQ(back.dtype(), Dtype::bfloat16);
    EXPECT_EQ(back.shape(), w.shape());
    const std::vector<float> scales = q.scales.toVector<float>();
    const std::vector<float> original = w.toVector<float>();
    const std::vector<float> restored = back.toVector<float>();
    for (std::size_t i = 0; i < original.size(); ++i) {
        // One step plus bfloat16 rounding of the result.
        EXPECT_LE(std::fabs(restored[i] - original[i]), std::fabs(scales[i / 64]) + std::fabs(original[i]) / 128)
            << i;
    }
    const QuantizedArrays fp = quantize(w, std::nullopt, std::nullopt, QuantizationMode::nvfp4);
    // The scales are bytes here and cannot carry the input's type, so without a requested type the
    // result comes back as bfloat16.
    EXPECT_EQ(fp.scales.dtype(), Dtype::uint8);
    EXPECT_EQ(dequantize(fp.weight, fp.scales, std::nullopt, std::nullopt, std::nullopt, QuantizationMode::nvfp4)
                  .dtype(),
              Dtype::bfloat16);
}

TEST(QuantizedTests, InvalidArgumentsAreRejected) {
    // Valid under the defaults of both modes used here, so each case below fails for the argument
    // it changes.
    const Array w = ones({4, 64});
    const QuantizedArrays q = quantize(w);
    const QuantizedArrays mx = quantize(w, std::nullopt, std::nullopt, QuantizationMode::mxfp4);
    struct Case {
        const char* name;
        // Deferred so that the exception is raised inside EXPECT_THROW and not while the table is
        // built.
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"integer weights", [&] { quantize(ones({4, 64}, Dtype::int32)); }},
        {"seven bits", [&] { quantize(w, 64, 7); }},
        {"group of 16 in affine mode", [&] { quantize(w, 16, 4); }},
        {"mxfp4 with groups of 64", [&] { quantize(w, 64, 4, QuantizationMode::mxfp4); }},
        {"nvfp4 with 8 bits", [&] { quantize(w, 16, 8, QuantizationMode::nvfp4); }},
        {"last axis not whole groups", [&] { quantize(ones({4, 96}), 64); }},
        {"one axis", [&] { quantize(ones({64})); }},
        {"affine without biases", [&] { dequantize(q.weight, q.scales, std::nullopt); }},
        {"mxfp4 with biases", [&] { dequantize(mx.weight, mx.scales, q.biases, 32, 4, QuantizationMode::mxfp4); }},
        {"mxfp4 with float scales", [&] { dequantize(mx.weight, q.scales, std::nullopt, 32, 4, QuantizationMode::mxfp4); }},
        {"scales of another shape", [&] { dequantize(q.weight, ones({4, 2}), zeros({4, 2})); }},
        {"packed weights not uint32", [&] { dequantize(astype(q.weight, Dtype::int32), q.scales, q.biases); }},
        {"integer result", [&] { dequantize(q.weight, q.scales, q.biases, 64, 4, QuantizationMode::affine, Dtype::int32); }},
    };
    for (const Case& c : cases) {
        // The returned arrays are discarded unread, so the error has to come from the call itself
        // and not from a later evaluation.
        EXPECT_THROW(c.call(), InvalidArgument) << c.name;
    }
}

} // namespace
} // namespace tensor
