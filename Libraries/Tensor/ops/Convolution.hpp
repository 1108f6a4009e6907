#pragma once

// Convolutions over channels-last arrays (cross-correlation, as neural-network layers use them). Inputs and
// weights are float32, float16 or bfloat16; products accumulate in float32 and the result has the promoted
// dtype of input and weight. Padding adds zeros on both sides of each spatial axis.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <array>

namespace tensor {

// input [N, L, Cin], weight [Cout, K, Cin / groups] -> [N, Lout, Cout] with
// Lout = (L + 2·padding − dilation·(K − 1) − 1) / stride + 1. Output channel o reads the input channels of its
// group o / (Cout / groups); groups must divide both Cin and Cout.
Array conv1d(const Array& input, const Array& weight, int stride = 1, int padding = 0, int dilation = 1,
             int groups = 1, StreamOrDevice stream = {});

// input [N, D, H, W, Cin], weight [Cout, KD, KH, KW, Cin] -> [N, Do, Ho, Wo, Cout], per axis
// out = (in + 2·padding − K) / stride + 1.
Array conv3d(const Array& input, const Array& weight, std::array<int, 3> stride = {1, 1, 1},
             std::array<int, 3> padding = {0, 0, 0}, StreamOrDevice stream = {});

} // namespace tensor
