// Depthwise one-dimensional convolution (one filter per channel), one instantiation per Highway target:
// channels are the vector lanes, so each output position is a short sum of K weighted input rows. The filters
// are read as stored, [channels, kernel], a tile of channels' taps widened once per task.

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
    Dtype weightDtype;    // float32, float16 or bfloat16
    const void* weight;   // [channels, kernel] row-major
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
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace tensor::fast::HWY_NAMESPACE {

// Channels a task covers: its taps, widened to [kernel, tile] floats, stay in the first-level cache.
inline constexpr std::int64_t depthwiseTile = 64;

template <class W>
void widenTaps(const DepthwiseConvolutionJob& job, std::int64_t c0, std::int64_t width, float* taps) {
    const W* weight = static_cast<const W*>(job.weight);
    for (std::int64_t c = 0; c < width; ++c) {
        for (std::int64_t k = 0; k < job.kernel; ++k) {
            taps[k * depthwiseTile + c] = static_cast<float>(weight[(c0 + c) * job.kernel + k]);
        }
    }
}

// The taps of channels [c0, c0 + width) widened to floats, whatever the weight's type.
inline void widenTile(const DepthwiseConvolutionJob& job, std::int64_t c0, std::int64_t width, float* taps) {
    dispatchDtype(job.weightDtype, [&](auto weightTag) {
        using W = typename decltype(weightTag)::type;
        if constexpr (isHalfType<W> || std::is_same_v<W, float>) {
            widenTaps<W>(job, c0, width, taps);
        }
    });
}

// Output rows [rowBegin, rowEnd) (over batch × outputLength) of channels [c0, c0 + width).
template <class T>
void depthwiseTask(const DepthwiseConvolutionJob& job, std::int64_t c0, std::int64_t width, std::int64_t rowBegin,
                   std::int64_t rowEnd, const float* taps) {
    const FloatTag d;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        const std::int64_t b = row / job.outputLength, t = row % job.outputLength;
        const T* input = static_cast<const T*>(job.input) + b * job.inputStrides[0] + c0;
        T* out = static_cast<T*>(job.output) + row * job.channels + c0;
        const std::int64_t start = t * job.stride - job.padding;
        for (std::int64_t c = 0; c < width; c += lanes) {
            const auto count = static_cast<std::size_t>(std::min(lanes, width - c));
            FloatVec acc = hn::Zero(d);
            for (std::int64_t k = 0; k < job.kernel; ++k) {
                const std::int64_t position = start + k * job.dilation;
                if (position < 0 || position >= job.length) {
                    continue; // zero padding
                }
                const T* x = input + position * job.inputStrides[1] + c;
                acc = hn::MulAdd(loadAsFloatPartial(d, x, count), loadAsFloatPartial(d, taps + k * depthwiseTile + c, count),
                                 acc);
            }
            storeFromFloatPartial(d, acc, out + c, count);
        }
    }
}

inline void depthwiseConvolution(const DepthwiseConvolutionJob& job) {
    dispatchDtype(job.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (isHalfType<T> || std::is_same_v<T, float>) {
            const std::int64_t rows = job.batch * job.outputLength;
            const std::int64_t tiles = (job.channels + depthwiseTile - 1) / depthwiseTile;
            // Chunks of at least about 16 Ki multiply-adds (widening a tap counting as four), so that a decode
            // step's one row is split over its channels.
            const std::int64_t tileTaps = depthwiseTile * std::max<std::int64_t>(1, job.kernel);
            const std::int64_t rowsPerTask = std::max<std::int64_t>(1, (1 << 14) / tileTaps);
            const std::int64_t rowChunks = (rows + rowsPerTask - 1) / rowsPerTask;
            const auto grain = static_cast<std::size_t>(
                std::max<std::int64_t>(1, (1 << 14) / (tileTaps * (std::min(rows, rowsPerTask) + 4))));
            job.pool->parallelFor(static_cast<std::size_t>(tiles * rowChunks), grain,
                                  [&](std::size_t begin, std::size_t end) {
                std::vector<float> taps(static_cast<std::size_t>(job.kernel * depthwiseTile));
                std::int64_t widened = -1;
                for (std::size_t task = begin; task < end; ++task) {
                    const auto tile = static_cast<std::int64_t>(task) / rowChunks;
                    const auto chunk = static_cast<std::int64_t>(task) % rowChunks;
                    const std::int64_t c0 = tile * depthwiseTile, width = std::min(depthwiseTile, job.channels - c0);
                    if (tile != widened) {
                        widenTile(job, c0, width, taps.data());
                        widened = tile;
                    }
                    depthwiseTask<T>(job, c0, width, chunk * rowsPerTask, std::min(rows, (chunk + 1) * rowsPerTask),
                                     taps.data());
                }
            });
        }
    });
}

// Every output row of channels [first, end) on the calling thread, in the tiles of the pooled kernel: a channel's
// values do not depend on the tile it falls in.
inline void depthwiseConvolutionChannels(const DepthwiseConvolutionJob& job, std::int64_t first, std::int64_t end) {
    dispatchDtype(job.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (isHalfType<T> || std::is_same_v<T, float>) {
            thread_local std::vector<float> taps;
            taps.resize(static_cast<std::size_t>(job.kernel * depthwiseTile));
            for (std::int64_t c0 = first; c0 < end; c0 += depthwiseTile) {
                const std::int64_t width = std::min(depthwiseTile, end - c0);
                widenTile(job, c0, width, taps.data());
                depthwiseTask<T>(job, c0, width, 0, job.batch * job.outputLength, taps.data());
            }
        }
    });
}

} // namespace tensor::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
