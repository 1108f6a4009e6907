/*
 * Checks how arrays are created, viewed, copied and converted, and which arguments the builders
 * refuse. Most tests build a small array whose values equal their row-major positions, so an
 * expected list shows directly which storage elements a view reached. The later tests run tables
 * of named cases with extents, strides, offsets and bounds near the ends of int64, where unchecked
 * arithmetic would wrap into values that look valid.
 */
#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tensor {
namespace array_tests {
namespace {

// Fits int64 by itself, but doubling it gives 2^63, one past the largest value, and four times it
// wraps to 0 in 64 bits.
constexpr std::int64_t huge = std::int64_t{1} << 62;
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
// Has no positive counterpart in int64, so code that negates a step or bound overflows on it.
constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();

// Element [i, j, k] of shape {2, 3, 4} holds 12i + 4j + k, its own offset in the storage.
Array iota(Shape shape, Dtype dtype = Dtype::float32) {
    const std::int64_t n = elementCount(shape, "test");
    return reshape(arange(0.0, static_cast<double>(n), 1.0, dtype), shape);
}

TEST(ArrayTests, ViewsShareStorageAndReadThroughStrides) {
    const Array a = iota({2, 3, 4});
    // The axis order {2, 0, 1} turns strides {12, 4, 1} into {1, 12, 4}, so the data stays put but
    // is no longer row-major.
    const Array t = transpose(a, {2, 0, 1});
    EXPECT_TRUE(t.sharesStorageWith(a));
    EXPECT_EQ(t.shape(), (Shape{4, 2, 3}));
    EXPECT_FALSE(t.isRowContiguous());
    EXPECT_EQ(t.toVector<int>()[1], 4); // t[0,0,1] = a[0,1,0]

    // On the middle axis -4 + 3 is -1, just before index 0, so 2, 1 and 0 are all taken; the last
    // axis gives 3 and 1. The first value is 2 * 4 + 3 = 11.
    const Array s = slice(a, {0, 2, 3}, {2, -4, 0}, {1, -1, -2}); // a[:, 2:-4:-1, 3:0:-2]
    EXPECT_TRUE(s.sharesStorageWith(a));
    EXPECT_EQ(s.shape(), (Shape{2, 3, 2})); // -4 clamps to before the start, as in Python
    EXPECT_EQ(s.toVector<int>(), (std::vector<int>{11, 9, 7, 5, 3, 1, 23, 21, 19, 17, 15, 13}));

    // Stretched axes get stride 0 and reread the same element: 0 + 1 + 2 is counted 2 * 4 times,
    // which makes 24.
    const Array b = broadcastTo(iota({3, 1}), {2, 3, 4});
    EXPECT_EQ(b.strides(), (Strides{0, 1, 0}));
    EXPECT_EQ(sum(b).item<int>(), 2 * 4 * 3);

    EXPECT_TRUE(expandDims(a, {0, -1}).sharesStorageWith(a));
    EXPECT_EQ(squeeze(expandDims(a, {0, -1})).shape(), a.shape());
    EXPECT_TRUE(reshape(a, {6, -1}).sharesStorageWith(a));
    EXPECT_FALSE(reshape(t, {-1}).sharesStorageWith(a)); // needs a copy
    EXPECT_EQ(reshape(t, {-1}).toVector<int>(), t.toVector<int>());
}

TEST(ArrayTests, ContiguousCopiesAndAstypeConverts) {
    const Array t = transpose(iota({3, 2}, Dtype::int32));
    const Array c = contiguous(t);
    EXPECT_TRUE(c.isRowContiguous());
    EXPECT_FALSE(c.sharesStorageWith(t));
    EXPECT_EQ(c.toVector<int>(), (std::vector<int>{0, 2, 4, 1, 3, 5}));
    // Out-of-range floats saturate (-1.5 to 0, 300 to 255) and fractions are dropped.
    EXPECT_EQ(astype(Array({-1.5f, 300.0f, 0.25f}), Dtype::uint8).toVector<int>(), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(astype(Array({0.0f, 2.0f}), Dtype::bool_).toVector<bool>(), (std::vector<bool>{false, true}));
    // 1.5 is exact in bfloat16, so the round trip loses nothing.
    EXPECT_FLOAT_EQ(astype(Array(1.5f), Dtype::bfloat16).item<float>(), 1.5f);
}

TEST(ArrayTests, ViewReinterpretsBits) {
    const Array a = Array(std::vector<std::uint32_t>{0x3f800000u, 0x40000000u}, Shape{2});
    EXPECT_EQ(view(a, Dtype::float32).toVector<float>(), (std::vector<float>{1.0f, 2.0f}));
    // Each word splits into two halves, low half first as on a little-endian machine, and the last
    // extent doubles from 2 to 4.
    const Array halves = view(a, Dtype::uint16);
    EXPECT_EQ(halves.shape(), (Shape{4}));
    EXPECT_EQ(halves.toVector<int>(), (std::vector<int>{0, 0x3f80, 0, 0x4000}));
    // Three bytes do not divide into 2-byte elements.
    EXPECT_THROW(view(Array(std::vector<std::uint8_t>{1, 2, 3}, Shape{3}), Dtype::uint16), InvalidArgument);
    // A slice starting mid-word is copied before reinterpretation.
    EXPECT_EQ(view(sliceAxis(halves, 0, 1, 3), Dtype::uint32).item<std::uint32_t>(), 0x3f800000u >> 16);
}

TEST(ArrayTests, BuildersRejectBadArguments) {
    const Array a = iota({2, 3});
    EXPECT_THROW(reshape(a, {4, 2}), InvalidArgument);
    EXPECT_THROW(transpose(a, {0, 0}), InvalidArgument);
    EXPECT_THROW(broadcastTo(a, {3, 3}), InvalidArgument);
    EXPECT_THROW(squeeze(a, {0}), InvalidArgument);
    EXPECT_THROW(a.dim(2), InvalidArgument);
    EXPECT_THROW(a.item<float>(), InvalidArgument);
    // Indices 0, 3 and 6 are asked for, but the last element is 5.
    EXPECT_THROW(asStrided(a, {3}, {3}, 0), InvalidArgument);
    EXPECT_THROW(Array(std::vector<float>{1, 2}, Shape{3}), InvalidArgument);
    // Offset 1 plus one stride of 4 lands on 5, the last element, so this view just fits.
    EXPECT_EQ(asStrided(a, {2}, {4}, 1).toVector<int>(), (std::vector<int>{1, 5}));
}

TEST(ArrayTests, CreationAndHostAccess) {
    // The parentheses matter: they make four zeros, where braces would list the two values 4 and
    // 0.
    EXPECT_EQ(zeros({2, 2}, Dtype::int8).toVector<int>(), (std::vector<int>(4, 0)));
    EXPECT_EQ(full({3}, Array(2.5f)).toVector<float>(), (std::vector<float>(3, 2.5f)));
    EXPECT_EQ(arange(5.0, 0.0, -2.0, Dtype::int64).toVector<int>(), (std::vector<int>{5, 3, 1}));
    EXPECT_EQ(arange(0).size(), 0);
    // A double scalar becomes float32, while an int64 one keeps its type.
    EXPECT_EQ(Array(3.0).dtype(), Dtype::float32);
    EXPECT_EQ(Array(std::int64_t{3}).dtype(), Dtype::int64);
    EXPECT_THROW(arange(0.0, 1.0, 0.0), InvalidArgument);
}

// A zero extent leaves no elements, but the row-major strides of the other extents must still fit int64.
TEST(ArrayTests, ShapeBuildersRefuseExtentsPastInt64) {
    const Array none = zeros({0});
    // Each case holds a callable so that the exception is raised inside EXPECT_THROW and not while
    // the table is built.
    struct Case {
        const char* name;
        std::function<Array()> build;
    };
    // The products leave int64 in different ways: {huge, 4, 0} spans 2^64 once the zero is set
    // aside, {huge} of int32 needs 2^64 bytes, and viewing 2^61 doubles as bytes multiplies the
    // extent by 8, again 2^64.
    const Case cases[] = {
        {"zeros, zero extent first", [] { return zeros({0, huge, huge}); }},
        {"zeros, zero extent last", [] { return zeros({huge, huge, 0}); }},
        {"empty, negative extent", [] { return Array::empty({2, -3}, Dtype::float32); }},
        {"empty, bytes past int64", [] { return Array::empty({huge}, Dtype::int32); }},
        {"broadcast_to", [&] { return broadcastTo(none, {huge, 4, 0}); }},
        {"reshape", [&] { return reshape(none, {0, huge, huge}); }},
        {"reshape, inferred zero", [&] { return reshape(none, {-1, largest, 3}); }},
        {"reshape, known extents past int64", [] { return reshape(iota({2}), {-1, huge, huge}); }},
        {"view to a smaller dtype", [] { return view(zeros({0, huge / 2}, Dtype::float64), Dtype::uint8); }},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(c.build(), InvalidArgument) << c.name;
    }
    // One huge extent beside a zero is still accepted, since nothing overflows.
    EXPECT_EQ(zeros({0, huge}).size(), 0);
    // The zero extent counts as one in the strides, so the axis before it gets stride 1, not 0.
    EXPECT_EQ(reshape(none, {huge, 0}).strides(), (Strides{1, 1}));
    EXPECT_EQ(view(zeros({0, huge}, Dtype::float16), Dtype::float32).shape(), (Shape{0, huge / 2}));
}

TEST(ArrayTests, AsStridedRefusesViewsPastTheStorage) {
    const Array a = iota({2, 3}, Dtype::int32);
    struct Case {
        const char* name;
        Shape shape;
        Strides strides;
        std::int64_t offset;
    };
    // Storage indices run from 0 to 5. The first case reaches 8 * 2^61 = 2^64, which wraps to 0
    // and would look in bounds. The empty shapes show that offsets and the other axes are checked
    // even when no element is read.
    const Case cases[] = {
        {"reach wraps to zero", {9}, {std::int64_t{1} << 61}, 0},
        {"largest stride", {2}, {largest}, 0},
        {"reaches sum past int64", {2, 2}, {huge, huge}, 0},
        {"negative reaches sum past int64", {3, 2}, {-huge, -huge}, 5},
        {"before the start", {3}, {-1}, 1},
        {"negative offset", {1}, {1}, -1},
        {"offset near 2^63", {1}, {1}, largest},
        {"offset plus reach past int64", {2}, {1}, largest},
        {"empty, offset near 2^63", {0}, {1}, largest - 1},
        {"empty, offset past the end", {0}, {1}, 7},
        {"empty, negative offset", {0}, {1}, -1},
        {"empty, other axis past the storage", {0, 2}, {1, huge}, 0},
        {"lengths differ", {2}, {1, 1}, 0},
        {"shape past int64", {0, huge, huge}, {0, 0, 0}, 0},
        {"negative extent", {-1}, {1}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(asStrided(a, c.shape, c.strides, c.offset), InvalidArgument) << c.name;
    }
    EXPECT_EQ(asStrided(a, {3}, {-2}, 5).toVector<int>(), (std::vector<int>{5, 3, 1}));
    // Stride 0 repeats the row that starts at offset 3, so overlapping views are allowed.
    EXPECT_EQ(asStrided(a, {2, 3}, {0, 1}, 3).toVector<int>(), (std::vector<int>{3, 4, 5, 3, 4, 5}));
    EXPECT_EQ(asStrided(a, {0}, {1}, 6).size(), 0); // an empty view may sit just past the last element
}

TEST(ArrayTests, SliceStepsAndBoundsNearInt64) {
    const Array a = iota({6}, Dtype::int32);
    // The first index is taken, and adding the step to any later one would overflow.
    EXPECT_EQ(slice(a, {0}, {6}, {largest}).toVector<int>(), (std::vector<int>{0}));
    // Start -1 means index 5, and the step's magnitude does not fit int64, yet one element must
    // come back.
    EXPECT_EQ(slice(a, {-1}, {smallest}, {smallest}).toVector<int>(), (std::vector<int>{5}));
    EXPECT_EQ(slice(a, {smallest}, {largest}, {2}).toVector<int>(), (std::vector<int>{0, 2, 4}));
    // The start clamps to 5 and the stop to before index 0, leaving 5 and 2.
    EXPECT_EQ(slice(a, {largest}, {smallest}, {-3}).toVector<int>(), (std::vector<int>{5, 2}));
    // Reverses each row with both bounds clamped to the axis's 3 elements, not to the array's 6.
    EXPECT_EQ(sliceAxis(reshape(a, {2, 3}), 1, largest, smallest, -1).toVector<int>(),
              (std::vector<int>{2, 1, 0, 5, 4, 3}));
}

} // namespace
} // namespace array_tests
} // namespace tensor
