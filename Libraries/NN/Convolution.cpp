/*
 * Implements the one-, two- and three-dimensional convolution layers on a shared base that owns
 * the weight and the optional bias. Each constructor works out its weight shape and hands it to
 * the base, which makes the placeholders and registers them. A call runs a tensor convolution with
 * the stored weight and passes the result through withBias.
 */
#include "Libraries/NN/Convolution.hpp"

#include "Libraries/Tensor/ops/Convolution.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"


namespace nn {

namespace {

// Returns the weight's last axis: 8 input channels in 2 groups give 4. It runs while the base's
// arguments are evaluated, so bad groups are refused before an array is made. The test for groups
// <= 0 comes first because a zero would make the remainders divide by zero.
std::int64_t checkedGroups(std::int64_t inChannels, std::int64_t outChannels, int groups) {
    if (groups <= 0 || inChannels % groups != 0 || outChannels % groups != 0) {
        throw tensor::InvalidArgument("[Conv1d] " + std::to_string(groups) + " groups do not divide " +
                                      std::to_string(inChannels) + " input and " + std::to_string(outChannels) +
                                      " output channels.");
    }
    return inChannels / groups;
}

} // namespace

ConvolutionLayer::ConvolutionLayer(const tensor::Shape& weightShape, bool bias) : weight_(placeholder(weightShape)) {
    if (bias) {
        bias_ = placeholder({weightShape[0]});
    }
    registerParameter("weight", weight_);
    registerParameter("bias", bias_);
}

Array ConvolutionLayer::withBias(const Array& y) const { return bias_ ? tensor::add(y, *bias_) : y; }

Conv1d::Conv1d(std::int64_t inChannels, std::int64_t outChannels, int kernelSize, int stride, int padding, int dilation,
               int groups, bool bias)
    : ConvolutionLayer({outChannels, kernelSize, checkedGroups(inChannels, outChannels, groups)}, bias), stride_(stride),
      padding_(padding), dilation_(dilation), groups_(groups) {}

Array Conv1d::operator()(const Array& x) const {
    return withBias(tensor::conv1d(x, weight_, stride_, padding_, dilation_, groups_));
}

Conv2d::Conv2d(std::int64_t inChannels, std::int64_t outChannels, std::array<int, 2> kernelSize,
               std::array<int, 2> stride, std::array<int, 2> padding, bool bias)
    : ConvolutionLayer({outChannels, kernelSize[0], kernelSize[1], inChannels}, bias), stride_(stride),
      padding_(padding) {}

Array Conv2d::operator()(const Array& x) const {
    // A depth of one over the three-dimensional convolution.
    const Array y = tensor::conv3d(tensor::expandDims(x, 1), tensor::expandDims(weight_, 1), {1, stride_[0], stride_[1]},
                                   {0, padding_[0], padding_[1]});
    // The depth is still 1 here, since a kernel one deep at stride 1 without padding passed over
    // an input one deep, so axis 1 can be dropped.
    return withBias(tensor::squeeze(y, {1}));
}

Conv3d::Conv3d(std::int64_t inChannels, std::int64_t outChannels, std::array<int, 3> kernelSize,
               std::array<int, 3> stride, std::array<int, 3> padding, bool bias)
    : ConvolutionLayer({outChannels, kernelSize[0], kernelSize[1], kernelSize[2], inChannels}, bias), stride_(stride),
      padding_(padding) {}

Array Conv3d::operator()(const Array& x) const { return withBias(tensor::conv3d(x, weight_, stride_, padding_)); }

} // namespace nn
