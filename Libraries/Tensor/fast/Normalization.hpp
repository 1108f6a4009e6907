#pragma once

// Normalisation over the last axis, computed in float32 whatever the storage type. Results have the input's
// shape and dtype (float32, float16 or bfloat16); weight and bias are vectors over the last axis in any of those
// dtypes.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <optional>

namespace tensor::fast {

// x · rsqrt(mean(x²) + eps) · weight; without a weight the scale is 1.
Array rmsNorm(const Array& x, const std::optional<Array>& weight, float eps, StreamOrDevice stream = {});
// rsqrt(mean(x²) + eps) of one float32 row, the factor rmsNorm multiplies that row by, on the calling thread: for
// steps that normalise rows inside work of their own and must match rmsNorm bit for bit.
float rmsScale(const float* x, std::int64_t width, float eps);

// (x − mean) · rsqrt(variance + eps) · weight + bias, the variance being the biased one (divided by the axis
// length); a missing weight scales by 1 and a missing bias adds 0.
Array layerNorm(const Array& x, const std::optional<Array>& weight, const std::optional<Array>& bias, float eps,
                StreamOrDevice stream = {});

} // namespace tensor::fast
