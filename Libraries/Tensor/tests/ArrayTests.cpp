#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

namespace tensor {
namespace array_tests {
namespace {

Array iota(Shape shape, Dtype dtype = Dtype::float32) {
    const std::int64_t n = elementCount(shape, "test");
    return reshape(arange(0.0, static_cast<double>(n), 1.0, dtype), shape);
}

TEST(ArrayTests, ViewsShareStorageAndReadThroughStrides) {
    const Array a = iota({2, 3, 4});
    const Array t = transpose(a, {2, 0, 1});
    EXPECT_TRUE(t.sharesStorageWith(a));
    EXPECT_EQ(t.shape(), (Shape{4, 2, 3}));
    EXPECT_FALSE(t.isRowContiguous());
    EXPECT_EQ(t.toVector<int>()[1], 4); // t[0,0,1] = a[0,1,0]

    const Array s = slice(a, {0, 2, 3}, {2, -4, 0}, {1, -1, -2}); // a[:, 2:-4:-1, 3:0:-2]
    EXPECT_TRUE(s.sharesStorageWith(a));
    EXPECT_EQ(s.shape(), (Shape{2, 3, 2})); // -4 clamps to before the start, as in Python
    EXPECT_EQ(s.toVector<int>(), (std::vector<int>{11, 9, 7, 5, 3, 1, 23, 21, 19, 17, 15, 13}));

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
    EXPECT_EQ(astype(Array({-1.5f, 300.0f, 0.25f}), Dtype::uint8).toVector<int>(), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(astype(Array({0.0f, 2.0f}), Dtype::bool_).toVector<bool>(), (std::vector<bool>{false, true}));
    EXPECT_FLOAT_EQ(astype(Array(1.5f), Dtype::bfloat16).item<float>(), 1.5f);
}

TEST(ArrayTests, ViewReinterpretsBits) {
    const Array a = Array(std::vector<std::uint32_t>{0x3f800000u, 0x40000000u}, Shape{2});
    EXPECT_EQ(view(a, Dtype::float32).toVector<float>(), (std::vector<float>{1.0f, 2.0f}));
    const Array halves = view(a, Dtype::uint16);
    EXPECT_EQ(halves.shape(), (Shape{4}));
    EXPECT_EQ(halves.toVector<int>(), (std::vector<int>{0, 0x3f80, 0, 0x4000}));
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
    EXPECT_THROW(asStrided(a, {3}, {3}, 0), InvalidArgument);
    EXPECT_THROW(Array(std::vector<float>{1, 2}, Shape{3}), InvalidArgument);
    EXPECT_EQ(asStrided(a, {2}, {4}, 1).toVector<int>(), (std::vector<int>{1, 5}));
}

TEST(ArrayTests, CreationAndHostAccess) {
    EXPECT_EQ(zeros({2, 2}, Dtype::int8).toVector<int>(), (std::vector<int>(4, 0)));
    EXPECT_EQ(full({3}, Array(2.5f)).toVector<float>(), (std::vector<float>(3, 2.5f)));
    EXPECT_EQ(arange(5.0, 0.0, -2.0, Dtype::int64).toVector<int>(), (std::vector<int>{5, 3, 1}));
    EXPECT_EQ(arange(0).size(), 0);
    EXPECT_EQ(Array(3.0).dtype(), Dtype::float32);
    EXPECT_EQ(Array(std::int64_t{3}).dtype(), Dtype::int64);
    EXPECT_THROW(arange(0.0, 1.0, 0.0), InvalidArgument);
}

} // namespace
} // namespace array_tests
} // namespace tensor
