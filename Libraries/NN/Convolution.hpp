#pragma once

// Convolution layers over channels-last input (cross-correlation, zero padding on both sides of each spatial
// axis), with an optional bias per output channel. Parameters "weight" and "bias".

#include "Libraries/NN/Module.hpp"

#include <array>
#include <optional>

namespace nn {

// The weight and bias every convolution layer keeps: weight [outChannels, kernel..., inChannels per group] and bias
// [outChannels], zero placeholders when built.
class ConvolutionLayer : public Module {
public:
    const Array& weight() const { return weight_; }
    const std::optional<Array>& bias() const { return bias_; }

protected:
    ConvolutionLayer(const tensor::Shape& weightShape, bool bias);
    Array withBias(const Array& y) const;

    Array weight_;
    std::optional<Array> bias_;
};

// input [N, L, inChannels] → [N, Lout, outChannels]; weight [outChannels, kernelSize, inChannels / groups].
class Conv1d : public ConvolutionLayer {
public:
    Conv1d(std::int64_t inChannels, std::int64_t outChannels, int kernelSize, int stride = 1, int padding = 0,
           int dilation = 1, int groups = 1, bool bias = true);
    Array operator()(const Array& x) const;

private:
    int stride_;
    int padding_;
    int dilation_;
    int groups_;
};

// input [N, H, W, inChannels] → [N, Hout, Wout, outChannels]; weight [outChannels, KH, KW, inChannels].
class Conv2d : public ConvolutionLayer {
public:
    Conv2d(std::int64_t inChannels, std::int64_t outChannels, std::array<int, 2> kernelSize,
           std::array<int, 2> stride = {1, 1}, std::array<int, 2> padding = {0, 0}, bool bias = true);
    Array operator()(const Array& x) const;

private:
    std::array<int, 2> stride_;
    std::array<int, 2> padding_;
};

// input [N, D, H, W, inChannels] → [N, Dout, Hout, Wout, outChannels]; weight [outChannels, KD, KH, KW, inChannels].
class Conv3d : public ConvolutionLayer {
public:
    Conv3d(std::int64_t inChannels, std::int64_t outChannels, std::array<int, 3> kernelSize,
           std::array<int, 3> stride = {1, 1, 1}, std::array<int, 3> padding = {0, 0, 0}, bool bias = true);
    Array operator()(const Array& x) const;

private:
    std::array<int, 3> stride_;
    std::array<int, 3> padding_;
};

} // namespace nn
