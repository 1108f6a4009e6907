/*
 * Checks the tensor library's operations by running them on small or seeded arrays and comparing
 * the values read back with literals, scalar formulas in double, or slower float64 array
 * computations. A consecutive-number builder supplies most operands, and a table of layout
 * factories feeds the binary operations with transposed, broadcast and strided views as well as
 * dense ones. Table-driven tests loop over named cases and print the case name on failure. Shapes
 * are asserted before elements are compared, because the loops index both vectors by the same
 * position. The tests share no mutable fixture, so they do not depend on their order.
 */
#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <set>

namespace tensor {
namespace ops_tests {
namespace {

// Fills the shape in row-major order with consecutive values, so an element's value is start plus
// its flat index. For example, shape {3, 4} with start -5 holds -5 to 6. Expected values below are
// worked out from this rule.
Array iota(Shape shape, Dtype dtype = Dtype::float32, double start = 0) {
    const std::int64_t n = elementCount(shape, "test");
    return reshape(arange(start, start + static_cast<double>(n), 1.0, dtype), shape);
}

// Operands that exercise dense, transposed, broadcast and sliced layouts.
struct LayoutCase {
    const char* name;
    // Factories rather than arrays, so that one table serves each dtype under test.
    std::function<Array(Dtype)> a;
    std::function<Array(Dtype)> b;
};

// Left operands include negative values to separate floor from truncating semantics. Right
// operands are positive throughout, which keeps the division and remainder references defined. The
// strided slice walks columns 8, 6, 4, 2 backwards, so its first row is 1, -1, -3, -5.
std::vector<LayoutCase> layouts() {
    return {
        {"dense", [](Dtype d) { return iota({3, 4}, d, -5); }, [](Dtype d) { return iota({3, 4}, d, 1); }},
        {"transposed", [](Dtype d) { return transpose(iota({4, 3}, d, -5)); }, [](Dtype d) { return iota({3, 4}, d, 1); }},
        {"broadcast row", [](Dtype d) { return iota({3, 4}, d, -5); }, [](Dtype d) { return iota({4}, d, 1); }},
        {"broadcast both", [](Dtype d) { return iota({3, 1}, d, -2); }, [](Dtype d) { return iota({1, 4}, d, 1); }},
        {"strided slice", [](Dtype d) { return sliceAxis(iota({3, 9}, d, -7), 1, 8, 0, -2); },
         [](Dtype d) { return Array(3).dtype() == d ? Array(3) : astype(Array(3), d); }},
    };
}

// Reference: element i of the broadcast result from the host vectors of broadcast inputs.
void checkBinary(const char* opName, const std::function<Array(const Array&, const Array&)>& op,
                 const std::function<double(double, double)>& reference, Dtype dtype, double tolerance) {
    for (const LayoutCase& layout : layouts()) {
        const Array a = layout.a(dtype);
        const Array b = layout.b(dtype);
        // Broadcasting here serves the reference alone: it gives x and y one entry per result
        // element. The operation below still receives the original operands and has to broadcast
        // them itself.
        const auto both = broadcastArrays({a, b});
        const std::vector<double> x = both[0].toVector<double>();
        const std::vector<double> y = both[1].toVector<double>();
        const Array out = op(a, b);
        // A wrong shape leaves this function at once, since the element loop would otherwise index
        // x and y with positions from a different extent.
        ASSERT_EQ(out.shape(), both[0].shape()) << opName << " " << layout.name;
        const std::vector<double> got = out.toVector<double>();
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double expected = reference(x[i], y[i]);
            // The tolerance is absolute for expected values up to 1 in magnitude and relative
            // above that. With 1/128 and an expected product of 72, a difference of 0.5625 still
            // passes.
            EXPECT_NEAR(got[i], expected, tolerance * std::max(1.0, std::fabs(expected)))
                << opName << " " << layout.name << " " << dtypeName(dtype) << " at " << i;
        }
    }
}

TEST(OpsTests, BinaryOperationsMatchReferenceAcrossLayoutsAndDtypes) {
    struct Case {
        const char* name;
        std::function<Array(const Array&, const Array&)> op;
        std::function<double(double, double)> reference;
    };
    // The references define remainder and floor division by rounding down: -5 and 3 give
    // floor(-5/3) = -2 and remainder 1, where the C++ integer operators would give -1 and -2. The
    // comparison yields booleans, which read back as 0 or 1.
    const Case cases[] = {
        {"add", [](auto& a, auto& b) { return add(a, b); }, [](double x, double y) { return x + y; }},
        {"subtract", [](auto& a, auto& b) { return subtract(a, b); }, [](double x, double y) { return x - y; }},
        {"multiply", [](auto& a, auto& b) { return multiply(a, b); }, [](double x, double y) { return x * y; }},
        {"maximum", [](auto& a, auto& b) { return maximum(a, b); }, [](double x, double y) { return std::max(x, y); }},
        {"remainder", [](auto& a, auto& b) { return remainder(a, b); },
         [](double x, double y) { return x - y * std::floor(x / y); }},
        {"floor_divide", [](auto& a, auto& b) { return floorDivide(a, b); },
         [](double x, double y) { return std::floor(x / y); }},
        {"less", [](auto& a, auto& b) { return less(a, b); }, [](double x, double y) { return double(x < y); }},
    };
    // Tolerances: exact for integers and float32 on small integers; float16/bfloat16 hold these values exactly
    // too, except products that need more than 8 significant bits in bfloat16.
    for (Dtype dtype : {Dtype::int32, Dtype::int64, Dtype::float32, Dtype::float16, Dtype::bfloat16}) {
        for (const Case& c : cases) {
            checkBinary(c.name, c.op, c.reference, dtype, dtype == Dtype::bfloat16 ? 1.0 / 128 : 1e-6);
        }
    }
}

TEST(OpsTests, UnaryMathMatchesReference) {
    struct Case {
        const char* name;
        std::function<Array(const Array&)> op;
        std::function<double(double)> reference;
    };
    // Two operations wrap their input to stay inside their domain: log1p takes the absolute value,
    // and rsqrt takes it plus one, so that the zero in the input does not become a division by
    // zero. Their references apply the same change.
    const Case cases[] = {
        {"exp", [](auto& a) { return exp(a); }, [](double x) { return std::exp(x); }},
        {"log1p", [](auto& a) { return log1p(abs(a)); }, [](double x) { return std::log1p(std::fabs(x)); }},
        {"tanh", [](auto& a) { return tanh(a); }, [](double x) { return std::tanh(x); }},
        {"erf", [](auto& a) { return erf(a); }, [](double x) { return std::erf(x); }},
        {"sigmoid", [](auto& a) { return sigmoid(a); }, [](double x) { return 1 / (1 + std::exp(-x)); }},
        {"silu", [](auto& a) { return silu(a); }, [](double x) { return x / (1 + std::exp(-x)); }},
        {"gelu", [](auto& a) { return gelu(a); }, [](double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }},
        {"gelu_approx", [](auto& a) { return geluApproximate(a); },
         [](double x) { return 0.5 * x * (1 + std::tanh(std::sqrt(2 / M_PI) * (x + 0.044715 * x * x * x))); }},
        {"softplus", [](auto& a) { return softplus(a); }, [](double x) { return std::log1p(std::exp(x)); }},
        {"rsqrt", [](auto& a) { return rsqrt(add(abs(a), Array(1.0f))); }, [](double x) { return 1 / std::sqrt(std::fabs(x) + 1); }},
        {"sign", [](auto& a) { return sign(a); }, [](double x) { return double((x > 0) - (x < 0)); }},
    };
    // Columns 0, 2, ..., 10 of -12 to 11 give the even numbers from -12 to 10, scaled to -9, -7.5,
    // ..., 7.5. These multiples of 1.5 are exact in float16, so the conversion adds no error, and
    // the largest exponential, about 1808, is still within float16's range.
    const Array input = multiply(sliceAxis(iota({2, 12}, Dtype::float32, -12), 1, 0, 12, 2), Array(0.75f));
    const std::vector<double> x = input.toVector<double>();
    for (Dtype dtype : {Dtype::float32, Dtype::float16}) {
        const double tolerance = dtype == Dtype::float32 ? 1e-5 : 2e-3; // float16 keeps 11 bits
        for (const Case& c : cases) {
            const std::vector<double> got = c.op(astype(input, dtype)).toVector<double>();
            for (std::size_t i = 0; i < x.size(); ++i) {
                EXPECT_NEAR(got[i], c.reference(x[i]), tolerance * std::max(1.0, std::fabs(c.reference(x[i]))))
                    << c.name << " " << dtypeName(dtype) << " x=" << x[i];
            }
        }
    }
}

// Pins down the results where integer and floating rules differ: overflow, the sign of a
// remainder, zero divisors, dtype promotion, NaN and infinities.
TEST(OpsTests, IntegerSemantics) {
    const Array big(std::vector<std::int64_t>{INT64_MAX, -7, 7}, Shape{3});
    // Doubling 2^63 - 1 gives 2^64 - 2, which is -2 modulo 2^64.
    EXPECT_EQ(multiply(big, Array(std::int64_t{2})).toVector<std::int64_t>(),
              (std::vector<std::int64_t>{-2, -14, 14})); // wraps
    // The remainder takes the divisor's sign: -7 by 3 is 2 and 7 by -3 is -2. An integer zero
    // divisor yields 0 instead of trapping.
    EXPECT_EQ(remainder(Array({-7, 7, 7}), Array({3, -3, 0})).toVector<int>(), (std::vector<int>{2, -2, 0}));
    EXPECT_EQ(bitwiseXor(Array({0b1100, 5}), Array({0b1010, 5})).toVector<int>(), (std::vector<int>{0b0110, 0}));
    EXPECT_THROW(bitwiseXor(Array(1.0f), Array(2.0f)), InvalidArgument);
    EXPECT_EQ(divide(Array(7), Array(2)).dtype(), Dtype::float32);
    // A floating scalar turns an integer array into float32, but it does not widen an array that
    // is already floating: float16 times 2.0 stays float16. Integer scalars likewise keep int32
    // and uint8.
    EXPECT_EQ((Array({1, 2}) * 2.0).dtype(), Dtype::float32);
    EXPECT_EQ((astype(Array({1.0f}), Dtype::float16) * 2.0).dtype(), Dtype::float16);
    EXPECT_EQ((Array({1, 2}) + 1).dtype(), Dtype::int32);
    EXPECT_EQ((astype(Array({1}), Dtype::uint8) * 3).dtype(), Dtype::uint8);
    // The branches are promoted to a common type before selection; an int32 result would have lost
    // the 0.5.
    EXPECT_EQ(where(Array({true, false}), Array({1, 2}), Array(0.5f)).toVector<float>(), (std::vector<float>{1, 0.5f}));
    EXPECT_EQ(isNaN(Array({NAN, 1.0f})).toVector<bool>(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(std::isnan(maximum(Array(NAN), Array(1.0f)).item<float>()));
    // This is log(0 + 0). The usual form, the maximum plus log1p of the exponential of the
    // difference, would compute -infinity minus -infinity and return NaN, so equal infinities need
    // care.
    EXPECT_FLOAT_EQ(logAddExp(Array(-INFINITY), Array(-INFINITY)).item<float>(), -INFINITY);
    EXPECT_THROW(add(iota({2, 3}), iota({3, 2})), InvalidArgument);
}

TEST(OpsTests, ReductionsMatchReference) {
    // The transpose reverses the axes, so element [i, j, k] here is element [k, j, i] of the
    // original. The values run from -6 to 17, small integers whose sums are exact in float32.
    const Array a = transpose(iota({3, 4, 2}, Dtype::float32, -6)); // [2, 4, 3], non-contiguous
    const std::vector<double> v = contiguous(a).toVector<double>();
    // Valid because v was read from the contiguous copy, which is row-major over [2, 4, 3]: [1, 2,
    // 0] is at (1 * 4 + 2) * 3 + 0 = 18.
    auto at = [&](int i, int j, int k) { return v[(i * 4 + j) * 3 + k]; };
    const Array s = sum(a, {0, 2});
    ASSERT_EQ(s.shape(), (Shape{4}));
    // Entry j collects both outer axes. For j = 0 it adds -6, 2, 10, -5, 3 and 11 to get 15.
    for (int j = 0; j < 4; ++j) {
        double expected = 0;
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k) expected += at(i, j, k);
        EXPECT_DOUBLE_EQ(s.toVector<double>()[j], expected);
    }
    EXPECT_EQ(sum(a, {1}, true).shape(), (Shape{2, 1, 3}));
    EXPECT_DOUBLE_EQ(mean(a).item<double>(), 5.5);
    EXPECT_DOUBLE_EQ(max(a).item<double>(), 17);
    // Values rise along the reduced axis, -6, -4, -2, 0 for the first result, so the minimum is at
    // index 0 of that axis.
    EXPECT_DOUBLE_EQ(min(a, 1).toVector<double>()[0], at(0, 0, 0));
    EXPECT_EQ(sum(Array({true, true, false})).dtype(), Dtype::int32);
    EXPECT_EQ(sum(Array({true, true, false})).item<int>(), 2);
    EXPECT_EQ(argmax(Array({1.0f, 3.0f, 3.0f, 2.0f}), 0).item<int>(), 1); // first on ties
    EXPECT_EQ(argmax(Array({1.0f, 3.0f, 3.0f, 2.0f}), 0).dtype(), Dtype::uint32);
    EXPECT_TRUE(any(Array({false, true})).item<bool>());
    EXPECT_FALSE(all(Array({false, true})).item<bool>());
    EXPECT_EQ(cumsum(Array({1, 2, 3}), 0).toVector<int>(), (std::vector<int>{1, 3, 6}));
    // Reversed and exclusive: each entry is the sum of those after it, so 2 + 3 = 5, then 3, then
    // 0 for the last.
    EXPECT_EQ(cumsum(Array({1, 2, 3}), 0, true, false).toVector<int>(), (std::vector<int>{5, 3, 0}));
    // The exponential of 1000 overflows float32, so the result is finite only if the maximum is
    // taken out before exponentiating.
    EXPECT_NEAR(logSumExp(Array({1000.0f, 1000.0f}), 0).item<float>(), 1000 + std::log(2.0f), 1e-3);
    const Array sm = softmax(astype(Array({1.0f, 2.0f, 3.0f}), Dtype::float16), -1, true);
    EXPECT_EQ(sm.dtype(), Dtype::float16);
    EXPECT_NEAR(sm.toVector<float>()[2], std::exp(3.0) / (std::exp(1.0) + std::exp(2.0) + std::exp(3.0)), 1e-3);
    // A maximum over nothing has no value to return and is refused, while the empty sum further
    // down has the identity 0.
    EXPECT_THROW(max(zeros({0})), InvalidArgument);
    // A slice of nothing but one infinity reduces to that infinity, not to the largest finite value.
    EXPECT_EQ(max(Array({-INFINITY, -INFINITY})).item<float>(), -INFINITY);
    // The step of 2 picks both infinities and skips the 1 between them; reading the elements
    // without the stride would return 1.
    EXPECT_EQ(min(sliceAxis(Array({INFINITY, 1.0f, INFINITY}), 0, 0, 3, 2)).item<float>(), INFINITY);
    EXPECT_EQ(sum(zeros({0})).item<float>(), 0.0f);
}

TEST(OpsTests, IndexingGathersAndScatters) {
    const Array a = iota({3, 4}, Dtype::int32);
    // Negative indices count from the end, so -3 names row 0 of three. Valid non-negative indices
    // stop at 2, which is why 3 throws below.
    EXPECT_EQ(take(a, Array({2, -3}), 0).toVector<int>(), (std::vector<int>{8, 9, 10, 11, 0, 1, 2, 3}));
    EXPECT_EQ(take(a, Array({3, 0}), 1).toVector<int>(), (std::vector<int>{3, 0, 7, 4, 11, 8}));
    EXPECT_THROW(take(a, Array({3}), 0), InvalidArgument);
    EXPECT_THROW(take(a, Array({1.0f}), 0), InvalidArgument);
    // One column index per row: row 0 column 3, row 1 column 0 and row 2 column 1 hold 3, 4 and 9.
    EXPECT_EQ(takeAlongAxis(a, Array(std::vector<int>{3, 0, 1}, {3, 1}), 1).toVector<int>(), (std::vector<int>{3, 4, 9}));
    EXPECT_EQ(putAlongAxis(a, Array(std::vector<int>{0, 0, 0}, {3, 1}), Array(-1), 1).toVector<int>()[4], -1);
    EXPECT_EQ(scatter(zeros({3}, Dtype::int32), Array({2, 0}), Array({5, 6}), 0).toVector<int>(), (std::vector<int>{6, 0, 5}));
    // Both updates address position 1, and duplicates accumulate: 5 + 6 = 11.
    EXPECT_EQ(scatterAdd(zeros({3}, Dtype::int32), Array({1, 1}), Array({5, 6}), 0).toVector<int>(), (std::vector<int>{0, 11, 0}));
    // Starts, stops and strides are given per axis with exclusive stops: rows 1 and 2, columns 1
    // and 3, which are flat positions 5, 7, 9 and 11.
    const Array updated = sliceUpdate(a, Array(-1), {1, 1}, {3, 4}, {1, 2});
    EXPECT_EQ(updated.toVector<int>(), (std::vector<int>{0, 1, 2, 3, 4, -1, 6, -1, 8, -1, 10, -1}));
    EXPECT_EQ(a.toVector<int>()[5], 5); // the input is untouched
}

TEST(OpsTests, MultiIndexScatterWritesSlicesAndAccumulates) {
    // Index arrays for axes 0 and 1 of a [3, 4, 2] array pick [2]-long slices; updates are I + (1, 1, 2).
    const Array base = zeros({3, 4, 2}, Dtype::int32);
    // Read in pairs, these address slices [0, 1], [2, 3] and [0, 1] again, so the duplicate shows
    // whether updates overwrite or add up.
    const Array rows({0, 2, 0}), columns({1, 3, 1});
    const Array updates(std::vector<int>{1, 2, 3, 4, 5, 6}, {3, 1, 1, 2});
    const auto written = scatter(base, {rows, columns}, updates, {0, 1}).toVector<int>();
    EXPECT_EQ(written[(0 * 4 + 1) * 2], 5); // the later duplicate wins
    EXPECT_EQ(written[(0 * 4 + 1) * 2 + 1], 6);
    EXPECT_EQ(written[(2 * 4 + 3) * 2 + 1], 4);
    // Three updates hit two distinct slices of two values, so 4 of the 24 elements are written,
    // none of them with zero.
    EXPECT_EQ(std::count(written.begin(), written.end(), 0), 24 - 4);
    const auto summed = scatterAdd(base, {rows, columns}, updates, {0, 1}).toVector<int>();
    EXPECT_EQ(summed[(0 * 4 + 1) * 2], 6);
    EXPECT_EQ(summed[(0 * 4 + 1) * 2 + 1], 8);
    // Index arrays broadcast ([2, 1] with [3] gives I = [2, 3]); a scalar update fills every slice; the axes
    // may be given in any order and negative.
    const Array grid = scatter(zeros({3, 4}), {Array(std::vector<int>{0, 2}, {2, 1}), Array({0, 1, -1})}, Array(7.0f), {0, -1});
    // Rows 0 and 2 are each combined with columns 0, 1 and -1, the last meaning column 3; row 1 is
    // untouched.
    EXPECT_EQ(grid.toVector<float>(), (std::vector<float>{7, 7, 0, 7, 0, 0, 0, 0, 7, 7, 0, 7}));
    // Index arrays pair with the axes in the order listed: 2 goes to axis 1 and 1 to axis 0, which
    // is element [1, 2], flat position 5.
    const Array swapped = scatter(zeros({2, 3}), {Array({2}), Array({1})}, Array(1.0f), {1, 0});
    EXPECT_EQ(swapped.toVector<float>(), (std::vector<float>{0, 0, 0, 0, 0, 1}));
    // The single-axis form agrees with the general one: updates shaped as take(a, indices, 1).
    const Array a = iota({2, 5}, Dtype::int32);
    const Array idx(std::vector<int>{4, 0, 2, 4}, {2, 2});
    const Array upd = negative(iota({2, 2, 2}, Dtype::int32, 1));
    // Index 4 occurs twice per row. In row 0 it receives -1 and then -4, and the later value
    // remains; in row 1, -8 replaces -5 in the same way.
    EXPECT_EQ(scatter(a, idx, upd, 1).toVector<int>(), (std::vector<int>{-2, 1, -3, 3, -4, -6, 6, -7, 8, -8}));
    EXPECT_EQ(scatterAdd(a, Array({1, 1}), Array(10), 0).toVector<int>()[5], 25);
    // The refusals are, in order: fewer index arrays than axes, a repeated axis, updates without
    // the unit extents for the indexed axes, and column 4 of an axis that is 4 long.
    EXPECT_THROW(scatter(base, {rows}, updates, {0, 1}), InvalidArgument);
    EXPECT_THROW(scatter(base, {rows, columns}, updates, {0, 0}), InvalidArgument);
    EXPECT_THROW(scatter(base, {rows, columns}, zeros({3, 2}, Dtype::int32), {0, 1}), InvalidArgument);
    EXPECT_THROW(scatter(base, {rows, Array({1, 4, 0})}, updates, {0, 1}), InvalidArgument);
}

TEST(OpsTests, RangesAndTriangles) {
    EXPECT_EQ(linspace(0, 1, 5).toVector<float>(), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(linspace(0.1, 0.7, 7).toVector<float>().back(), 0.7f); // the stop value exactly
    // A single sample is the start value, where a step of (stop - start) / (count - 1) would
    // divide by zero. A count of zero gives an empty array and a negative one is refused.
    EXPECT_EQ(linspace(3, 9, 1).toVector<float>(), (std::vector<float>{3}));
    EXPECT_EQ(linspace(3, 9, 0).size(), 0);
    EXPECT_THROW(linspace(0, 1, -1), InvalidArgument);
    EXPECT_EQ(eye(2, 3, 1, Dtype::int32).toVector<int>(), (std::vector<int>{0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(identity(2).toVector<float>(), (std::vector<float>{1, 0, 0, 1}));
    const Array m = iota({2, 2, 3}, Dtype::int32, 1);
    EXPECT_EQ(tril(m).toVector<int>(), (std::vector<int>{1, 0, 0, 4, 5, 0, 7, 0, 0, 10, 11, 0}));
    // The triangle is taken from each 2 x 3 matrix of the batch. With offset 1, column j of row i
    // is kept when j >= i + 1: 2, 3 and 6 from the first matrix.
    EXPECT_EQ(triu(m, 1).toVector<int>(), (std::vector<int>{0, 2, 3, 0, 0, 6, 0, 8, 9, 0, 0, 12}));
    EXPECT_EQ(tril(m, -1).dtype(), Dtype::int32);
    EXPECT_THROW(tril(Array({1, 2})), InvalidArgument);
    // The second operand has shape [1, 3] and is flattened, so the result is [2, 3] and not of
    // higher rank.
    const Array o = outer(Array({1, 2}), iota({1, 3}, Dtype::int32, 1));
    EXPECT_EQ(o.shape(), (Shape{2, 3}));
    EXPECT_EQ(o.toVector<int>(), (std::vector<int>{1, 2, 3, 2, 4, 6}));
    EXPECT_TRUE(stopGradient(m).sharesStorageWith(m));
}

TEST(OpsTests, OperationsTakeAStreamOrDevice) {
    Stream& other = newStream();
    const Array a = iota({4, 3}), b = iota({3}, Dtype::float32, 1);
    const std::vector<float> expected = add(a, b).toVector<float>();
    EXPECT_EQ(add(a, b, other).toVector<float>(), expected);
    EXPECT_EQ(add(a, b, Device::cpu()).toVector<float>(), expected);
    EXPECT_EQ(sum(a, -1, false, other).toVector<float>(), sum(a, -1).toVector<float>());
    EXPECT_EQ(matmul(a, reshape(b, {3, 1}), cpuStream()).toVector<float>(), matmul(a, reshape(b, {3, 1})).toVector<float>());
    // The same explicit key must give the same draw on either stream; without it the two calls
    // could not be compared.
    EXPECT_EQ(random::uniform({5}, 0, 1, Dtype::float32, random::key(3), other).toVector<float>(),
              random::uniform({5}, 0, 1, Dtype::float32, random::key(3)).toVector<float>());
}

TEST(OpsTests, JoiningAndRepeating) {
    const Array a = iota({2, 2}, Dtype::int32);
    EXPECT_EQ(concatenate({a, transpose(a)}, 1).toVector<int>(), (std::vector<int>{0, 1, 0, 2, 2, 3, 1, 3}));
    EXPECT_EQ(concatenate({a, astype(a, Dtype::float32)}).dtype(), Dtype::float32);
    EXPECT_EQ(stack({a, a}, 2).shape(), (Shape{2, 2, 2}));
    const auto parts = split(iota({6}), 3);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].toVector<int>(), (std::vector<int>{4, 5}));
    EXPECT_EQ(pad(Array({1, 2}), {{1, 2}}, Array(9)).toVector<int>(), (std::vector<int>{9, 1, 2, 9, 9}));
    // Edge mode repeats the border elements, so the padding value 0 does not show up in the
    // result.
    EXPECT_EQ(pad(Array({1, 2}), {{2, 1}}, Array(0), PadMode::edge).toVector<int>(), (std::vector<int>{1, 1, 1, 2, 2}));
    EXPECT_EQ(repeat(a, 2, 0).toVector<int>(), (std::vector<int>{0, 1, 0, 1, 2, 3, 2, 3}));
    // More repetitions than axes add a leading axis: [1, 2] becomes two rows of 1, 2, 1, 2.
    EXPECT_EQ(tile(Array({1, 2}), {2, 2}).toVector<int>(), (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(flatten(iota({2, 3, 4}), 1, 2).shape(), (Shape{2, 12}));
    EXPECT_THROW(concatenate({a, iota({3, 3})}), InvalidArgument);
}

// At 2^62, doubling gives 2^63, one past the int64 maximum, and quadrupling gives 2^64, which
// would wrap to 0 and look like an ordinary empty extent.
constexpr std::int64_t huge = std::int64_t{1} << 62;
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// Empty operands whose result extents add or multiply past int64: refused before any extent wraps.
TEST(OpsTests, BuildersRefuseResultExtentsPastInt64) {
    // The zero extent means there are no elements to store, so extents this large can be built
    // without the memory they would suggest.
    const Array rows = zeros({huge, 0});
    const Array columns = zeros({0, huge});
    struct Case {
        const char* name;
        // Delayed in a function so that the exception is raised inside the expectation in the loop
        // and not while the table is being built.
        std::function<Array()> build;
    };
    // Some cases overflow through a single extent, such as 4 + (largest - 2) for the padding.
    // Others overflow through a product: padding a 0-long axis by 2^30 on both sides gives 2^31
    // positions per axis, 2^93 over three. Each 32-bit word of the packed case holds eight 4-bit
    // values, so 2^62 words stand for 2^65.
    const Case cases[] = {
        {"concatenate", [&] { return concatenate({rows, rows}, 0); }},
        {"stack", [&] { return stack({columns, columns}, 1); }},
        {"pad, widths past int64", [] { return pad(zeros({0, 4}), {{0, 0}, {largest, 1}}); }},
        {"pad, extent past int64", [] { return pad(zeros({0, 4}), {{0, 0}, {largest - 2, 0}}); }},
        {"repeat", [&] { return repeat(columns, 4, 1); }},
        {"tile", [&] { return tile(columns, {1, 4}); }},
        {"tile, new leading axis", [&] { return tile(columns, {4, 1, 1}); }},
        {"conv1d, dilated kernel", [] { return conv1d(zeros({1, 4, 1}), zeros({0, huge, 1}), 1, 0, 3); }},
        {"conv3d, padded output", [] { return conv3d(zeros({1, 0, 0, 0, 1}), zeros({1, 1, 1, 1, 1}), {1, 1, 1},
                                                     {1 << 30, 1 << 30, 1 << 30}); }},
        {"conv1d, batch times positions", [] { return conv1d(zeros({huge, 0, 1}), zeros({2, 1, 1}), 1, 4); }},
        {"dequantize, values of the packed words",
         [] { return dequantize(zeros({0, huge}, Dtype::uint32), zeros({0, 1}), zeros({0, 1}), 64, 4); }},
        {"dequantize, values of the scales",
         [] { return dequantize(zeros({0, 8}, Dtype::uint32), zeros({0, huge}), zeros({0, huge}), 64, 4); }},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(c.build(), InvalidArgument) << c.name;
    }
    // Empty operands whose extents fit still work where an intermediate product would not.
    EXPECT_EQ(quantize(zeros({0, huge / 2}), 64, 8).weight.shape(), (Shape{0, huge / 8}));
}

TEST(OpsTests, MatmulMatchesReferenceForLayoutsBroadcastsAndDtypes) {
    struct Case {
        const char* name;
        Array a, b;
    };
    const Case cases[] = {
        {"square", iota({3, 3}, Dtype::float32, -4), iota({3, 3})},
        {"transposed left", transpose(iota({4, 3})), iota({4, 2})},
        {"batch broadcast", iota({2, 1, 2, 3}), iota({3, 3, 2})},
        {"vector", iota({3}), iota({3, 2})},
        {"strided", sliceAxis(iota({2, 6}), 1, 0, 6, 2), iota({3, 2})},
        {"float16", astype(iota({2, 3}), Dtype::float16), astype(iota({3, 2}), Dtype::float16)},
        {"bfloat16 x float32", astype(iota({2, 3}), Dtype::bfloat16), iota({3, 2})},
        // A few rows against long products, by dense columns, by dense rows and by neither.
        {"few rows, transposed right", iota({3, 301}, Dtype::float32, -0.01), transpose(iota({70, 301}, Dtype::float32, 0.001))},
        {"few rows, dense right", iota({2, 45}), iota({45, 130}, Dtype::float32, -0.01)},
        {"few rows, strided right", iota({1, 40}), sliceAxis(iota({40, 260}), 1, 0, 260, 2)},
        // Half-precision weights read in place: a router's float32 row against a transposed bfloat16 matrix.
        {"few rows, transposed bfloat16 right", iota({3, 301}, Dtype::float32, -0.01),
         transpose(astype(iota({70, 301}, Dtype::float32, 0.001), Dtype::bfloat16))},
        {"few rows, dense float16 right", iota({2, 45}), astype(iota({45, 130}, Dtype::float32, -0.01), Dtype::float16)},
        {"many rows", iota({9, 20}), iota({20, 3})},
    };
    for (const Case& c : cases) {
        const Array out = matmul(c.a, c.b);
        EXPECT_EQ(out.dtype(), promoteTypes(c.a.dtype(), c.b.dtype())) << c.name;
        // Reference by broadcasting: sum over k of a[..., m, k, None] * b[..., None, k, n].
        const Array left = c.a.ndim() == 1 ? expandDims(c.a, 0) : c.a;
        const Array right = c.b.ndim() == 1 ? expandDims(c.b, 1) : c.b;
        // Inserting unit axes turns [m, k] and [k, n] into [m, k, 1] and [1, k, n]. Their product
        // is [m, k, n], and summing axis -2 leaves [m, n]; leading batch axes broadcast as usual.
        // Working in float64 keeps the reference's rounding far below the tolerance.
        Array reference = sum(multiply(expandDims(astype(left, Dtype::float64), -1),
                                       expandDims(astype(right, Dtype::float64), -3)), -2);
        // A one-dimensional left operand was treated as a row, so its unit axis is dropped again:
        // [1, 2] becomes [2].
        if (c.a.ndim() == 1) reference = squeeze(reference, {-2});
        ASSERT_EQ(out.shape(), reference.shape()) << c.name;
        const auto got = out.toVector<double>();
        const auto want = reference.toVector<double>();
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], want[i], 1e-3 * std::max(1.0, std::fabs(want[i]))) << c.name << " at " << i;
        }
    }
    EXPECT_THROW(matmul(iota({2, 3}), iota({2, 3})), InvalidArgument);
    EXPECT_THROW(matmul(Array({1, 2}), Array({1, 2})), InvalidArgument);
    // With an inner extent of 0 each output element is an empty sum, so the 2 x 3 result must be
    // filled with zeros and not left unset.
    EXPECT_EQ(matmul(zeros({2, 0}), zeros({0, 3})).toVector<float>(), std::vector<float>(6, 0.0f));
}

TEST(OpsTests, HalfMatmulCrossesTileBoundaries) {
    // Extents past one tile in every dimension (1024 for the output, 512 deep), a transposed operand and a
    // broadcast batch, against float64 BLAS on the same half values. Error: float32 accumulation over k terms
    // plus one rounding to the half type.
    struct Case {
        const char* name;
        Array a, b;
    };
    // Fixed keys make the operands repeat from run to run. The range up to 1 in magnitude also
    // matters for the error bound below.
    const auto draw = [](Shape shape, Dtype dtype, std::uint64_t seed) {
        return random::uniform(shape, -1, 1, dtype, random::key(seed));
    };
    const Case cases[] = {
        {"float16 1100x700x1050", draw({1100, 700}, Dtype::float16, 1), draw({700, 1050}, Dtype::float16, 2)},
        {"bfloat16 transposed, batch", transpose(draw({2, 1, 520, 3}, Dtype::bfloat16, 3), {0, 1, 3, 2}),
         draw({3, 520, 9}, Dtype::bfloat16, 4)},
        {"bfloat16 vector", draw({1030}, Dtype::bfloat16, 5), sliceAxis(draw({1030, 8}, Dtype::bfloat16, 6), 1, 0, 8, 2)},
        {"bfloat16 few rows, transposed", draw({4, 700}, Dtype::bfloat16, 7), transpose(draw({300, 700}, Dtype::bfloat16, 8))},
    };
    for (const Case& c : cases) {
        const Array out = matmul(c.a, c.b);
        // The reference widens the already rounded half values, so the comparison measures the
        // multiplication's error and not that of converting the inputs.
        const Array reference = matmul(astype(c.a, Dtype::float64), astype(c.b, Dtype::float64));
        ASSERT_EQ(out.dtype(), c.a.dtype()) << c.name;
        ASSERT_EQ(out.shape(), reference.shape()) << c.name;
        const double k = static_cast<double>(c.a.dim(-1));
        // Largest relative error of one rounding to nearest: 2^-11 for float16's 11 significant
        // bits and 2^-8 for bfloat16's 8.
        const double unit = c.a.dtype() == Dtype::float16 ? 1.0 / 2048 : 1.0 / 256;
        const auto got = out.toVector<double>();
        const auto want = reference.toVector<double>();
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Each of k additions may err by about 1.2e-7, the float32 epsilon, times a partial
            // sum of at most k, since products do not exceed 1. For k = 700 that allows about
            // 0.059. Stopping at the first failure avoids over a million messages for the largest
            // case.
            ASSERT_NEAR(got[i], want[i], unit * std::fabs(want[i]) + k * 1.2e-7 * k) << c.name << " at " << i;
        }
    }
}

TEST(OpsTests, SortingAndSelection) {
    const Array a(std::vector<float>{3.0f, NAN, 1.0f, 2.0f, 1.0f}, Shape{5});
    EXPECT_EQ(argsort(a).toVector<int>(), (std::vector<int>{2, 4, 3, 0, 1})); // stable, NaN last
    const Array m = Array(std::vector<int>{5, 1, 4, 2, 8, 0}, {2, 3});
    // Each column is sorted on its own: (5, 2), (1, 8) and (4, 0) become (2, 5), (1, 8) and (0,
    // 4).
    EXPECT_EQ(sort(m, 0).toVector<int>(), (std::vector<int>{2, 1, 0, 5, 8, 4}));
    // The third smallest value (4, at position 1) lands at index 2, with smaller values before it.
    const auto part = argpartition(Array({9, 4, 7, 1, 3}), 2).toVector<int>();
    EXPECT_EQ(part[2], 1);
    // Compared as a set because a partition does not promise an order before the chosen index. The
    // top-k values are sorted before their comparison for the same reason.
    EXPECT_EQ(std::set<int>(part.begin(), part.begin() + 2), (std::set<int>{3, 4}));
    std::vector<int> top = topK(Array({9, 4, 7, 1, 3}), 2).toVector<int>();
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<int>{7, 9}));
    EXPECT_THROW(topK(Array({1, 2}), 3), InvalidArgument);

    // The k largest of a row with ties and -infinity, against a stable sort of the positions.
    std::vector<float> row(3000);
    std::mt19937 random(4);
    // With 3000 entries and 40 possible values, each value occurs about 75 times, so the cut at k
    // usually falls among equal values and the tie rule decides which positions are kept.
    for (float& v : row) v = float(int(random() % 40)) - 20;
    // The two smallest entries. At k = 2999 one of them is dropped: position 2500 when earlier
    // ties come first, position 7 when later ones do.
    row[7] = row[2500] = -INFINITY;
    for (const std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(64), std::size_t(2999), std::size_t(3000), std::size_t(4000)}) {
        for (const bool laterFirst : {false, true}) {
            std::vector<std::int64_t> expected(row.size());
            std::iota(expected.begin(), expected.end(), 0);
            // Without laterFirst, stability keeps equal values in ascending position; with it, the
            // larger position goes first. The row holds no NaN, which would break the ordering a
            // sort requires.
            std::stable_sort(expected.begin(), expected.end(), [&](std::int64_t a, std::int64_t b) {
                return row[a] > row[b] || (laterFirst && row[a] == row[b] && a > b);
            });
            // A k beyond the row is cut to its length, so 4000 expects the same 3000 positions as
            // 3000 does, and 0 expects an empty list.
            expected.resize(std::min(k, row.size()));
            EXPECT_EQ(largestPositions(row, k, laterFirst), expected) << k << " " << laterFirst;
        }
    }
}

} // namespace
} // namespace ops_tests
} // namespace tensor
