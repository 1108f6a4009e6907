/*
 * Compares fast::rope, which rotates pairs of channels by an angle that grows with token position,
 * with a double-precision reference. Each case builds an input, gets inverse frequencies from
 * baseFrequencies or from an explicit array, and passes both to referenceRope along with the
 * offsets. The table of cases runs on each SIMD target; per-batch offsets and refused arguments
 * are tested once, outside that loop.
 */
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <optional>

namespace tensor {
namespace {

using kerneltest::expectClose;
using kerneltest::hostValues;
using kerneltest::randomArray;
using kerneltest::storageTolerance;

// x is [B, ..., T, D] flattened row-major; offsets has one entry or one per batch entry.
std::vector<double> referenceRope(const std::vector<double>& x, const Shape& shape, int dims, bool traditional,
                                  const std::vector<double>& inverseFrequencies, double scale,
                                  const std::vector<std::int64_t>& offsets) {
    // The shape needs at least two axes. For {3, 2, 4, 32} there are 24 rows, 8 per batch entry;
    // with offsets {0, 7, 100}, row 13 falls in entry 1 at token 13 % 4 = 1, so its position is 7
    // + 1 = 8.
    const std::int64_t width = shape.back();
    const std::int64_t tokens = shape[shape.size() - 2];
    const std::int64_t rows = static_cast<std::int64_t>(x.size()) / width;
    const std::int64_t rowsPerBatch = rows / shape[0];
    // Starting from a copy lets channels from dims onwards pass through unrotated.
    std::vector<double> out = x;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::int64_t offset = offsets.size() == 1 ? offsets[0] : offsets[r / rowsPerBatch];
        // The token index restarts for each head, and scale applies to the offset too: offset 3,
        // token 2 and scale 0.25 give 1.25.
        const double position = static_cast<double>(offset + r % tokens) * scale;
        for (int i = 0; i < dims / 2; ++i) {
            // With dims 64, the traditional layout pairs channels (0, 1), (2, 3) and so on; the
            // other pairs (0, 32), (1, 33).
            const std::int64_t a = r * width + (traditional ? 2 * i : i);
            const std::int64_t b = r * width + (traditional ? 2 * i + 1 : i + dims / 2);
            const double angle = position * inverseFrequencies[i];
            out[a] = x[a] * std::cos(angle) - x[b] * std::sin(angle);
            // Reads x rather than out, since out[a] has already been overwritten.
            out[b] = x[a] * std::sin(angle) + x[b] * std::cos(angle);
        }
    }
    return out;
}

std::vector<double> baseFrequencies(double base, int dims) {
    std::vector<double> f(dims / 2);
    // The first pair turns by one radian per position and later ones more slowly: for base 10000
    // and dims 64, i = 16 gives 10000^-0.5 = 0.01.
    for (int i = 0; i < dims / 2; ++i) f[i] = std::pow(base, -2.0 * i / dims);
    return f;
}

class FastRopeTargetTests : public kerneltest::SimdTargetTest {};

TEST_P(FastRopeTargetTests, RotationMatchesReference) {
    struct Case {
        const char* name;
        Shape shape;
        int dims;
        bool traditional;
        float base;
        float scale;
        std::int64_t offset;
        bool explicitFrequencies;
        bool transposedInput; // [B, T, H, D] seen as [B, H, T, D]
    };
    // At position 120000 neighbouring float32 values are 1/128 apart, so an angle rounded to
    // float32 could be off by 0.004 radians, far beyond the 4e-5 allowed for float32 results.
    const Case cases[] = {
        {"halves, whole head", {2, 3, 5, 64}, 64, false, 10000, 1, 0, false, false},
        {"interleaved, whole head", {2, 3, 5, 64}, 64, true, 10000, 1, 0, false, false},
        {"partial rotation with offset", {1, 4, 6, 80}, 32, false, 1e7f, 1, 1234, false, false},
        {"partial interleaved with scale", {1, 2, 7, 24}, 10, true, 500, 0.25f, 3, false, false},
        {"explicit frequencies", {2, 2, 3, 16}, 16, false, 0, 1, 9, true, false},
        {"transposed view", {2, 4, 9, 34}, 34, false, 10000, 1, 17, false, true},
        {"long positions", {1, 1, 3, 128}, 128, false, 1e6f, 1, 120000, false, false},
    };
    for (Dtype dtype : kerneltest::kernelDtypes()) {
        for (const Case& c : cases) {
            // Swapping the axes here and transposing back gives x the case's shape from another
            // storage order: {2, 4, 9, 34} is created as {2, 9, 4, 34}.
            Shape stored = c.shape;
            if (c.transposedInput) std::swap(stored[1], stored[2]);
            Array x = randomArray(stored, dtype, 21);
            if (c.transposedInput) x = transpose(x, {0, 2, 1, 3});
            std::vector<double> inverse = baseFrequencies(c.base, c.dims);
            std::optional<Array> freqs;
            if (c.explicitFrequencies) {
                const Array f = random::uniform({c.dims / 2}, 1, 50, Dtype::float32, random::key(4));
                const std::vector<double> fs = hostValues(f);
                // An explicit array holds the reciprocals of the inverse frequencies. It has dims
                // / 2 entries, so it replaces all the values derived from the case's base of 0,
                // which are infinite after the first.
                for (std::size_t i = 0; i < fs.size(); ++i) inverse[i] = 1.0 / fs[i];
                freqs = f;
            }
            // Exactly one of base and freqs is passed, since rope refuses both together as well as
            // neither.
            const std::optional<float> base = c.explicitFrequencies ? std::nullopt : std::optional<float>(c.base);
            const Array out = fast::rope(x, c.dims, c.traditional, base, c.scale, c.offset, freqs);
            const std::string what = std::string(c.name) + " " + std::string(dtypeName(dtype));
            ASSERT_EQ(out.shape(), c.shape) << what;
            ASSERT_EQ(out.dtype(), dtype) << what;
            expectClose(hostValues(out),
                        referenceRope(hostValues(x), c.shape, c.dims, c.traditional, inverse, c.scale, {c.offset}),
                        storageTolerance(dtype) * 2, what);
        }
    }
}

TEST(FastRopeTests, PerBatchOffsetsRotateEachEntryAtItsOwnPosition) {
    const Array x = randomArray({3, 2, 4, 32}, Dtype::float32, 8);
    // One offset per entry of the first axis: the four tokens of entry 1 sit at positions 7 to 10,
    // those of entry 2 at 100 to 103.
    const Array offsets(std::vector<std::int32_t>{0, 7, 100}, {3});
    const Array out = fast::rope(x, 32, false, 10000.0f, 1.0f, offsets);
    expectClose(hostValues(out),
                referenceRope(hostValues(x), x.shape(), 32, false, baseFrequencies(10000, 32), 1, {0, 7, 100}), 2e-5,
                "per-batch offsets");
    // A scalar offset array is the same as the number.
    expectClose(hostValues(fast::rope(x, 32, true, 10000.0f, 1.0f, Array(std::int32_t{5}))),
                hostValues(fast::rope(x, 32, true, 10000.0f, 1.0f, std::int64_t{5})), 0, "scalar offset array");
}

TEST(FastRopeTests, RefusesBadArguments) {
    const Array x = ones({1, 2, 3, 8});
    // dims must be even to form pairs, no larger than the 8 channels, and above zero.
    EXPECT_THROW(fast::rope(x, 7, false, 10000.0f, 1.0f, 0), InvalidArgument);
    EXPECT_THROW(fast::rope(x, 10, false, 10000.0f, 1.0f, 0), InvalidArgument);
    EXPECT_THROW(fast::rope(x, 0, false, 10000.0f, 1.0f, 0), InvalidArgument);
    EXPECT_THROW(fast::rope(x, 8, false, std::nullopt, 1.0f, 0), InvalidArgument);
    EXPECT_THROW(fast::rope(x, 8, false, 10000.0f, 1.0f, 0, ones({4})), InvalidArgument);
    // Eight rotated channels need four frequencies, one per pair.
    EXPECT_THROW(fast::rope(x, 8, false, std::nullopt, 1.0f, 0, ones({3})), InvalidArgument);
    EXPECT_THROW(fast::rope(ones({3, 8}), 8, false, 10000.0f, 1.0f, 0), InvalidArgument);
    // Two offsets do not match a batch of one, and the next case shows that an offset array must
    // not be floating-point.
    EXPECT_THROW(fast::rope(x, 8, false, 10000.0f, 1.0f, Array(std::vector<std::int32_t>{1, 2}, {2})), InvalidArgument);
    EXPECT_THROW(fast::rope(x, 8, false, 10000.0f, 1.0f, Array(1.5f)), InvalidArgument);
    EXPECT_THROW(fast::rope(ones({1, 2, 3, 8}, Dtype::int32), 8, false, 10000.0f, 1.0f, 0), InvalidArgument);
}

// The TEST_P cases run only through this instantiation, which names each instance after its target
// so that a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(Targets, FastRopeTargetTests, ::testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         kerneltest::simdTargetName);

} // namespace
} // namespace tensor
