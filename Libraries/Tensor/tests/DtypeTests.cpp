/*
 * Pins down the type promotion rules, the mapping between types and names, and the rounding of
 * float to the two 16-bit float formats. Conversions are mostly compared as raw bits, which also
 * tells negative zero from zero.
 */
#include "Libraries/Tensor/Dtype.hpp"
#include "Libraries/Tensor/HalfTypes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tensor {
namespace {

TEST(DtypeTests, PromotionTable) {
    struct Case {
        Dtype a, b, expected;
    };
    // Mixed signedness moves to a wider signed type, as uint8 with int8 gives int16. For uint64
    // with int8 the result is float32, and the two 16-bit floats also meet in float32, as neither
    // holds the other's values.
    const Case cases[] = {
        {Dtype::bool_, Dtype::int8, Dtype::int8},        {Dtype::bool_, Dtype::float16, Dtype::float16},
        {Dtype::uint8, Dtype::uint32, Dtype::uint32},    {Dtype::int16, Dtype::int64, Dtype::int64},
        {Dtype::uint8, Dtype::int8, Dtype::int16},       {Dtype::uint16, Dtype::int8, Dtype::int32},
        {Dtype::uint32, Dtype::int32, Dtype::int64},     {Dtype::uint8, Dtype::int64, Dtype::int64},
        {Dtype::uint64, Dtype::int8, Dtype::float32},    {Dtype::int64, Dtype::float16, Dtype::float16},
        {Dtype::uint32, Dtype::bfloat16, Dtype::bfloat16}, {Dtype::float16, Dtype::bfloat16, Dtype::float32},
        {Dtype::bfloat16, Dtype::float32, Dtype::float32}, {Dtype::float32, Dtype::float64, Dtype::float64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(promoteTypes(c.a, c.b), c.expected) << dtypeName(c.a) << " with " << dtypeName(c.b);
        EXPECT_EQ(promoteTypes(c.b, c.a), c.expected) << dtypeName(c.b) << " with " << dtypeName(c.a);
    }
}

TEST(DtypeTests, NamesRoundTrip) {
    // Relies on the enumerators being numbered from 0 to dtypeCount - 1 without gaps.
    for (int i = 0; i < dtypeCount; ++i) {
        const auto dtype = static_cast<Dtype>(i);
        EXPECT_EQ(dtypeFromName(dtypeName(dtype)), dtype);
    }
    EXPECT_FALSE(dtypeFromName("complex64"));
}

TEST(DtypeTests, Float16ConversionRoundsToNearestEven) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    // 65504 is the largest finite half; 65520 lies halfway to the next step and becomes infinity.
    // 5.9604645e-8 is the smallest subnormal, and 1e-8 is under half of it, so it becomes zero.
    const Case cases[] = {
        {0.0f, 0x0000},      {-0.0f, 0x8000},     {1.0f, 0x3c00},          {-2.0f, 0xc000},
        {65504.0f, 0x7bff},  {65520.0f, 0x7c00},  {1e-8f, 0x0000},         {5.9604645e-8f, 0x0001},
        {6.1035156e-5f, 0x0400}, {1.0009766f, 0x3c01}, {1.00048828125f, 0x3c00}, // halfway, stays even
        {1.00146484375f, 0x3c02},                                          // halfway, rounds up to even
        {std::numeric_limits<float>::infinity(), 0x7c00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(float16_t(c.value).bits, c.bits) << c.value;
    }
    EXPECT_TRUE(std::isnan(static_cast<float>(float16_t(std::nanf("")))));
    // Every finite half survives a trip through float.
    for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
        const float16_t h = float16_t::fromBits(static_cast<std::uint16_t>(bits));
        // Exponent bits all set mean infinity or NaN. These are skipped, since a NaN payload need
        // not survive the trip.
        if ((bits & 0x7c00) != 0x7c00) {
            ASSERT_EQ(float16_t(static_cast<float>(h)).bits, bits);
        }
    }
}

TEST(DtypeTests, BFloat16ConversionRoundsToNearestEven) {
    EXPECT_EQ(bfloat16_t(1.0f).bits, 0x3f80);
    // Next to 1 the step is 1/128, so 1 + 1/256 is a tie between 0x3f80 and 0x3f81.
    EXPECT_EQ(bfloat16_t(1.00390625f).bits, 0x3f80); // halfway, even
    EXPECT_EQ(bfloat16_t(1.01171875f).bits, 0x3f82); // halfway, up to even
    EXPECT_FLOAT_EQ(static_cast<float>(bfloat16_t(-3.5f)), -3.5f);
    EXPECT_TRUE(std::isnan(static_cast<float>(bfloat16_t(std::nanf("")))));
}

} // namespace
} // namespace tensor
