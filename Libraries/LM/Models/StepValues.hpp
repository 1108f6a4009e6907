#pragma once

// Float values as the layer-by-layer path stores them, for the decode steps that compute in float32 on their own
// threads and keep the activations' rounding: float32, float16 or bfloat16.

#include "Libraries/Tensor/Dtype.hpp"
#include "Libraries/Tensor/HalfTypes.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lm {

// A value as the layer-by-layer path holds it after an operation: stored as `type`.
inline float roundTo(tensor::Dtype type, float value) {
    switch (type) {
    case tensor::Dtype::bfloat16: return static_cast<float>(tensor::bfloat16_t(value));
    case tensor::Dtype::float16: return static_cast<float>(tensor::float16_t(value));
    default: return value;
    }
}

// `count` floats stored as `type` at `out`, and back; the 16-bit types through the vector conversions.
inline void storeAs(const float* values, std::size_t count, tensor::Dtype type, void* out) {
    if (type == tensor::Dtype::bfloat16 || type == tensor::Dtype::float16) {
        tensor::kernels::simd::fromFloat32(type, values, out, count);
    } else {
        std::copy_n(values, count, static_cast<float*>(out));
    }
}

inline void loadAs(const void* in, std::size_t count, tensor::Dtype type, float* values) {
    if (type == tensor::Dtype::bfloat16 || type == tensor::Dtype::float16) {
        tensor::kernels::simd::toFloat32(type, in, values, count);
    } else {
        std::copy_n(static_cast<const float*>(in), count, values);
    }
}

// Sum of squares in the same order on every thread, so that each computes the same norm.
inline float sumOfSquares(const float* x, std::int64_t n) {
    float lanes[8] = {};
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) {
            lanes[j] += x[i + j] * x[i + j];
        }
    }
    for (; i < n; ++i) {
        lanes[0] += x[i] * x[i];
    }
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// Whether the steps' helpers hold `type`.
inline bool isStepType(tensor::Dtype type) {
    return type == tensor::Dtype::float32 || type == tensor::Dtype::bfloat16 || type == tensor::Dtype::float16;
}

} // namespace lm
