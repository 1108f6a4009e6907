/*
 * Stores 16-bit floats as raw bits and converts them to and from float by integer work on the bit
 * patterns. Construction from a float rounds through fromFloat(), the implicit conversion back to
 * float is exact for numbers, and fromBits() bypasses both. float16_t has to rebase the exponent
 * and treat subnormals apart, while bfloat16_t is the upper half of a float and needs only
 * rounding.
 */
#pragma once

// 16-bit floating-point storage types. Arithmetic happens in float; these only hold bits and convert with
// round-to-nearest-even, keeping infinities and NaNs.

#include <bit>
#include <cstdint>

namespace tensor {

struct float16_t {
    std::uint16_t bits = 0;

    constexpr float16_t() = default;
    float16_t(float value) : bits(fromFloat(value)) {}
    operator float() const { return toFloat(bits); }

    // Takes the pattern unchanged, where the constructor converts a number: fromBits(0x3c00) is
    // 1.0, but float16_t(0x3c00) is 15360.
    static constexpr float16_t fromBits(std::uint16_t raw) {
        float16_t h;
        h.bits = raw;
        return h;
    }

    static std::uint16_t fromFloat(float value) {
        const std::uint32_t f = std::bit_cast<std::uint32_t>(value);
        const std::uint32_t sign = (f >> 16) & 0x8000u;
        // Without the sign, bit patterns order like the magnitudes they encode, so the range tests
        // below can compare integers.
        const std::uint32_t absBits = f & 0x7fffffffu;
        if (absBits >= 0x7f800000u) { // inf or NaN; NaN keeps a quiet payload bit
            return static_cast<std::uint16_t>(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x0200u : 0u));
        }
        if (absBits >= 0x477ff000u) { // rounds to at least 65520: overflow to infinity
            return static_cast<std::uint16_t>(sign | 0x7c00u);
        }
        if (absBits < 0x38800000u) { // below the smallest normal half: subnormal or zero
            if (absBits < 0x33000000u) { // below half of the smallest subnormal
                return static_cast<std::uint16_t>(sign);
            }
            const std::uint32_t exponent = absBits >> 23;
            const std::uint32_t mantissa = (absBits & 0x7fffffu) | 0x800000u;
            // The shift leaves a count of 2^-24 units: 2^-24 has exponent 103, shift 23 and result
            // 1. For 2^-25 the shift is 24 and the tie goes to the even 0.
            const std::uint32_t shift = 126u - exponent; // 14..24
            std::uint32_t half = mantissa >> shift;
            const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
            const std::uint32_t halfway = 1u << (shift - 1u);
            if (remainder > halfway || (remainder == halfway && (half & 1u))) {
                // A carry from 0x3ff to 0x400 needs no repair, since 0x400 is the smallest normal
                // half.
                ++half;
            }
            return static_cast<std::uint16_t>(sign | half);
        }
        // For 1.0, 0x3f800000 becomes 0x07800000, and dropping 13 bits gives 0x3c00.
        std::uint32_t rebased = absBits - 0x38000000u; // exponent bias 127 -> 15
        const std::uint32_t remainder = rebased & 0x1fffu;
        std::uint32_t half = rebased >> 13;
        if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) {
            // A carry out of the mantissa moves into the exponent and gives the next power of two:
            // 0x3fff becomes 0x4000, or 2.0.
            ++half;
        }
        return static_cast<std::uint16_t>(sign | half);
    }

    static float toFloat(std::uint16_t h) {
        const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
        const std::uint32_t exponent = (h >> 10) & 0x1fu;
        std::uint32_t mantissa = h & 0x3ffu;
        std::uint32_t f;
        if (exponent == 0x1fu) {
            f = sign | 0x7f800000u | (mantissa << 13);
        } else if (exponent != 0) {
            f = sign | ((exponent + 112u) << 23) | (mantissa << 13);
        } else if (mantissa == 0) {
            f = sign;
        } else { // subnormal: normalise
            // Each shift lowers the exponent until the leading bit reaches 0x400, where it becomes
            // implicit and is masked off. 0x0001 takes ten shifts, leaving 103, or 2^-24. A zero
            // mantissa would loop forever, so the branch above takes it.
            std::uint32_t e = 113u;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --e;
            }
            f = sign | (e << 23) | ((mantissa & 0x3ffu) << 13);
        }
        return std::bit_cast<float>(f);
    }
};

struct bfloat16_t {
    std::uint16_t bits = 0;

    constexpr bfloat16_t() = default;
    bfloat16_t(float value) : bits(fromFloat(value)) {}
    operator float() const { return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16); }

    static constexpr bfloat16_t fromBits(std::uint16_t raw) {
        bfloat16_t b;
        b.bits = raw;
        return b;
    }

    static std::uint16_t fromFloat(float value) {
        const std::uint32_t f = std::bit_cast<std::uint32_t>(value);
        if ((f & 0x7fffffffu) > 0x7f800000u) {
            // A NaN may have its payload only in the dropped bits: 0x7f800001 would become 0x7f80,
            // infinity, without the added bit.
            return static_cast<std::uint16_t>((f >> 16) | 0x0040u); // quiet NaN
        }
        // Adds 0x7fff, or 0x8000 if the kept part is odd, so ties go to even: 0x3f808000 gives
        // 0x3f80 and 0x3f818000 gives 0x3f82. The largest finite floats carry into infinity.
        const std::uint32_t rounding = 0x7fffu + ((f >> 16) & 1u);
        return static_cast<std::uint16_t>((f + rounding) >> 16);
    }
};

// The dtype table lists 2 bytes for both types, and byte counts and offsets are computed from it,
// so padding would misplace elements.
static_assert(sizeof(float16_t) == 2 && sizeof(bfloat16_t) == 2);

} // namespace tensor
