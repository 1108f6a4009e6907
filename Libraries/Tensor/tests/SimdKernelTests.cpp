// The vector loops against the scalar definitions, on every SIMD target this machine runs. Inputs hold the
// values where vector code tends to go wrong: signed zeros, infinities, NaNs, subnormals, values that round
// to half-way cases or overflow the half types, and lengths that leave a tail after the last full vector.

#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"

#include <gtest/gtest.h>
#include <hwy/aligned_allocator.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace tensor {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Specials first, then values spread over many binades of both signs; 1027 leaves a tail on every width.
std::vector<float> testValues(unsigned seed, std::size_t count = 1027) {
    std::vector<float> values = {0.0f, -0.0f, inf, -inf, nan, 1.0f, -1.0f, 0.5f, -2.5f, 3.5f, 1e-40f, -3e-39f,
                                 6e-8f, -3e-5f, 65504.0f, 65520.0f, 70000.0f, -1e30f, 88.7f, 89.0f, -104.5f, 1e38f,
                                 std::bit_cast<float>(0x3f808000u), std::bit_cast<float>(0x3f818000u),
                                 std::bit_cast<float>(0x38800000u), std::bit_cast<float>(0x387fc000u)};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-30, 12);
    while (values.size() < count) {
        values.push_back(std::ldexp(mantissa(random), exponent(random)));
    }
    return values;
}

Array floatArray(const std::vector<float>& values, Dtype dtype) {
    return dispatchDtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        std::vector<T> converted;
        for (float v : values) converted.push_back(convertElement<T>(v));
        return Array(converted, Shape{std::int64_t(values.size())});
    });
}

// The bits of each element of a float array after the scalar rounding to dtype, as float.
float roundTo(Dtype dtype, float value) {
    return dispatchDtype(dtype, [&](auto tag) -> float {
        using T = typename decltype(tag)::type;
        return convertElement<float>(convertElement<T>(value));
    });
}

bool sameValue(float got, float want) {
    return (std::isnan(got) && std::isnan(want)) || std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want);
}

class SimdKernelTests : public ::testing::TestWithParam<std::int64_t> {
protected:
    void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

struct Operands {
    const char* name;
    std::function<std::pair<Array, Array>(const Array&, const Array&)> shape;
};

// Dense runs, either operand a broadcast scalar, and a strided view that takes the scalar loop.
const Operands operandLayouts[] = {
    {"dense", [](const Array& a, const Array& b) { return std::pair{a, b}; }},
    {"scalar left", [](const Array& a, const Array& b) { return std::pair{sliceAxis(a, 0, 7, 8), b}; }},
    {"scalar right", [](const Array& a, const Array& b) { return std::pair{a, sliceAxis(b, 0, 3, 4)}; }},
    {"strided", [](const Array& a, const Array& b) { return std::pair{sliceAxis(a, 0, 0, a.size(), 2), sliceAxis(b, 0, 0, b.size(), 2)}; }},
};

TEST_P(SimdKernelTests, FloatingBinaryOperationsAreExact) {
    struct Case {
        const char* name;
        std::function<Array(const Array&, const Array&)> op;
        std::function<float(float, float)> reference;
    };
    const Case cases[] = {
        {"add", [](auto& a, auto& b) { return add(a, b); }, [](float x, float y) { return x + y; }},
        {"subtract", [](auto& a, auto& b) { return subtract(a, b); }, [](float x, float y) { return x - y; }},
        {"multiply", [](auto& a, auto& b) { return multiply(a, b); }, [](float x, float y) { return x * y; }},
        {"divide", [](auto& a, auto& b) { return divide(a, b); }, [](float x, float y) { return x / y; }},
        {"maximum", [](auto& a, auto& b) { return maximum(a, b); },
         [](float x, float y) { return std::isnan(x) || std::isnan(y) ? nan : (x > y ? x : y); }},
        {"minimum", [](auto& a, auto& b) { return minimum(a, b); },
         [](float x, float y) { return std::isnan(x) || std::isnan(y) ? nan : (x < y ? x : y); }},
    };
    for (Dtype dtype : {Dtype::float32, Dtype::float16, Dtype::bfloat16}) {
        const Array a = floatArray(testValues(1), dtype);
        const Array b = floatArray(testValues(2), dtype);
        for (const Operands& layout : operandLayouts) {
            const auto [x, y] = layout.shape(a, b);
            const auto both = broadcastArrays({x, y});
            const std::vector<float> xs = both[0].toVector<float>(), ys = both[1].toVector<float>();
            for (const Case& c : cases) {
                const Array out = c.op(x, y);
                ASSERT_EQ(out.dtype(), dtype);
                const std::vector<float> got = out.toVector<float>();
                for (std::size_t i = 0; i < got.size(); ++i) {
                    const float want = roundTo(dtype, c.reference(xs[i], ys[i]));
                    ASSERT_TRUE(sameValue(got[i], want)) << c.name << " " << dtypeName(dtype) << " " << layout.name
                                                         << " x=" << xs[i] << " y=" << ys[i] << " got " << got[i]
                                                         << " want " << want;
                }
            }
        }
    }
}

TEST_P(SimdKernelTests, Int32ArithmeticWraps) {
    std::vector<std::int32_t> xs = {INT32_MAX, INT32_MIN, -1, 0, 7, -7};
    std::vector<std::int32_t> ys = {1, -1, INT32_MIN, 5, INT32_MAX, 3};
    std::mt19937 random(3);
    while (xs.size() < 515) {
        xs.push_back(static_cast<std::int32_t>(random()));
        ys.push_back(static_cast<std::int32_t>(random()));
    }
    const Array a(xs, Shape{std::int64_t(xs.size())}), b(ys, Shape{std::int64_t(ys.size())});
    const auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    const auto sum = add(a, b).toVector<std::int32_t>();
    const auto difference = subtract(a, b).toVector<std::int32_t>();
    const auto product = multiply(a, b).toVector<std::int32_t>();
    const auto high = maximum(a, b).toVector<std::int32_t>();
    const auto low = minimum(a, sliceAxis(b, 0, 2, 3)).toVector<std::int32_t>();
    for (std::size_t i = 0; i < xs.size(); ++i) {
        ASSERT_EQ(sum[i], wrap(std::int64_t{xs[i]} + ys[i])) << i;
        ASSERT_EQ(difference[i], wrap(std::int64_t{xs[i]} - ys[i])) << i;
        ASSERT_EQ(product[i], wrap(static_cast<std::int64_t>(static_cast<std::uint32_t>(xs[i]) * static_cast<std::uint32_t>(ys[i])))) << i;
        ASSERT_EQ(high[i], std::max(xs[i], ys[i])) << i;
        ASSERT_EQ(low[i], std::min(xs[i], ys[2])) << i;
    }
}

TEST_P(SimdKernelTests, UnaryOperationsMatchTheScalarDefinitions) {
    // tolerance: allowed error relative to the reference and absolute, for float32 results; the vector
    // exp, log and tanh are within 4 units in the last place, and gelu's 1 + tanh cancels near -4.
    struct Case {
        const char* name;
        std::function<Array(const Array&)> op;
        std::function<double(double)> reference;
        double relative;
        double absoluteTimesX;
    };
    const auto logistic = [](double x) { return x >= 0 ? 1 / (1 + std::exp(-x)) : std::exp(x) / (1 + std::exp(x)); };
    const Case cases[] = {
        {"abs", [](auto& a) { return abs(a); }, [](double x) { return std::fabs(x); }, 0, 0},
        {"negative", [](auto& a) { return negative(a); }, [](double x) { return 0.0 - x; }, 0, 0},
        {"square", [](auto& a) { return square(a); }, [](double x) { return float(x) * float(x); }, 0, 0},
        {"sqrt", [](auto& a) { return sqrt(a); }, [](double x) { return std::sqrt(float(x)); }, 0, 0},
        {"rsqrt", [](auto& a) { return rsqrt(a); }, [](double x) { return 1.0f / std::sqrt(float(x)); }, 0, 0},
        {"reciprocal", [](auto& a) { return reciprocal(a); }, [](double x) { return 1.0f / float(x); }, 0, 0},
        {"floor", [](auto& a) { return floor(a); }, [](double x) { return std::floor(x); }, 0, 0},
        {"ceil", [](auto& a) { return ceil(a); }, [](double x) { return std::ceil(x); }, 0, 0},
        {"round", [](auto& a) { return round(a); }, [](double x) { return std::nearbyint(x); }, 0, 0},
        {"exp", [](auto& a) { return exp(a); }, [](double x) { return std::exp(x); }, 5e-7, 0},
        {"log", [](auto& a) { return log(a); }, [](double x) { return std::log(x); }, 5e-7, 0},
        {"tanh", [](auto& a) { return tanh(a); }, [](double x) { return std::tanh(x); }, 5e-7, 0},
        {"sigmoid", [](auto& a) { return sigmoid(a); }, logistic, 1e-6, 0},
        {"silu", [](auto& a) { return silu(a); }, [&](double x) { return x * logistic(x); }, 1e-6, 0},
        {"gelu_approx", [](auto& a) { return geluApproximate(a); },
         [](double x) { return 0.5 * x * (1 + std::tanh(std::sqrt(2 / M_PI) * (x + 0.044715 * x * x * x))); }, 1e-6, 1e-6},
    };
    for (Dtype dtype : {Dtype::float32, Dtype::float16, Dtype::bfloat16}) {
        const Array a = floatArray(testValues(4), dtype);
        const std::vector<float> xs = a.toVector<float>();
        // One half-type unit of rounding on top of the float32 error.
        const double rounding = dtype == Dtype::float16 ? 1.0 / 2048 : dtype == Dtype::bfloat16 ? 1.0 / 256 : 0;
        for (const Case& c : cases) {
            const std::vector<float> got = c.op(a).toVector<float>();
            const bool exact = c.relative == 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const double want = c.reference(xs[i]);
                if (exact) {
                    const float rounded = roundTo(dtype, static_cast<float>(want));
                    ASSERT_TRUE(sameValue(got[i], rounded)) << c.name << " " << dtypeName(dtype) << " x=" << xs[i]
                                                            << " got " << got[i] << " want " << rounded;
                } else if (const float rounded = roundTo(dtype, static_cast<float>(want)); !std::isfinite(rounded)) {
                    ASSERT_TRUE(sameValue(got[i], rounded)) << c.name << " " << dtypeName(dtype) << " x=" << xs[i]
                                                            << " got " << got[i];
                } else {
                    const double tolerance = (c.relative + rounding) * std::fabs(want) +
                                             (c.absoluteTimesX > 0 ? c.absoluteTimesX * std::fabs(xs[i]) : 0) + 1e-37 +
                                             (dtype == Dtype::float16 ? 6e-8 : 0);
                    ASSERT_NEAR(got[i], want, tolerance) << c.name << " " << dtypeName(dtype) << " x=" << xs[i];
                }
            }
        }
    }
}

TEST_P(SimdKernelTests, HalfConversionsRoundLikeTheScalarConversion) {
    // Every float16 and bfloat16 bit pattern to float32 and back, and a sweep of float32 bit patterns down.
    std::vector<std::uint16_t> halves(65536);
    for (std::uint32_t i = 0; i < 65536; ++i) halves[i] = static_cast<std::uint16_t>(i);
    std::vector<float> floats;
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 4093) {
        floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    }
    for (std::uint32_t bits : {0x38800000u, 0x387fefffu, 0x33000000u, 0x33000001u, 0x477fefffu, 0x477ff000u, 0x7f800001u}) {
        floats.push_back(std::bit_cast<float>(bits));
    }
    const Array wide(floats, Shape{std::int64_t(floats.size())});
    for (Dtype dtype : {Dtype::float16, Dtype::bfloat16}) {
        const Array raw(halves, Shape{65536});
        const Array up = astype(view(raw, dtype), Dtype::float32);
        const Array back = view(astype(up, dtype), Dtype::uint16);
        const auto upValues = up.toVector<float>();
        const auto backBits = back.toVector<std::uint16_t>();
        for (std::uint32_t i = 0; i < 65536; ++i) {
            const float want = dispatchDtype(dtype, [&](auto tag) -> float {
                using T = typename decltype(tag)::type;
                if constexpr (isHalfType<T>) return static_cast<float>(T::fromBits(static_cast<std::uint16_t>(i)));
                else return 0;
            });
            ASSERT_TRUE(sameValue(upValues[i], want)) << dtypeName(dtype) << " bits " << i;
            if (!std::isnan(want)) {
                ASSERT_EQ(backBits[i], i) << dtypeName(dtype) << " bits " << i;
            }
        }
        const auto down = view(astype(wide, dtype), Dtype::uint16).toVector<std::uint16_t>();
        for (std::size_t i = 0; i < floats.size(); ++i) {
            const std::uint16_t want = dispatchDtype(dtype, [&](auto tag) -> std::uint16_t {
                using T = typename decltype(tag)::type;
                if constexpr (isHalfType<T>) return T(floats[i]).bits;
                else return 0;
            });
            ASSERT_EQ(down[i], want) << dtypeName(dtype) << " from " << std::bit_cast<std::uint32_t>(floats[i]);
        }
    }
}

TEST_P(SimdKernelTests, WhereSelectsEveryElementSize) {
    std::vector<bool> conditions;
    std::mt19937 random(5);
    for (int i = 0; i < 203; ++i) conditions.push_back(random() % 3 == 0);
    const Array condition(conditions, Shape{203});
    for (Dtype dtype : {Dtype::uint8, Dtype::bfloat16, Dtype::int32, Dtype::float32, Dtype::int64}) {
        const Array x = astype(arange(0, 203, 1, Dtype::float32), dtype);
        const Array y = astype(arange(-203, 0, 1, Dtype::float32), dtype);
        const auto got = where(condition, x, y).toVector<double>();
        const auto xs = x.toVector<double>(), ys = y.toVector<double>();
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], conditions[i] ? xs[i] : ys[i]) << dtypeName(dtype) << " at " << i;
        }
    }
}

TEST_P(SimdKernelTests, ReductionsOfDenseRuns) {
    for (Dtype dtype : {Dtype::float32, Dtype::float16, Dtype::bfloat16}) {
        // Rows of finite values: sums are compared with a bound of n units of the largest partial sum.
        std::vector<float> values = testValues(6, 4 * 1031);
        for (float& v : values) {
            if (!std::isfinite(v) || std::fabs(v) > 1000) v = 0.25f;
        }
        const Array a = reshape(floatArray(values, dtype), {4, 1031});
        const auto xs = a.toVector<double>();
        const auto sums = sum(a, -1).toVector<double>();
        const auto means = mean(a, -1).toVector<double>();
        const auto highs = max(a, -1).toVector<double>();
        const auto lows = min(a, -1).toVector<double>();
        for (int r = 0; r < 4; ++r) {
            double exact = 0, magnitude = 0, high = -INFINITY, low = INFINITY;
            for (int i = 0; i < 1031; ++i) {
                const double v = xs[r * 1031 + i];
                exact += v;
                magnitude += std::fabs(v);
                high = std::max(high, v);
                low = std::min(low, v);
            }
            const double rounding = dtype == Dtype::float32 ? 0 : std::fabs(exact) / (dtype == Dtype::float16 ? 1024 : 128);
            EXPECT_NEAR(sums[r], exact, 1031 * 6e-8 * magnitude + rounding) << dtypeName(dtype);
            EXPECT_NEAR(means[r], exact / 1031, (1031 * 6e-8 * magnitude + rounding) / 1031 + 1e-7) << dtypeName(dtype);
            EXPECT_EQ(highs[r], high) << dtypeName(dtype);
            EXPECT_EQ(lows[r], low) << dtypeName(dtype);
        }
        // A NaN anywhere in a row, also in the tail after the last full vector, makes its max and min NaN.
        for (std::int64_t position : {0, 517, 1030}) {
            const Array withNaN = sliceUpdate(a, Array(nan), {1, position}, {2, position + 1});
            const auto h = max(withNaN, -1).toVector<float>();
            EXPECT_TRUE(std::isnan(h[1])) << dtypeName(dtype) << " at " << position;
            EXPECT_FALSE(std::isnan(h[0]));
            EXPECT_TRUE(std::isnan(min(withNaN, -1).toVector<float>()[1]));
        }
    }
}

// The recurrence step against a double-precision definition: lengths below, at and past two vectors of every
// width, states decayed and fed in place as well as into a second buffer.
TEST_P(SimdKernelTests, StateStepFeedsAndReadsEveryState) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    const auto draw = [&](std::size_t count) {
        std::vector<float> values(count);
        for (float& v : values) v = uniform(random);
        return values;
    };
    for (const std::size_t n : {1, 7, 16, 33, 128, 131}) {
        for (const bool inPlace : {false, true}) {
            const std::size_t rows = 5;
            const std::vector<float> state = draw(rows * n), x = draw(rows), b = draw(n), c = draw(n);
            const float decay = 0.75f, scale = 0.3f;
            std::vector<float> out = inPlace ? state : std::vector<float>(rows * n, nan), y(rows, nan);
            kernels::simd::stateStep(inPlace ? out.data() : state.data(), out.data(), rows, n, decay, x.data(), scale,
                                     b.data(), c.data(), y.data());
            for (std::size_t r = 0; r < rows; ++r) {
                double readOut = 0, magnitude = 0;
                for (std::size_t j = 0; j < n; ++j) {
                    const double want = double(state[r * n + j]) * decay + double(x[r]) * scale * b[j];
                    EXPECT_NEAR(out[r * n + j], want, 4e-7 * (std::fabs(want) + 4)) << "n " << n << ", row " << r << ", state " << j;
                    readOut += want * c[j];
                    magnitude += std::fabs(want * c[j]);
                }
                EXPECT_NEAR(y[r], readOut, 2e-7 * double(n + 4) * (magnitude + 1)) << "n " << n << ", row " << r;
            }
            if (!inPlace) {
                // Streamed past the caches (rows that are whole aligned vectors) or not, the same values.
                const auto streamed = hwy::AllocateAligned<float>(rows * n);
                std::vector<float> streamedY(rows, nan);
                kernels::simd::stateStep(state.data(), streamed.get(), rows, n, decay, x.data(), scale, b.data(),
                                         c.data(), streamedY.data(), true);
                EXPECT_EQ(std::vector<float>(streamed.get(), streamed.get() + rows * n), out) << "n " << n;
                EXPECT_EQ(streamedY, y) << "n " << n;
            }
        }
    }
}

std::string targetName(const ::testing::TestParamInfo<std::int64_t>& info) { return hwy::TargetName(info.param); }

// The sampling loops: the softmax normaliser and its bands, the tempered weights in double, the indices at least a
// floor, and the random words
// at chosen positions, on logit-like rows with -infinity entries, ties and tails after the last full vector.
TEST_P(SimdKernelTests, SamplingLoopsMatchTheirDefinitions) {
    namespace simd = kernels::simd;
    struct Case {
        const char* name;
        std::size_t count;
        float spread;
        int infinityEvery; // 0: none
        float floor;
    };
    const Case cases[] = {
        {"wide row with a tail", 1027, 3, 0, 2},
        {"row with -infinity entries", 517, 5, 3, -1},
        {"ties", 256, 0, 0, 0},
        {"shorter than a vector", 3, 1, 2, -inf},
        {"empty", 0, 1, 0, 0},
    };
    std::mt19937 generator(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::normal_distribution<float> normal(0, c.spread > 0 ? c.spread : 1);
        std::vector<float> x(c.count);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = c.spread > 0 ? normal(generator) : 1.5f;
            if (c.infinityEvery > 0 && i % std::size_t(c.infinityEvery) == 0) x[i] = -inf;
        }
        const float top = x.empty() ? 0 : *std::max_element(x.begin(), x.end());
        // Each term as the exp loop gives it; bands of width 1/4, the last taking the rest.
        std::vector<float> terms(x.size());
        simd::binary(simd::BinaryOp::subtract, Dtype::float32, x.data(), false, &top, true, terms.data(), x.size());
        simd::unary(simd::UnaryOp::exp, Dtype::float32, terms.data(), terms.data(), x.size());
        constexpr std::size_t bandCount = 8;
        double total = 0;
        std::vector<double> expectedBands(bandCount, 0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            total += terms[i];
            expectedBands[std::size_t(std::min((top - x[i]) * 4.0f, float(bandCount - 1)))] += terms[i];
        }
        std::vector<double> bands(bandCount, 0);
        EXPECT_NEAR(simd::expSum(x.data(), x.size(), top), total, 1e-12 * total);
        EXPECT_NEAR(simd::expSum(x.data(), x.size(), top, 4, bands.data(), bandCount), total, 1e-12 * total);
        for (std::size_t b = 0; b < bandCount; ++b) EXPECT_NEAR(bands[b], expectedBands[b], 1e-12 * total) << b;

        // The tempered weights in double against the C library's exp, whole and by blocks of 100 above a floor.
        const double temperature = 0.7;
        const double weightFloor = 0.05;
        double temperedTotal = 0;
        std::vector<double> expectedBlocks((x.size() + 99) / 100, 0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double w = std::exp(double(x[i] - top) / temperature);
            temperedTotal += w;
            if (w >= weightFloor) expectedBlocks[i / 100] += w;
        }
        std::vector<double> blocks(expectedBlocks.size(), -1);
        std::size_t nearFloor = 1;
        EXPECT_NEAR(simd::expScaledSum(x.data(), x.size(), top, temperature), temperedTotal, 1e-12 * temperedTotal);
        EXPECT_NEAR(simd::expScaledSum(x.data(), x.size(), top, temperature, weightFloor, 100, blocks.data(), &nearFloor),
                    temperedTotal, 1e-12 * temperedTotal);
        EXPECT_EQ(nearFloor, 0U);
        for (std::size_t b = 0; b < blocks.size(); ++b) EXPECT_NEAR(blocks[b], expectedBlocks[b], 1e-12 * temperedTotal) << b;
        const auto finite = std::find_if(x.begin(), x.end(), [](float v) { return v > -inf; });
        if (finite != x.end()) {
            const double onTheFloor = std::exp(double(*finite - top) / temperature);
            simd::expScaledSum(x.data(), x.size(), top, temperature, onTheFloor, 100, blocks.data(), &nearFloor);
            EXPECT_GE(nearFloor, 1U);
        }

        std::vector<std::uint32_t> expectedIndices;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x[i] >= c.floor) expectedIndices.push_back(std::uint32_t(i));
        }
        std::vector<std::uint32_t> indices(x.size() + simd::indicesSlack);
        indices.resize(simd::indicesAtLeast(x.data(), x.size(), c.floor, indices.data()));
        EXPECT_EQ(indices, expectedIndices);
        // The same entries apart from the single-precision sum of the others' tempered weights, within its bound.
        for (const double scale : {1.0, 1 / temperature}) {
            double exactBelow = 0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!(x[i] >= c.floor)) exactBelow += std::exp(double(x[i] - top) * scale);
            }
            std::vector<std::uint32_t> kept(x.size() + simd::indicesSlack);
            std::size_t keptCount = 0;
            const simd::TailSum below =
                simd::expSumBelow(x.data(), x.size(), top, scale, c.floor, kept.data(), &keptCount);
            kept.resize(keptCount);
            EXPECT_EQ(kept, expectedIndices) << scale;
            EXPECT_LE(std::abs(below.sum - exactBelow), below.error) << scale;
            EXPECT_LE(below.error, 1e-5 * exactBelow + 1e-30) << scale;
        }

        // Every other position from the third, and the last: words of both halves of a block.
        const Array key = random::key(c.count);
        const std::vector<std::uint32_t> all = random::bits(Shape{std::int64_t(c.count)}, key).toVector<std::uint32_t>();
        const std::vector<std::uint32_t> words = key.toVector<std::uint32_t>();
        std::vector<std::int64_t> positions;
        for (std::size_t i = 2; i < c.count; i += 2) positions.push_back(std::int64_t(i));
        if (c.count > 0) positions.push_back(std::int64_t(c.count - 1));
        std::vector<std::uint32_t> drawn(positions.size());
        simd::threefryWords(words[0], words[1], positions.data(), drawn.data(), positions.size());
        for (std::size_t k = 0; k < positions.size(); ++k) EXPECT_EQ(drawn[k], all[std::size_t(positions[k])]) << positions[k];
        // Runs of consecutive positions from an odd and from an even one, broken once: the run's own loop and the
        // general one.
        for (const std::int64_t first : {1, 2}) {
            positions.clear();
            for (std::int64_t i = first; i < std::int64_t(c.count); ++i) {
                if (i != std::int64_t(c.count) / 2) positions.push_back(i);
            }
            drawn.assign(positions.size(), 0);
            simd::threefryWords(words[0], words[1], positions.data(), drawn.data(), positions.size());
            for (std::size_t k = 0; k < positions.size(); ++k) {
                EXPECT_EQ(drawn[k], all[std::size_t(positions[k])]) << positions[k] << " from " << first;
            }
        }
    }
}

// Each tempered weight within a few units in the last place of the C library's exp, and of its exponent, which is
// taken as a product by the temperature's reciprocal; over the whole range of differences from the top (rows of nine
// equal entries: a whole vector and a tail), and none of the weights too small to count.
TEST_P(SimdKernelTests, TemperedWeightsFollowTheCLibrarysExp) {
    namespace simd = kernels::simd;
    std::vector<float> differences = {0.0f, -0.0f, -1e-30f, -1e-7f, -0.001f, -0.35f, -0.5f, -1, -2.75f, -10, -87.3f,
                                      -104, -300.5f, -489.9f, -699.99f, -700.01f, -745, -2000, -inf};
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> spread(-720, 0);
    for (int i = 0; i < 2000; ++i) differences.push_back(spread(generator));
    for (const double temperature : {1.0, 0.7, 1.5, 0.05, 3.0}) {
        for (const float d : differences) {
            const std::vector<float> row(9, d);
            const double expected = std::exp(double(d - 0.0f) / temperature);
            const double weight = simd::expScaledSum(row.data(), row.size(), 0.0f, temperature) / 9;
            if (expected < 1e-300) {
                EXPECT_LE(weight, 1e-300) << d << " at " << temperature;
            } else {
                const double exponent = std::abs(double(d) / temperature);
                EXPECT_NEAR(weight, expected, (1e-15 + 3e-16 * exponent) * expected) << d << " at " << temperature;
            }
        }
    }
}

// The single-precision weights of the sum below a floor, one difference at a time over their whole range (rows of
// nine equal entries: a whole vector and a tail): each sum within its bound of the exact exp, and the bound a few units
// in the last place of the weight (with the exponent's share under a temperature).
TEST_P(SimdKernelTests, WeightsBelowAFloorStayWithinTheirBound) {
    namespace simd = kernels::simd;
    std::vector<float> differences = {0.0f, -0.0f,  -1e-30f, -1e-7f,  -0.001f, -0.3465f, -0.3466f, -0.5f, -1,  -2.75f,
                                      -10,  -86.9f, -87,     -87.01f, -87.4f,  -88,      -104,     -300,  -inf};
    std::mt19937 generator(6);
    std::uniform_real_distribution<float> spread(-90, 0);
    for (int i = 0; i < 20000; ++i) differences.push_back(spread(generator));
    std::vector<std::uint32_t> kept(9 + simd::indicesSlack);
    for (const double scale : {1.0, 1 / 0.7, 1 / 1.5, 20.0}) {
        for (const float d : differences) {
            const std::vector<float> row(9, d);
            const double exact = 9 * std::exp(double(d) * scale);
            const double exponent = std::isfinite(d) ? std::abs(double(d) * scale) : 0;
            std::size_t keptCount = 1;
            const simd::TailSum below =
                simd::expSumBelow(row.data(), row.size(), 0.0f, scale, 1.0f, kept.data(), &keptCount);
            EXPECT_EQ(keptCount, 0U);
            EXPECT_LE(std::abs(below.sum - exact), below.error) << d << " at " << scale;
            EXPECT_LE(below.error, (0x1p-20 + 0x1p-21 * exponent) * exact + 1e-36) << d << " at " << scale;
        }
    }
}

// The mass above a band and the band's entries against the band of each entry by its definition, on a row with ties,
// -infinity entries and a tail.
TEST_P(SimdKernelTests, BandMassMatchesEachEntrysBand) {
    namespace simd = kernels::simd;
    std::mt19937 generator(8);
    std::normal_distribution<float> normal(0, 2);
    const float top = 3.5f;
    std::vector<float> values(1037);
    std::vector<float> weights(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = i % 7 == 0 ? top - 0.25f : std::min(top, normal(generator));
        if (i % 11 == 0) values[i] = -inf;
        weights[i] = std::exp(values[i] - top);
    }
    std::vector<std::uint32_t> above(values.size() + simd::indicesSlack);
    std::vector<std::uint32_t> inBand(values.size() + simd::indicesSlack);
    for (const float band : {0.0f, 4.0f, 17.0f, 63.0f, 64.0f}) {
        double mass = 0;
        std::vector<std::uint32_t> expectedAbove;
        std::vector<std::uint32_t> expectedInBand;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int of = int(std::min((top - values[i]) * 16, 63.0f));
            if (float(of) < band) {
                mass += weights[i];
                expectedAbove.push_back(std::uint32_t(i));
            } else if (float(of) == band) {
                expectedInBand.push_back(std::uint32_t(i));
            }
        }
        const simd::BandMass got = simd::bandMass(values.data(), weights.data(), values.size(), top, 16, 63, band,
                                                  above.data(), inBand.data());
        EXPECT_NEAR(got.mass, mass, 1e-12 * (1 + mass)) << band;
        EXPECT_EQ(std::vector<std::uint32_t>(above.begin(), above.begin() + std::ptrdiff_t(got.entries)), expectedAbove)
            << band;
        EXPECT_EQ(std::vector<std::uint32_t>(inBand.begin(), inBand.begin() + std::ptrdiff_t(got.inBand)),
                  expectedInBand)
            << band;
        EXPECT_EQ(simd::bandMass(values.data(), weights.data(), values.size(), top, 16, 63, band).entries, got.entries);
    }
}

// The bounds of noisy logits over the uniform draws of every fifth word's 24 bits, and both ends: with each logit the
// negative of its draw's noise (as random::categorical computes it), every entry ties for the largest and must
// contend. A draw of 0 (infinite noise) beats every other; -infinity never contends.
TEST_P(SimdKernelTests, GumbelContendersBoundEveryDrawsNoise) {
    namespace simd = kernels::simd;
    const auto noiseOf = [](std::uint32_t m) {
        const float u = float(m) * (1.0f / 16777216.0f);
        return -std::log(-std::log1p(-u));
    };
    constexpr std::size_t batch = 4099;
    std::vector<float> logits;
    std::vector<std::uint32_t> words;
    std::vector<float> upper(batch);
    std::vector<std::uint32_t> out(batch + simd::indicesSlack);
    std::mt19937 generator(4);
    const auto contenders = [&] {
        out.resize(batch + simd::indicesSlack);
        out.resize(simd::gumbelContenders(logits.data(), words.data(), logits.size(), upper.data(), out.data()));
        return out;
    };
    std::vector<std::uint32_t> draws;
    for (std::uint32_t m = 1; m < (1U << 24); m += 5) draws.push_back(m);
    draws.push_back((1U << 24) - 1);
    for (std::size_t begin = 0; begin < draws.size(); begin += batch) {
        logits.clear();
        words.clear();
        for (std::size_t k = begin; k < std::min(draws.size(), begin + batch); ++k) {
            logits.push_back(-noiseOf(draws[k]));
            words.push_back(draws[k] << 8 | (generator() & 255));
        }
        ASSERT_EQ(contenders().size(), logits.size()) << "draws from " << draws[begin];
    }
    logits = {0, -inf, 3, -inf, -1e30f};
    words = {5U << 8, 0, 77U << 24, 0, 0};
    EXPECT_EQ(contenders(), (std::vector<std::uint32_t>{4}));
    logits = {-inf, -inf};
    words = {0, 1U << 8};
    EXPECT_TRUE(contenders().empty());
}

// The whole row's contenders, its words made where the bounds need them: with each logit the negative of its position's
// noise every finite entry ties for the largest and must contend (a ceiling that fell below a noisy logit would drop
// some), and over rows of any length, with holes, each key's draw is the whole row's draw by categorical().
TEST_P(SimdKernelTests, RowGumbelContendersKeepEveryTieAndTheDraw) {
    namespace simd = kernels::simd;
    std::mt19937 generator(6);
    std::normal_distribution<float> normal(0, 3);
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{4099}}) {
        const Array key = random::key(size * 0x9E3779B97F4A7C15ULL);
        const std::vector<std::uint32_t> words = random::bits(Shape{std::int64_t(size)}, key).toVector<std::uint32_t>();
        const std::vector<std::uint32_t> keyWords = key.toVector<std::uint32_t>();
        std::vector<float> row(size);
        std::vector<std::uint32_t> expected;
        for (std::size_t i = 0; i < size; ++i) {
            const float u = float(words[i] >> 8) * (1.0f / 16777216.0f);
            row[i] = i % 5 == 3 ? -inf : std::log(-std::log1p(-u));
            if (row[i] != -inf) expected.push_back(std::uint32_t(i));
        }
        std::vector<float> upper(size + simd::indicesSlack);
        std::vector<std::uint32_t> out(size + simd::indicesSlack);
        out.resize(
            simd::rowGumbelContenders(row.data(), size, 0, 1, keyWords[0], keyWords[1], upper.data(), out.data()));
        EXPECT_EQ(out, expected) << size;

        for (float& value : row) value = value == -inf || generator() % 7 == 0 ? -inf : normal(generator);
        row[size / 2] = 2;
        for (const float divisor : {1.0f, 0.7f, 1e-3f}) {
            std::vector<float> scaled(size);
            for (std::size_t i = 0; i < size; ++i) scaled[i] = (row[i] - 2) / divisor;
            const Array whole(scaled, Shape{1, std::int64_t(size)});
            for (std::uint64_t seed = 0; seed < 40; ++seed) {
                const Array drawKey = random::key(seed * 0x9E3779B97F4A7C15ULL + size);
                EXPECT_EQ(random::categoricalOfRow(row, 2, divisor, drawKey),
                          random::categorical(whole, -1, drawKey).item<std::uint32_t>())
                    << size << " divisor " << divisor << " seed " << seed;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SimdKernelTests, ::testing::ValuesIn(hwy::SupportedAndGeneratedTargets()), targetName);

} // namespace
} // namespace tensor
