#pragma once

// The packed formats behind the quantised operations: argument checking of (mode, group size, bits), the scalar
// codecs of the values and scales, and bit-stream access to packed rows. The SIMD kernels decode the same codes
// (QuantizedKernels-inl.h); everything here is the reference they are tested against.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tensor::quantized {

// How a value's code becomes a float before scaling.
enum class ValueCodec : std::uint8_t { integer, e2m1, e4m3 };
// How a group's scale is stored.
enum class ScaleCodec : std::uint8_t { floating, e8m0, e4m3 };

struct ModeTraits {
    int defaultGroupSize;
    int defaultBits;
    bool fixedLayout; // the fp modes accept only their default group size and bits
    ValueCodec values;
    ScaleCodec scales;
    bool hasBiases;
};

constexpr ModeTraits modeTraits(QuantizationMode mode) {
    switch (mode) {
    case QuantizationMode::affine: return {64, 4, false, ValueCodec::integer, ScaleCodec::floating, true};
    case QuantizationMode::mxfp4: return {32, 4, true, ValueCodec::e2m1, ScaleCodec::e8m0, false};
    case QuantizationMode::mxfp8: return {32, 8, true, ValueCodec::e4m3, ScaleCodec::e8m0, false};
    case QuantizationMode::nvfp4: return {16, 4, true, ValueCodec::e2m1, ScaleCodec::e4m3, false};
    }
    return {64, 4, false, ValueCodec::integer, ScaleCodec::floating, true};
}

// Every group starts on a word boundary, so a row's groups can be decoded independently.
constexpr bool groupFillsWords(int groupSize, int bits) { return groupSize * bits % 32 == 0; }
static_assert(groupFillsWords(modeTraits(QuantizationMode::mxfp4).defaultGroupSize, 4));
static_assert(groupFillsWords(modeTraits(QuantizationMode::mxfp8).defaultGroupSize, 8));
static_assert(groupFillsWords(modeTraits(QuantizationMode::nvfp4).defaultGroupSize, 4));
static_assert(groupFillsWords(32, 3) && groupFillsWords(32, 5) && groupFillsWords(32, 6));

struct Layout {
    QuantizationMode mode;
    int groupSize;
    int bits;
    ModeTraits traits;
};

// Applies the mode's defaults and checks the combination; throws InvalidArgument naming `operation`.
Layout resolveLayout(const char* operation, std::optional<int> groupSize, std::optional<int> bits,
                     QuantizationMode mode);

// Checks the packed weights, scales and biases of matrices with `k` values a row against the layout and returns k.
// w is uint32 [..., N, K * bits / 32], scales [..., N, K / groupSize] (float in affine mode, uint8 otherwise),
// biases like scales in affine mode and absent otherwise.
std::int64_t checkPackedOperands(const char* operation, const Layout& layout, const Array& w, const Array& scales,
                                 const std::optional<Array>& biases);

// ---- bit stream ----

// Code `index` of a packed row: `bits` bits at bit offset index * bits, low bits first.
inline std::uint32_t readCode(const std::uint32_t* row, std::int64_t index, int bits) {
    const std::int64_t bit = index * bits;
    const std::int64_t word = bit >> 5;
    const int shift = static_cast<int>(bit & 31);
    std::uint64_t pair = row[word] >> shift;
    if (shift + bits > 32) {
        pair |= static_cast<std::uint64_t>(row[word + 1]) << (32 - shift);
    }
    return static_cast<std::uint32_t>(pair) & ((1u << bits) - 1u);
}

// Ors code `index` into a zeroed packed row.
inline void writeCode(std::uint32_t* row, std::int64_t index, int bits, std::uint32_t code) {
    const std::int64_t bit = index * bits;
    const std::int64_t word = bit >> 5;
    const int shift = static_cast<int>(bit & 31);
    row[word] |= code << shift;
    if (shift + bits > 32) {
        row[word + 1] |= code >> (32 - shift);
    }
}

// ---- value and scale codecs ----

// E2M1: sign, two exponent bits, one mantissa bit: 0, 0.5, 1, 1.5, 2, 3, 4, 6.
inline float decodeE2M1(std::uint32_t code) {
    static constexpr float magnitudes[8] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f};
    const float magnitude = magnitudes[code & 7u];
    return (code & 8u) ? -magnitude : magnitude;
}
// Nearest E2M1 code, ties to the even code, saturating at 6.
std::uint32_t encodeE2M1(float value);

// E4M3 (no infinities): sign, four exponent bits with bias 7, three mantissa bits; 0x7f and 0xff are NaN; the
// largest finite magnitude is 448.
inline float decodeE4M3(std::uint32_t code) {
    const std::uint32_t exponent = (code >> 3) & 15u;
    const std::uint32_t mantissa = code & 7u;
    float magnitude;
    if ((code & 0x7fu) == 0x7fu) {
        magnitude = std::numeric_limits<float>::quiet_NaN();
    } else if (exponent == 0) {
        magnitude = static_cast<float>(mantissa) * 0x1p-9f;
    } else {
        magnitude = std::bit_cast<float>(((exponent + 120u) << 23) | (mantissa << 20));
    }
    return (code & 0x80u) ? -magnitude : magnitude;
}
// Nearest E4M3 code, ties to even, saturating at 448.
std::uint32_t encodeE4M3(float value);

// E8M0: 2^(code - 127); 255 is NaN.
inline float decodeE8M0(std::uint32_t code) {
    if (code == 255u) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return code == 0 ? 0x1p-127f : std::bit_cast<float>(code << 23);
}

// The float values of the stored scales of `rows` rows of `groups` groups from firstRow on, into rows of out
// outStride floats apart.
void decodeScales(const Array& scales, std::int64_t firstRow, std::int64_t groups, std::int64_t rows, ScaleCodec codec,
                  float* out, std::int64_t outStride);

} // namespace tensor::quantized
