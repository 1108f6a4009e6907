/*
 * Checks the convolution layers against plain nested loops that compute each output value directly
 * from the layer's own weights. Parameters and inputs are filled with random values, and both
 * shapes and values are compared, the values within a tolerance of 1e-5. One 3D reference serves
 * the 2D and 3D layers, while the 1D test has its own loop because it also covers groups and
 * dilation.
 */
#include "Libraries/NN/Convolution.hpp"
#include "Libraries/NN/tests/NNTestSupport.hpp"

#include <gtest/gtest.h>

#include <array>

namespace nn_convolution_tests {

using namespace nn::testsupport;
using nn::Array;
using tensor::Dtype;

// input [N, D, H, W, C], weight [O, KD, KH, KW, C], zero padding, plus bias.
std::vector<double> referenceConv3d(const Array& input, const Array& weight, const std::vector<double>& bias,
                                    std::array<int, 3> stride, std::array<int, 3> padding) {
    const auto x = hostValues(input);
    const auto w = hostValues(weight);
    const auto& s = input.shape();
    const auto& k = weight.shape();
    std::array<std::int64_t, 3> out{};
    for (int a = 0; a < 3; ++a) {
        // Integer division drops a last partial step. For height 5, kernel 2, stride 2 and padding
        // 1 this is (5 + 2 - 2) / 2 + 1 = 3.
        out[a] = (s[a + 1] + 2 * padding[a] - k[a + 1]) / stride[a] + 1;
    }
    std::vector<double> result;
    for (std::int64_t n = 0; n < s[0]; ++n)
        for (std::int64_t od = 0; od < out[0]; ++od)
            for (std::int64_t oh = 0; oh < out[1]; ++oh)
                for (std::int64_t ow = 0; ow < out[2]; ++ow)
                    for (std::int64_t o = 0; o < k[0]; ++o) {
                        double sum = bias[o];
                        for (std::int64_t kd = 0; kd < k[1]; ++kd)
                            for (std::int64_t kh = 0; kh < k[2]; ++kh)
                                for (std::int64_t kw = 0; kw < k[3]; ++kw) {
                                    const std::int64_t d = od * stride[0] + kd - padding[0];
                                    const std::int64_t h = oh * stride[1] + kh - padding[1];
                                    const std::int64_t ww = ow * stride[2] + kw - padding[2];
                                    // Positions in the padding count as zeros, so skipping them
                                    // leaves the sum right and keeps the flat index inside the
                                    // input.
                                    if (d < 0 || h < 0 || ww < 0 || d >= s[1] || h >= s[2] || ww >= s[3]) {
                                        continue;
                                    }
                                    for (std::int64_t c = 0; c < s[4]; ++c) {
                                        // Flat row-major offsets into [N, D, H, W, C] and [O, KD,
                                        // KH, KW, C].
                                        sum += x[(((n * s[1] + d) * s[2] + h) * s[3] + ww) * s[4] + c] *
                                               w[(((o * k[1] + kd) * k[2] + kh) * k[3] + kw) * k[4] + c];
                                    }
                                }
                        result.push_back(sum);
                    }
    return result;
}

TEST(ConvolutionTests, Conv1dWithGroupsAndDilationMatchesThePlainLoop) {
    // Depthwise, as short causal convolutions use it, and two groups with a bias.
    struct Case {
        std::int64_t in, out;
        int kernel, stride, padding, dilation, groups;
        bool bias;
    };
    for (const Case& c : std::vector<Case>{{6, 6, 4, 1, 0, 1, 6, false}, {4, 6, 3, 2, 1, 2, 2, true}}) {
        nn::Conv1d conv(c.in, c.out, c.kernel, c.stride, c.padding, c.dilation, c.groups, c.bias);
        randomizeParameters(conv, 63);
        EXPECT_EQ(conv.weight().shape(), (tensor::Shape{c.out, c.kernel, c.in / c.groups}));
        const Array x = randomArray({2, 9, c.in}, Dtype::float32, 60);
        const Array y = conv(x);
        const auto xs = hostValues(x);
        const auto w = hostValues(conv.weight());
        // A dilated kernel spans dilation · (kernel - 1) + 1 positions. The two cases give (9 - 3
        // - 1) / 1 + 1 = 6 and (9 + 2 - 4 - 1) / 2 + 1 = 4.
        const std::int64_t length = (9 + 2 * c.padding - c.dilation * (c.kernel - 1) - 1) / c.stride + 1;
        // Stops the test on a wrong shape, since the element-wise comparison below would mean
        // nothing then.
        ASSERT_EQ(y.shape(), (tensor::Shape{2, length, c.out}));
        const std::int64_t perGroup = c.in / c.groups;
        std::vector<double> expected;
        for (int n = 0; n < 2; ++n)
            for (std::int64_t t = 0; t < length; ++t)
                for (std::int64_t o = 0; o < c.out; ++o) {
                    // The optional bias is dereferenced just when the case has one.
                    double sum = c.bias ? hostValues(*conv.bias())[o] : 0.0;
                    // Outputs are split evenly among the groups, and each group sees its own slice
                    // of the inputs. In the second case outputs 0 to 2 read channels 0 and 1, and
                    // outputs 3 to 5 read channels 2 and 3.
                    const std::int64_t group = o / (c.out / c.groups);
                    for (int k = 0; k < c.kernel; ++k) {
                        // In the second case the first output reads positions -1, 1 and 3 and the
                        // last reads 5, 7 and 9, so padding is met at both ends of the 9 steps.
                        const std::int64_t at = t * c.stride + k * c.dilation - c.padding;
                        if (at < 0 || at >= 9) {
                            continue;
                        }
                        for (std::int64_t i = 0; i < perGroup; ++i) {
                            sum += xs[(n * 9 + at) * c.in + group * perGroup + i] * w[(o * c.kernel + k) * perGroup + i];
                        }
                    }
                    expected.push_back(sum);
                }
        expectClose(hostValues(y), expected, 1e-5, "conv1d groups " + std::to_string(c.groups));
    }
    // Six input channels cannot be split into four groups; the four outputs could, so the input
    // count alone causes the throw.
    EXPECT_THROW(nn::Conv1d(6, 4, 3, 1, 0, 1, 4), tensor::InvalidArgument);
}

TEST(ConvolutionTests, Conv2dAndConv3dMatchThePlainLoop) {
    nn::Conv2d conv2(3, 4, {2, 3}, {2, 1}, {1, 1});
    randomizeParameters(conv2, 64);
    const Array image = randomArray({1, 5, 6, 3}, Dtype::float32, 61);
    const Array y2 = conv2(image);
    // A 2D convolution is a 3D one of depth 1: image and weight gain a depth axis of length 1,
    // with stride 1 and no padding along it. The extra axis does not change the flat order, so the
    // results compare directly.
    const auto expected2 = referenceConv3d(tensor::expandDims(image, 1), tensor::expandDims(conv2.weight(), 1),
                                           hostValues(*conv2.bias()), {1, 2, 1}, {0, 1, 1});
    EXPECT_EQ(y2.shape(), (tensor::Shape{1, 3, 6, 4}));
    expectClose(hostValues(y2), expected2, 1e-5, "conv2d");

    // A patch embedding: temporal kernel 2, spatial 2 × 2, stride equal to the kernel, no bias.
    nn::Conv3d conv3(3, 5, {2, 2, 2}, {2, 2, 2}, {0, 0, 0}, false);
    randomizeParameters(conv3, 65);
    // Without a bias the weight is the one parameter left.
    EXPECT_EQ(conv3.parameters().flattened().size(), 1u);
    const Array video = randomArray({2, 2, 4, 4, 3}, Dtype::float32, 62);
    const Array y3 = conv3(video);
    // Kernel and stride are equal, so the patches do not overlap: 2 frames of 4 × 4 become 1 × 2 ×
    // 2 patches of 5 channels.
    EXPECT_EQ(y3.shape(), (tensor::Shape{2, 1, 2, 2, 5}));
    expectClose(hostValues(y3), referenceConv3d(video, conv3.weight(), std::vector<double>(5, 0), {2, 2, 2}, {0, 0, 0}),
                1e-5, "conv3d");
}

} // namespace nn_convolution_tests
