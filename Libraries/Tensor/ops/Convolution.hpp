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

namespace fast {

// The one output position of a depthwise conv1d without padding over K rows, for channels [first, end) alone,
// on the calling thread, with conv1d's bits: `rows` [K, C] dense of `type` (conv1d's promoted type), weight
// [C, K, 1] as stored, `out` a row of C values of `type` of which [first, end) are written. A decode step calls
// it from inside its own parallel region, where depthwiseRowFits holds (conv1d takes this kernel then).
bool depthwiseRowFits(Dtype type, const Array& weight);
void depthwiseRowChannels(Dtype type, const void* rows, const Array& weight, std::int64_t first, std::int64_t end,
                          void* out);

} // namespace fast
} // namespace tensor
