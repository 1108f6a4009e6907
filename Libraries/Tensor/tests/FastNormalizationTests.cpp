/*
 * Compares fast::rmsNorm and fast::layerNorm with a plain double-precision loop over rows, and
 * fast::rmsScale with rmsNorm itself. Inputs are created in the tested dtype and read back through
 * hostValues, so the reference starts from the same stored values as the kernel and only the
 * kernel's own error counts against the tolerance. The TEST_P cases repeat for each SIMD target,
 * while the TEST cases cover numerical extremes and argument checks once, on the target that
 * Highway picks.
 */
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <functional>
#include <optional>

namespace tensor {
namespace {

using kerneltest::expectClose;
using kerneltest::hostValues;
using kerneltest::randomArray;
using kerneltest::storageTolerance;

// Row-by-row reference in double: layer norm subtracts the mean, RMS norm does not.
std::vector<double> referenceNormalize(const std::vector<double>& x, std::int64_t width, const std::vector<double>* weight,
                                       const std::vector<double>* bias, double eps, bool centre) {
    // The size of x must be a multiple of width. With eps 0, no centring and a row {3, 4}, squares
    // is 25, scale is 1/sqrt(12.5) = 0.283 and the row becomes {0.849, 1.131}.
    std::vector<double> out(x.size());
    for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(width)) {
        // Left at 0 for RMS norm, which turns the variance below into the plain mean square.
        double mean = 0;
        if (centre) {
            for (std::int64_t i = 0; i < width; ++i) mean += x[start + i];
            mean /= static_cast<double>(width);
        }
        double squares = 0;
        for (std::int64_t i = 0; i < width; ++i) squares += (x[start + i] - mean) * (x[start + i] - mean);
        const double scale = 1.0 / std::sqrt(squares / static_cast<double>(width) + eps);
        for (std::int64_t i = 0; i < width; ++i) {
            double y = (x[start + i] - mean) * scale;
            // The weight goes in before the bias, so the bias is added unscaled; a null pointer
            // skips its step.
            if (weight) y *= (*weight)[i];
            if (bias) y += (*bias)[i];
            out[start + i] = y;
        }
    }
    return out;
}

struct InputCase {
    const char* name;
    // An input whose last axis has `width` channels, in a particular layout.
    std::function<Array(std::int64_t width, Dtype dtype)> make;
};

// The dense case is shifted by 0.5 so that its rows have a clear mean, which separates layer norm
// from RMS norm. The other two reach their shape by transposing: {4, 3, w} becomes {3, 4, w} with
// its rows reordered, and {w, 6} becomes {6, w}, where neighbours in a row were 6 elements apart
// in the source.
std::vector<InputCase> inputCases() {
    return {
        {"dense", [](std::int64_t w, Dtype d) { return randomArray({3, 5, w}, d, 1, 2.0) + astype(Array(0.5), d); }},
        {"rows of a transposed view", [](std::int64_t w, Dtype d) { return transpose(randomArray({4, 3, w}, d, 2), {1, 0, 2}); }},
        {"strided last axis", [](std::int64_t w, Dtype d) { return transpose(randomArray({w, 6}, d, 3)); }},
    };
}

// A fixture of its own, because GoogleTest does not allow TEST and TEST_P cases to share a suite
// name.
class FastNormalizationTargetTests : public kerneltest::SimdTargetTest {};

TEST_P(FastNormalizationTargetTests, RmsAndLayerNormMatchReference) {
    for (Dtype dtype : kerneltest::kernelDtypes()) {
        // 7 and 1003 are odd, so they leave a tail at any vector width above one lane: 1003 is 62
        // vectors of 16 and 11 over. At width 1 layer norm subtracts the only value from itself,
        // leaving just the bias.
        for (std::int64_t width : {1, 7, 64, 1003}) {
            for (const InputCase& input : inputCases()) {
                const Array x = input.make(width, dtype);
                const Array weight = randomArray({width}, dtype, 10);
                // Stays float32 for every input dtype, so the half-precision runs also mix types.
                const Array bias = randomArray({width}, Dtype::float32, 11);
                const std::vector<double> xs = hostValues(x), ws = hostValues(weight), bs = hostValues(bias);
                const std::string what = std::string(input.name) + " " + std::string(dtypeName(dtype)) + " width " +
                                         std::to_string(width);
                const double tolerance = storageTolerance(dtype);

                const Array rms = fast::rmsNorm(x, weight, 1e-5f);
                ASSERT_EQ(rms.shape(), x.shape()) << what;
                ASSERT_EQ(rms.dtype(), dtype) << what;
                expectClose(hostValues(rms), referenceNormalize(xs, width, &ws, nullptr, 1e-5, false), tolerance,
                            "rms_norm " + what);
                expectClose(hostValues(fast::rmsNorm(x, std::nullopt, 1e-5f)),
                            referenceNormalize(xs, width, nullptr, nullptr, 1e-5, false), tolerance,
                            "rms_norm without weight " + what);
                expectClose(hostValues(fast::layerNorm(x, weight, bias, 1e-5f)),
                            referenceNormalize(xs, width, &ws, &bs, 1e-5, true), tolerance, "layer_norm " + what);
                expectClose(hostValues(fast::layerNorm(x, std::nullopt, std::nullopt, 1e-5f)),
                            referenceNormalize(xs, width, nullptr, nullptr, 1e-5, true), tolerance,
                            "layer_norm without weight and bias " + what);
            }
        }
    }
}

// Steps that normalise rows themselves multiply by this factor and must get rmsNorm's bits, tails included.
TEST_P(FastNormalizationTargetTests, RmsScaleIsTheFactorRmsNormMultipliesBy) {
    for (std::int64_t width : {1, 7, 64, 1003, 2048}) {
        const std::vector<float> x = randomArray({2, width}, Dtype::float32, 12, 3.0).toVector<float>();
        const std::vector<float> normed =
            fast::rmsNorm(Array(x, {2, width}), std::nullopt, 1e-6f).toVector<float>();
        for (std::int64_t row = 0; row < 2; ++row) {
            // The factor belongs to a single row, so it is computed afresh from each row's first
            // element.
            const float scale = fast::rmsScale(x.data() + row * width, width, 1e-6f);
            for (auto i = static_cast<std::size_t>(row * width); i < static_cast<std::size_t>((row + 1) * width); ++i) {
                // Exact equality holds only if rmsNorm rounds once, in this same product; dividing
                // by the root instead could change the last bit.
                ASSERT_EQ(normed[i], x[i] * scale) << "width " << width << " at " << i;
            }
        }
    }
}

TEST(FastNormalizationTests, LayerNormStaysAccurateFarFromZeroAndOnConstantRows) {
    // A one-pass E[x²] − E[x]² in float32 loses the variance of values around 3000 entirely.
    const Array noise = randomArray({2, 256}, Dtype::float32, 5, 0.01);
    const Array x = noise + 3000.0;
    const std::vector<double> xs = hostValues(x);
    // With eps 0 nothing masks a wrong variance. The true one is about 1e-4, while float32 squares
    // near 9e6 are spaced a whole 1 apart.
    expectClose(hostValues(fast::layerNorm(x, std::nullopt, std::nullopt, 0.0f)),
                referenceNormalize(xs, 256, nullptr, nullptr, 0.0, true), 2e-3, "offset rows");
    // A constant row has zero variance: eps keeps it finite and the output is the bias.
    const Array constant = full({1, 33}, Array(7.0f));
    const Array bias = randomArray({33}, Dtype::float32, 6);
    // Each 7 - 7 = 0 is multiplied by 1/sqrt(1e-6) = 1000 and stays 0; with eps 0 it would be 0
    // times infinity, which is NaN.
    expectClose(hostValues(fast::layerNorm(constant, std::nullopt, bias, 1e-6f)), hostValues(bias), 1e-6, "constant row");
    // An all-zero row under RMS norm stays zero.
    expectClose(hostValues(fast::rmsNorm(zeros({2, 9}), std::nullopt, 1e-6f)), std::vector<double>(18, 0.0), 0, "zero row");
}

TEST(FastNormalizationTests, RefusesBadArguments) {
    const Array x = ones({2, 8});
    // A weight or bias must have exactly one axis, as long as the input's last: {7} has the wrong
    // length, and {1, 8} the wrong rank despite its 8 elements.
    EXPECT_THROW(fast::rmsNorm(x, ones({7}), 1e-5f), InvalidArgument);
    EXPECT_THROW(fast::rmsNorm(x, ones({1, 8}), 1e-5f), InvalidArgument);
    EXPECT_THROW(fast::layerNorm(x, std::nullopt, ones({9}), 1e-5f), InvalidArgument);
    EXPECT_THROW(fast::rmsNorm(ones({2, 8}, Dtype::int32), std::nullopt, 1e-5f), InvalidArgument);
    EXPECT_THROW(fast::rmsNorm(x, ones({8}, Dtype::int32), 1e-5f), InvalidArgument);
    // A scalar has no last axis to normalise over.
    EXPECT_THROW(fast::rmsNorm(Array(1.0f), std::nullopt, 1e-5f), InvalidArgument);
    // No rows is not an error: the empty shape comes back unchanged.
    EXPECT_EQ(fast::rmsNorm(zeros({0, 8}), ones({8}), 1e-5f).shape(), (Shape{0, 8}));
}

INSTANTIATE_TEST_SUITE_P(Targets, FastNormalizationTargetTests, ::testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         kerneltest::simdTargetName);

} // namespace
} // namespace tensor
