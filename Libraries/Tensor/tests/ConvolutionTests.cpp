/*
 * Checks conv1d, conv3d and the depthwise row kernel against a plain nested-loop convolution
 * computed in double. The value tests build random arrays, run the kernel, read both sides back as
 * host doubles and compare them within a tolerance scaled to the storage type. The conv1d and
 * depthwise row tests are parameterised over SIMD targets, while the conv3d and argument tests run
 * once. The depthwise row test needs no reference of its own: it demands exact equality with
 * conv1d, which the reference covers.
 */
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

namespace tensor {
namespace {

using kerneltest::expectClose;
using kerneltest::hostValues;
using kerneltest::randomArray;
using kerneltest::storageTolerance;

// Direct channels-last convolution in double over up to three spatial axes (missing axes have extent 1).
struct Geometry {
    // One entry per spatial axis, in the order of the input's middle dimensions. The reference
    // indexes all three vectors up to the spatial rank, so a shorter vector would be read out of
    // bounds.
    std::vector<std::int64_t> stride, padding, dilation;
    std::int64_t groups = 1;
};

// Expects input as [batch, spatial..., channels] and weight as [output channels, kernel..., input
// channels per group]. Results are appended in row-major order of [batch, spatial..., output
// channels], so they line up with the host values of a channels-last output without reshaping.
std::vector<double> referenceConvolution(const Array& input, const Array& weight, const Geometry& g) {
    const int rank = input.ndim() - 2;
    const std::vector<double> x = hostValues(input), w = hostValues(weight);
    const std::int64_t batch = input.dim(0), cin = input.dim(-1), cout = weight.dim(0);
    // Groups must divide both channel counts, as the divisions truncate. With 6 input channels, 4
    // filters and 2 groups this gives 3 and 2: filters 0 and 1 read channels 0 to 2, filters 2 and
    // 3 read channels 3 to 5.
    const std::int64_t cinGroup = cin / g.groups, coutGroup = cout / g.groups;
    // The defaults make an axis beyond the rank neutral: its loops run once, at position 0, so one
    // loop nest serves both conv1d and conv3d.
    std::int64_t in[3] = {1, 1, 1}, kernel[3] = {1, 1, 1}, out[3] = {1, 1, 1}, stride[3] = {1, 1, 1}, pad[3] = {0, 0, 0},
                 dil[3] = {1, 1, 1};
    for (int a = 0; a < rank; ++a) {
        in[a] = input.dim(a + 1);
        kernel[a] = weight.dim(a + 1);
        stride[a] = g.stride[a];
        pad[a] = g.padding[a];
        dil[a] = g.dilation[a];
        // A dilated kernel spans dil * (kernel - 1) + 1 inputs. Length 19 with padding 2, dilation
        // 3, kernel 3 and stride 2 gives (19 + 4 - 6 - 1) / 2 + 1 = 9 positions.
        out[a] = (in[a] + 2 * pad[a] - dil[a] * (kernel[a] - 1) - 1) / stride[a] + 1;
    }
    std::vector<double> result;
    for (std::int64_t n = 0; n < batch; ++n)
        for (std::int64_t o0 = 0; o0 < out[0]; ++o0)
            for (std::int64_t o1 = 0; o1 < out[1]; ++o1)
                for (std::int64_t o2 = 0; o2 < out[2]; ++o2)
                    for (std::int64_t co = 0; co < cout; ++co) {
                        const std::int64_t group = co / coutGroup;
                        double sum = 0;
                        for (std::int64_t k0 = 0; k0 < kernel[0]; ++k0)
                            for (std::int64_t k1 = 0; k1 < kernel[1]; ++k1)
                                for (std::int64_t k2 = 0; k2 < kernel[2]; ++k2) {
                                    // Input coordinate under this tap; subtracting the padding
                                    // makes it negative for taps that lie before the first
                                    // element.
                                    const std::int64_t p0 = o0 * stride[0] - pad[0] + k0 * dil[0];
                                    const std::int64_t p1 = o1 * stride[1] - pad[1] + k1 * dil[1];
                                    const std::int64_t p2 = o2 * stride[2] - pad[2] + k2 * dil[2];
                                    // Padding counts as zeros, so taps outside the input add
                                    // nothing. The skip also keeps the flat index below within the
                                    // array.
                                    if (p0 < 0 || p0 >= in[0] || p1 < 0 || p1 >= in[1] || p2 < 0 || p2 >= in[2]) continue;
                                    for (std::int64_t ci = 0; ci < cinGroup; ++ci) {
                                        // Row-major offset with channels innermost; group *
                                        // cinGroup moves to the first channel that this filter's
                                        // group may read.
                                        const std::int64_t xi = (((n * in[0] + p0) * in[1] + p1) * in[2] + p2) * cin +
                                                                group * cinGroup + ci;
                                        const std::int64_t wi =
                                            (((co * kernel[0] + k0) * kernel[1] + k1) * kernel[2] + k2) * cinGroup + ci;
                                        sum += x[xi] * w[wi];
                                    }
                                }
                        result.push_back(sum);
                    }
    return result;
}

class ConvolutionTargetTests : public kerneltest::SimdTargetTest {};

TEST_P(ConvolutionTargetTests, Conv1dMatchesReferenceForDepthwiseGroupedAndFullFilters) {
    struct Case {
        const char* name;
        Shape input, weight;
        int stride, padding, dilation, groups;
        // When set, the input is a view of every second channel of an array twice as wide, so
        // neighbouring channels are not adjacent in memory.
        bool stridedInput;
    };
    const Case cases[] = {
        {"depthwise causal window", {2, 7, 37}, {37, 4, 1}, 1, 0, 1, 37, false},
        {"depthwise one step", {3, 4, 20}, {20, 4, 1}, 1, 0, 1, 20, false},
        {"depthwise strided, padded, dilated", {1, 19, 16}, {16, 3, 1}, 2, 2, 3, 16, false},
        {"depthwise over a channel slice", {2, 9, 24}, {24, 3, 1}, 1, 1, 1, 24, true},
        {"depthwise over several channel tiles and row chunks", {2, 70, 150}, {150, 4, 1}, 1, 2, 1, 150, false},
        {"full filters", {2, 11, 6}, {5, 3, 6}, 2, 1, 1, 1, false},
        {"two groups", {1, 8, 6}, {4, 2, 3}, 1, 0, 2, 2, false},
        {"channel multiplier", {1, 6, 3}, {6, 2, 1}, 1, 1, 1, 3, false},
    };
    for (Dtype dtype : kerneltest::kernelDtypes()) {
        for (const Case& c : cases) {
            Array input = randomArray(c.input, dtype, 61);
            if (c.stridedInput) {
                Shape wider = c.input;
                wider.back() *= 2;
                // For the 24-channel case this takes channels 0, 2, ... 46 out of 48, which
                // restores the shape that the case declares.
                input = sliceAxis(randomArray(wider, dtype, 62), 2, 0, wider.back(), 2);
            }
            const Array weight = randomArray(c.weight, dtype, 63);
            const Array out = conv1d(input, weight, c.stride, c.padding, c.dilation, c.groups);
            const std::string what = std::string(c.name) + " " + std::string(dtypeName(dtype));
            ASSERT_EQ(out.dtype(), dtype) << what;
            const Geometry g{{c.stride}, {c.padding}, {c.dilation}, c.groups};
            // The same length formula as in the reference, worked out separately so that the
            // output shape is checked before any values. The causal window case gives (7 - 3 - 1)
            // / 1 + 1 = 4.
            const std::int64_t length = (c.input[1] + 2 * c.padding - c.dilation * (c.weight[1] - 1) - 1) / c.stride + 1;
            ASSERT_EQ(out.shape(), (Shape{c.input[0], length, c.weight[0]})) << what;
            // Sums of up to 18 products of unit normals: allow the storage rounding of a result of a few units.
            expectClose(hostValues(out), referenceConvolution(input, weight, g), storageTolerance(dtype) * 4, what);
        }
    }
}

// A decode step's row convolved a channel range at a time, ranges cutting the kernel's tiles anywhere, gives
// conv1d's bits for every channel, in every type and with weights of another type.
TEST_P(ConvolutionTargetTests, DepthwiseRowChannelsGiveConv1dsBits) {
    constexpr std::int64_t channels = 150, taps = 4;
    for (Dtype dtype : kerneltest::kernelDtypes()) {
        // The second pass pairs the rows with float32 weights; if the rows are float32 too, both
        // passes use the same types.
        for (Dtype weightType : {dtype, Dtype::float32}) {
            // There are exactly as many rows as taps, so the unpadded conv1d below has a single
            // output position, and its 150 values match the one-dimensional output channel for
            // channel.
            const Array rows = randomArray({1, taps, channels}, dtype, 71);
            const Array weight = randomArray({channels, taps, 1}, weightType, 72);
            const Dtype type = promoteTypes(dtype, weightType);
            const std::string what = std::string(dtypeName(dtype)) + " rows, " + std::string(dtypeName(weightType));
            ASSERT_TRUE(fast::depthwiseRowFits(type, weight)) << what;
            const Array expected = conv1d(rows, weight, 1, 0, 1, static_cast<int>(channels));
            // The kernel gets a raw pointer and is told the element type separately, so the rows
            // must already be stored in the promoted type. Holding the widened array in a local
            // keeps that memory alive during the calls.
            const Array wide = astype(rows, type);
            Array out = zeros({channels}, type);
            // The ranges are half-open and meet at 37 and 120, so together they write each of the
            // 150 channels once. A gap would leave zeros in the output and fail the comparison.
            for (const auto& [first, end] : {std::pair<std::int64_t, std::int64_t>{0, 37}, {37, 120}, {120, 150}}) {
                fast::depthwiseRowChannels(type, wide.rawData(), weight, first, end, out.mutableRawData());
            }
            // Exact equality, not a tolerance: cutting the channels into ranges must not change
            // how a single result is rounded.
            EXPECT_EQ(hostValues(out), hostValues(expected)) << what;
        }
    }
    const Array weight = ones({8, 4, 1});
    EXPECT_FALSE(fast::depthwiseRowFits(Dtype::bfloat16, weight)); // conv1d would widen the rows
    // A last weight dimension of 2 means two input channels per filter, which is not depthwise.
    EXPECT_FALSE(fast::depthwiseRowFits(Dtype::float32, ones({8, 4, 2})));
    const Array rows = ones({1, 4, 8});
    Array out = zeros({8});
    // The range ends at 9 but the weight has only 8 channels, so the call must throw.
    EXPECT_THROW(fast::depthwiseRowChannels(Dtype::float32, rows.rawData(), weight, 4, 9, out.mutableRawData()),
                 InvalidArgument);
}

TEST(ConvolutionTests, Conv3dMatchesReferenceForPatchEmbeddingAndPaddedStrides) {
    struct Case {
        const char* name;
        Shape input, weight;
        // One entry per spatial axis, in the order of input dimensions 1 to 3. The padded case
        // yields 4 x 3 x 3 positions, for example (5 + 2 - 2 - 1) / 2 + 1 = 3 on the middle axis.
        std::array<int, 3> stride, padding;
    };
    const Case cases[] = {
        {"stride equal to the kernel", {2, 2, 8, 12, 3}, {5, 2, 4, 4, 3}, {2, 4, 4}, {0, 0, 0}},
        {"overlapping, padded", {1, 3, 5, 4, 2}, {3, 2, 3, 2, 2}, {1, 2, 1}, {1, 1, 0}},
    };
    for (Dtype dtype : kerneltest::kernelDtypes()) {
        for (const Case& c : cases) {
            const Array input = randomArray(c.input, dtype, 71);
            const Array weight = randomArray(c.weight, dtype, 72, 0.2);
            const Array out = conv3d(input, weight, c.stride, c.padding);
            // The conv3d call passes neither dilation nor groups, so the reference uses a dilation
            // of 1 on each axis and the default single group.
            const Geometry g{{c.stride[0], c.stride[1], c.stride[2]}, {c.padding[0], c.padding[1], c.padding[2]}, {1, 1, 1}};
            const std::string what = std::string(c.name) + " " + std::string(dtypeName(dtype));
            ASSERT_EQ(out.dtype(), dtype) << what;
            ASSERT_EQ(out.ndim(), 5) << what;
            EXPECT_EQ(out.dim(4), c.weight[0]) << what;
            expectClose(hostValues(out), referenceConvolution(input, weight, g), storageTolerance(dtype) * 4, what);
        }
    }
    // Patch embedding: each output position is one patch dotted with each filter.
    const Array pixels = randomArray({1, 2, 4, 4, 3}, Dtype::float32, 73);
    // The filters have the same 2 x 4 x 4 x 3 extent as the pixels, leaving one output position.
    // Flattened in the same order, both become 96 values, so the convolution equals a plain
    // matrix-vector product.
    const Array filters = randomArray({2, 2, 4, 4, 3}, Dtype::float32, 74);
    const Array patch = conv3d(pixels, filters, {2, 4, 4});
    EXPECT_EQ(patch.shape(), (Shape{1, 1, 1, 1, 2}));
    expectClose(hostValues(reshape(patch, {2})),
                hostValues(matmul(reshape(filters, {2, 96}), reshape(pixels, {96}))), 1e-5, "single patch");
}

TEST(ConvolutionTests, RefusesBadArguments) {
    // One item of length 5 with 4 channels. Most calls below break one property of an otherwise
    // valid call, so a throw points at that property.
    const Array input = ones({1, 5, 4});
    EXPECT_THROW(conv1d(input, ones({4, 3, 3}), 1, 0, 1, 1), InvalidArgument);     // weight channels
    EXPECT_THROW(conv1d(input, ones({4, 3, 2}), 1, 0, 1, 3), InvalidArgument);     // groups do not divide
    // A kernel of 6 over length 5 without padding would leave 0 output positions.
    EXPECT_THROW(conv1d(input, ones({4, 6, 4}), 1, 0, 1, 1), InvalidArgument);     // kernel longer than input
    EXPECT_THROW(conv1d(input, ones({4, 3, 4}), 0, 0, 1, 1), InvalidArgument);     // stride
    EXPECT_THROW(conv1d(input, ones({4, 3, 4}), 1, -1, 1, 1), InvalidArgument);    // padding
    EXPECT_THROW(conv1d(ones({5, 4}), ones({4, 3, 4})), InvalidArgument);          // rank
    // Integer input is refused, although its shapes would fit.
    EXPECT_THROW(conv1d(ones({1, 5, 4}, Dtype::int32), ones({4, 3, 4})), InvalidArgument);
    EXPECT_THROW(conv3d(ones({1, 2, 2, 2, 3}), ones({1, 1, 1, 1, 2})), InvalidArgument);
    // The kernel is 3 deep over an input of depth 2; the call before it mismatches the channels
    // instead, 2 against 3.
    EXPECT_THROW(conv3d(ones({1, 2, 2, 2, 3}), ones({1, 3, 1, 1, 3})), InvalidArgument);
    // Padding makes room for a kernel longer than the input.
    EXPECT_EQ(conv1d(input, ones({4, 6, 4}), 1, 1, 1, 1).shape(), (Shape{1, 2, 4}));
}

// Runs the TEST_P cases of the fixture once for each target that Highway reports as both compiled
// in and supported by this CPU.
INSTANTIATE_TEST_SUITE_P(Targets, ConvolutionTargetTests, ::testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         kerneltest::simdTargetName);

} // namespace
} // namespace tensor
