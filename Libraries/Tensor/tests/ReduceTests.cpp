// Reductions of a few outputs over many elements each, which are split over the pool: results against double
// references over dense and strided layouts, the order-dependent cases (first maximum, NaN) across the split
// blocks, and results that do not depend on the pool's size.

#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/kernels/Reduce.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tensor {
namespace reduce_tests {
namespace {

// Several split blocks and a partial one.
constexpr std::int64_t manyElements = 4 * kernels::splitReductionBlock + 12345;

struct LayoutCase {
    const char* name;
    Array (*make)(Dtype);
};

// The same elements dense, transposed (the reduced elements far apart) and as every second column.
const LayoutCase layoutCases[] = {
    {"dense", [](Dtype d) { return kerneltest::randomArray({manyElements}, d, 1); }},
    {"transposed", [](Dtype d) { return transpose(kerneltest::randomArray({3, manyElements / 3}, d, 2)); }},
    {"strided", [](Dtype d) { return slice(kerneltest::randomArray({manyElements, 2}, d, 3), {0, 0}, {manyElements, 1}); }},
};

TEST(ReduceTests, WholeArrayReductionsMatchReferences) {
    for (const LayoutCase& layout : layoutCases) {
        for (Dtype dtype : {Dtype::float32, Dtype::bfloat16}) {
            const Array a = layout.make(dtype);
            const std::vector<double> values = a.toVector<double>();
            const std::string what = std::string(layout.name) + " " + std::string(dtypeName(dtype));
            double total = 0, magnitude = 0;
            for (double v : values) {
                total += v;
                magnitude += std::fabs(v);
            }
            // float32 partial sums: the error grows with the sum of magnitudes, not with the result.
            const double sumTolerance = magnitude * 1e-6 + kerneltest::storageTolerance(dtype) * std::fabs(total);
            EXPECT_NEAR(sum(a).item<double>(), total, sumTolerance) << what;
            EXPECT_NEAR(mean(a).item<double>(), total / values.size(), sumTolerance / values.size()) << what;
            EXPECT_EQ(max(a).item<double>(), *std::max_element(values.begin(), values.end())) << what;
            EXPECT_EQ(min(a).item<double>(), *std::min_element(values.begin(), values.end())) << what;
            const auto flat = flatten(a);
            EXPECT_EQ(argmax(flat, 0).item<std::uint32_t>(), std::max_element(values.begin(), values.end()) - values.begin())
                << what;
        }
    }
}

TEST(ReduceTests, IntegerAndBooleanReductionsAreExact) {
    const Array ints = astype(arange(0, static_cast<double>(manyElements), 1.0, Dtype::int64), Dtype::int32);
    const std::int64_t n = manyElements;
    EXPECT_EQ(sum(astype(ints, Dtype::int64)).item<std::int64_t>(), n * (n - 1) / 2);
    EXPECT_EQ(max(ints).item<std::int64_t>(), n - 1);
    // Every element true except one in the last block.
    Array flags = full({manyElements}, Array(true));
    flags = where(equal(arange(0, static_cast<double>(n), 1.0, Dtype::int64), Array(n - 7)), Array(false), flags);
    EXPECT_FALSE(all(flags).item<bool>());
    EXPECT_TRUE(any(flags).item<bool>());
    EXPECT_EQ(sum(flags).item<std::int64_t>(), n - 1);
    EXPECT_EQ(argmin(flags, 0).item<std::uint32_t>(), n - 7);
}

TEST(ReduceTests, OrderDependentResultsHoldAcrossBlocks) {
    const std::int64_t n = manyElements;
    const Array positions = arange(0, static_cast<double>(n), 1.0, Dtype::int64);
    // The maximum twice, in the second and the fourth block: the first wins.
    const std::int64_t first = kernels::splitReductionBlock + 5, second = 3 * kernels::splitReductionBlock + 1;
    Array a = kerneltest::randomArray({n}, Dtype::float32, 4);
    a = where(logicalOr(equal(positions, Array(first)), equal(positions, Array(second))), Array(100.0f), a);
    EXPECT_EQ(argmax(a, 0).item<std::uint32_t>(), first);
    EXPECT_EQ(argmin(negative(a), 0).item<std::uint32_t>(), first);
    // A NaN in the last block makes max and min NaN, and argmax takes the first NaN.
    const Array withNaN = where(equal(positions, Array(n - 3)), Array(std::numeric_limits<float>::quiet_NaN()), a);
    EXPECT_TRUE(std::isnan(max(withNaN).item<float>()));
    EXPECT_TRUE(std::isnan(min(withNaN).item<float>()));
    EXPECT_TRUE(std::isnan(sum(withNaN).item<float>()));
    EXPECT_EQ(argmax(withNaN, 0).item<std::uint32_t>(), n - 3);
}

// Dense runs are searched a short block at a time: the first of equal extremes, the first NaN and a last partial
// block, on either side of the blocks' edges, in every floating type and in rows of a matrix.
TEST(ReduceTests, ArgExtremesOfDenseRunsTakeTheFirstElementThatWins) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> best; // positions given the largest value, in order
        std::int64_t nan;               // a NaN here, or -1
        std::int64_t expected;
    };
    constexpr std::int64_t n = 1000;
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"ties in two blocks", {700, 300}, -1, 300},
        {"ties within a block", {258, 257}, -1, 257},
        {"in the last, partial block", {999}, -1, 999},
        {"at the first element", {0, 512}, -1, 0},
        {"a NaN after the largest", {100}, 600, 600},
        {"a NaN before the largest", {900}, 255, 255},
    };
    for (const Dtype dtype : {Dtype::float32, Dtype::float16, Dtype::bfloat16}) {
        for (const Case& c : cases) {
            std::vector<float> values = astype(kerneltest::randomArray({n}, Dtype::float32, 9), Dtype::float32)
                                            .toVector<float>();
            for (const std::int64_t at : c.best) {
                values[static_cast<std::size_t>(at)] = 50.0f;
            }
            if (c.nan >= 0) {
                values[static_cast<std::size_t>(c.nan)] = std::numeric_limits<float>::quiet_NaN();
            }
            const std::string what = std::string(c.name) + " " + std::string(dtypeName(dtype));
            const Array a = astype(Array(values, {n}), dtype);
            EXPECT_EQ(argmax(a, 0).item<std::uint32_t>(), c.expected) << what;
            EXPECT_EQ(argmin(negative(a), 0).item<std::uint32_t>(), c.expected) << what;
            // The same row second in a matrix, after a row of infinities everywhere.
            const Array rows = concatenate({full({1, n}, Array(inf), dtype), reshape(a, {1, n})}, 0);
            EXPECT_EQ(argmax(rows, 1).toVector<std::uint32_t>(), (std::vector<std::uint32_t>{0, std::uint32_t(c.expected)}))
                << what;
        }
    }
}

TEST(ReduceTests, SplitResultsDoNotDependOnThePoolSize) {
    ThreadPool one(1), three(3);
    Stream serial(900, Device::cpu(), one), parallel(901, Device::cpu(), three);
    // Two outputs of many elements each, and one.
    const Array a = kerneltest::randomArray({2, manyElements}, Dtype::float32, 5);
    EXPECT_EQ(sum(a, -1, false, serial).toVector<float>(), sum(a, -1, false, parallel).toVector<float>());
    EXPECT_EQ(sum(a, false, serial).item<float>(), sum(a, false, parallel).item<float>());
    EXPECT_EQ(mean(a, false, serial).item<float>(), mean(a, false, parallel).item<float>());
}

// Reductions over axes ahead of a dense last axis, where neighbouring outputs are reduced together: a row of
// outputs wider than one block, two reduced axes, references in double, and the same bits on every pool size.
TEST(ReduceTests, ReductionsAheadOfADenseAxisMatchReferences) {
    ThreadPool one(1), three(3);
    Stream serial(902, Device::cpu(), one), parallel(903, Device::cpu(), three);
    constexpr std::int64_t outer = 3, rows = 5, columns = 700;
    const Array a = kerneltest::randomArray({outer, rows, columns}, Dtype::float32, 6);
    const std::vector<float> values = a.toVector<float>();
    std::vector<double> sums(outer * columns), wholeSums(columns);
    std::vector<float> maxima(outer * columns, -std::numeric_limits<float>::infinity());
    std::vector<std::uint32_t> argmaxima(outer * columns);
    for (std::int64_t i = 0; i < outer; ++i) {
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t j = 0; j < columns; ++j) {
                const float v = values[static_cast<std::size_t>((i * rows + r) * columns + j)];
                const auto o = static_cast<std::size_t>(i * columns + j);
                sums[o] += v;
                wholeSums[static_cast<std::size_t>(j)] += v;
                if (v > maxima[o]) {
                    maxima[o] = v;
                    argmaxima[o] = static_cast<std::uint32_t>(r);
                }
            }
        }
    }
    for (Stream* stream : {&serial, &parallel}) {
        SCOPED_TRACE(stream == &serial ? "one thread" : "three threads");
        const std::vector<float> sum1 = sum(a, 1, false, *stream).toVector<float>();
        const std::vector<float> mean1 = mean(a, 1, false, *stream).toVector<float>();
        const std::vector<float> sum01 = sum(a, {0, 1}, false, *stream).toVector<float>();
        EXPECT_EQ(max(a, 1, false, *stream).toVector<float>(), maxima);
        EXPECT_EQ(argmax(a, 1, false, *stream).toVector<std::uint32_t>(), argmaxima);
        for (std::size_t o = 0; o < sums.size(); ++o) {
            ASSERT_NEAR(sum1[o], sums[o], 1e-4) << o;
            ASSERT_NEAR(mean1[o], sums[o] / rows, 1e-5) << o;
        }
        for (std::size_t j = 0; j < wholeSums.size(); ++j) {
            ASSERT_NEAR(sum01[j], wholeSums[j], 1e-4) << j;
        }
    }
    const Array halves = astype(a, Dtype::bfloat16);
    EXPECT_EQ(astype(mean(halves, 1, false, serial), Dtype::float32).toVector<float>(),
              astype(mean(halves, 1, false, parallel), Dtype::float32).toVector<float>());
    // Integers and booleans exactly.
    const Array counts = astype(multiply(a, Array(10.0f)), Dtype::int32);
    const Array positive = greater(a, Array(1.5f));
    EXPECT_EQ(sum(counts, 1, false, parallel).toVector<std::int32_t>(),
              sum(contiguous(swapAxes(counts, 1, 2)), -1, false, serial).toVector<std::int32_t>());
    EXPECT_EQ(astype(any(positive, {1}, false, parallel), Dtype::int32).toVector<std::int32_t>(),
              astype(any(contiguous(swapAxes(positive, 1, 2)), {2}, false, serial), Dtype::int32).toVector<std::int32_t>());
}

} // namespace
} // namespace reduce_tests
} // namespace tensor
