// Rotary embedding kernel, one instantiation per Highway target.

#ifndef TENSOR_FAST_ROPE_JOB_
#define TENSOR_FAST_ROPE_JOB_

#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/fast/RowOffsets.hpp"

namespace tensor::fast {

// Rows of `width` channels in, row-major rows out. Row r is token r % tokens of batch entry r / rowsPerBatch;
// its angles are row `tableRow` of cos and sin ([table rows, dims/2]), where tableRow is the token, plus
// batch · tokens when each batch entry has its own offset.
struct RopeJob {
    ThreadPool* pool;
    Dtype dtype;
    const void* input;
    RowOffsets rows;
    std::int64_t width;
    std::int64_t dims;
    bool traditional;
    std::int64_t tokens;
    std::int64_t rowsPerBatch;
    bool perBatchOffset;
    const float* cos;
    const float* sin;
    void* output;
};

} // namespace tensor::fast

#endif

#if defined(TENSOR_FAST_ROPE_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_FAST_ROPE_KERNELS_INL_H_
#undef TENSOR_FAST_ROPE_KERNELS_INL_H_
#else
#define TENSOR_FAST_ROPE_KERNELS_INL_H_
#endif

#include "Libraries/Tensor/fast/RowConversion-inl.h"

#include <algorithm>
#include <cstring>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace tensor::fast::HWY_NAMESPACE {

// out1 = x1·c − x2·s, out2 = x1·s + x2·c over `half` pairs of float rows.
HWY_INLINE void rotatePairs(const float* x1, const float* x2, const float* c, const float* s, std::size_t half,
                            float* out1, float* out2) {
    const FloatTag d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= half; i += lanes) {
        const FloatVec a = hn::LoadU(d, x1 + i);
        const FloatVec b = hn::LoadU(d, x2 + i);
        const FloatVec vc = hn::LoadU(d, c + i);
        const FloatVec vs = hn::LoadU(d, s + i);
        hn::StoreU(hn::NegMulAdd(b, vs, hn::Mul(a, vc)), d, out1 + i);
        hn::StoreU(hn::MulAdd(a, vs, hn::Mul(b, vc)), d, out2 + i);
    }
    for (; i < half; ++i) {
        const float a = x1[i], b = x2[i];
        out1[i] = a * c[i] - b * s[i];
        out2[i] = a * s[i] + b * c[i];
    }
}

template <class T>
void ropeRow(const RopeJob& job, const T* x, T* out, std::int64_t row, float* scratch) {
    const std::size_t dims = static_cast<std::size_t>(job.dims);
    const std::size_t half = dims / 2;
    const std::int64_t token = row % job.tokens;
    const std::int64_t tableRow = token + (job.perBatchOffset ? (row / job.rowsPerBatch) * job.tokens : 0);
    const float* c = job.cos + tableRow * static_cast<std::int64_t>(half);
    const float* s = job.sin + tableRow * static_cast<std::int64_t>(half);

    // scratch: the rotated channels as floats, then the two halves (or even and odd channels) and their results.
    float* values = scratch;
    float* first = values + dims;
    float* second = first + half;
    float* rotatedFirst = second + half;
    float* rotatedSecond = rotatedFirst + half;
    loadRowAsFloat(x, dims, values, dims);
    if (job.traditional) {
        for (std::size_t i = 0; i < half; ++i) {
            first[i] = values[2 * i];
            second[i] = values[2 * i + 1];
        }
        rotatePairs(first, second, c, s, half, rotatedFirst, rotatedSecond);
        for (std::size_t i = 0; i < half; ++i) {
            values[2 * i] = rotatedFirst[i];
            values[2 * i + 1] = rotatedSecond[i];
        }
    } else {
        rotatePairs(values, values + half, c, s, half, rotatedFirst, rotatedSecond);
        std::memcpy(values, rotatedFirst, half * sizeof(float));
        std::memcpy(values + half, rotatedSecond, half * sizeof(float));
    }
    storeRowFromFloat(values, dims, out);
    if (job.width > job.dims) {
        std::memcpy(out + dims, x + dims, static_cast<std::size_t>(job.width - job.dims) * sizeof(T));
    }
}

inline void ropeRows(const RopeJob& job) {
    forEachFloatRow(
        job, [&] { return std::vector<float>(static_cast<std::size_t>(3 * job.dims)); },
        [&](const auto* input, auto* output, std::int64_t row, std::vector<float>& scratch) {
            ropeRow(job, input, output, row, scratch.data());
        });
}

} // namespace tensor::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
