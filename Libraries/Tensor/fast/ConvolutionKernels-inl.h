// Depthwise one-dimensional convolution (one filter per channel), one instantiation per Highway target:
// channels are the vector lanes, so each output position is a short sum of K weighted input rows.

#ifndef TENSOR_FAST_DEPTHWISE_JOB_
#define TENSOR_FAST_DEPTHWISE_JOB_

#include "Libraries/Tensor/Dtype.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"

#include <cstdint>

namespace tensor::fast {

struct DepthwiseConvolutionJob {
    ThreadPool* pool;
    Dtype dtype;          // of input and output
    const void* input;    // [batch, length, channels], channels dense
    std::int64_t inputStrides[2]; // batch, position
    const float* weight;  // [kernel, channels] row-major
    void* output;         // row-major [batch, outputLength, channels]
    std::int64_t batch, length, channels, kernel, outputLength, stride, padding, dilation;
};

} // namespace tensor::fast

#endif

#if defined(TENSOR_FAST_CONVOLUTION_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_FAST_CONVOLUTION_KERNELS_INL_H_
#undef TENSOR_FAST_CONVOLUTION_KERNELS_INL_H_
#else
#define TENSOR_FAST_CONVOLUTION_KERNELS_INL_H_
#endif

#include "Libraries/Tensor/fast/RowConversion-inl.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace tensor::fast::HWY_NAMESPACE {

template <class T>
void depthwiseRow(const DepthwiseConvolutionJob& job, std::int64_t b, std::int64_t t) {
    const FloatTag d;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const T* input = static_cast<const T*>(job.input) + b * job.inputStrides[0];
    T* out = static_cast<T*>(job.output) + (b * job.outputLength + t) * job.channels;
    const std::int64_t start = t * job.stride - job.padding;
    for (std::int64_t c = 0; c < job.channels; c += lanes) {
        const auto count = static_cast<std::size_t>(std::min(lanes, job.channels - c));
        FloatVec acc = hn::Zero(d);
        for (std::int64_t k = 0; k < job.kernel; ++k) {
            const std::int64_t position = start + k * job.dilation;
            if (position < 0 || position >= job.length) {
                continue; // zero padding
            }
            const T* x = input + position * job.inputStrides[1] + c;
            const float* w = job.weight + k * job.channels + c;
            acc = hn::MulAdd(loadAsFloatPartial(d, x, count), loadAsFloatPartial(d, w, count), acc);
        }
        storeFromFloatPartial(d, acc, out + c, count);
    }
}

inline void depthwiseConvolution(const DepthwiseConvolutionJob& job) {
    dispatchDtype(job.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (isHalfType<T> || std::is_same_v<T, float>) {
            const std::int64_t rows = job.batch * job.outputLength;
            const auto grain = static_cast<std::size_t>(
                std::max<std::int64_t>(1, (1 << 14) / std::max<std::int64_t>(1, job.channels * job.kernel)));
            job.pool->parallelFor(static_cast<std::size_t>(rows), grain, [&](std::size_t begin, std::size_t end) {
                for (std::size_t row = begin; row < end; ++row) {
                    const auto r = static_cast<std::int64_t>(row);
                    depthwiseRow<T>(job, r / job.outputLength, r % job.outputLength);
                }
            });
        }
    });
}

} // namespace tensor::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
