// Row normalisation kernels (RMS and layer norm), one instantiation per Highway target.

#ifndef TENSOR_FAST_NORMALIZATION_JOB_
#define TENSOR_FAST_NORMALIZATION_JOB_

#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/fast/RowOffsets.hpp"

namespace tensor::fast {

// rows × width values in, the same row-major out; weight and bias are float32 vectors of `width` or null.
struct NormalizationJob {
    ThreadPool* pool;
    Dtype dtype;
    const void* input;
    RowOffsets rows;
    std::int64_t width;
    bool centre; // subtract the row mean first (layer norm)
    const float* weight;
    const float* bias;
    float eps;
    void* output;
};

} // namespace tensor::fast

#endif

#if defined(TENSOR_FAST_NORMALIZATION_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_FAST_NORMALIZATION_KERNELS_INL_H_
#undef TENSOR_FAST_NORMALIZATION_KERNELS_INL_H_
#else
#define TENSOR_FAST_NORMALIZATION_KERNELS_INL_H_
#endif

#include "Libraries/Tensor/fast/RowConversion-inl.h"

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace tensor::fast::HWY_NAMESPACE {

// The mean of the squares of (x − pivot − offset) over a row of `width`, summed in the same order by every caller.
template <class T>
HWY_INLINE float meanSquare(const T* x, std::size_t width, float pivot, float offset) {
    const FloatTag d;
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t whole = width - width % lanes;
    const std::size_t tail = width - whole;
    const FloatVec vPivot = hn::Set(d, pivot);
    const FloatVec vOffset = hn::Set(d, offset);
    auto centred = [&](FloatVec v) { return hn::Sub(hn::Sub(v, vPivot), vOffset); };
    FloatVec squares = hn::Zero(d);
    for (std::size_t i = 0; i < whole; i += lanes) {
        const FloatVec v = centred(loadAsFloat(d, x + i));
        squares = hn::MulAdd(v, v, squares);
    }
    if (tail) {
        const FloatVec v = hn::IfThenElseZero(hn::FirstN(d, tail), centred(loadAsFloatPartial(d, x + whole, tail)));
        squares = hn::MulAdd(v, v, squares);
    }
    return hn::GetLane(hn::SumOfLanes(d, squares)) / static_cast<float>(width);
}

template <class T>
void normalizeRow(const NormalizationJob& job, const T* x, T* out) {
    const FloatTag d;
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t width = static_cast<std::size_t>(job.width);
    const std::size_t whole = width - width % lanes;
    const std::size_t tail = width - whole;

    // Layer norm centres on the first element before summing (shifted data): rows far from zero keep their
    // small spread, which a plain float32 mean would round away.
    float pivot = 0.0f;
    float meanOffset = 0.0f;
    if (job.centre) {
        pivot = static_cast<float>(x[0]);
        const FloatVec vPivot = hn::Set(d, pivot);
        FloatVec sum = hn::Zero(d);
        for (std::size_t i = 0; i < whole; i += lanes) {
            sum = hn::Add(sum, hn::Sub(loadAsFloat(d, x + i), vPivot));
        }
        if (tail) {
            sum = hn::Add(sum, hn::IfThenElseZero(hn::FirstN(d, tail),
                                                  hn::Sub(loadAsFloatPartial(d, x + whole, tail), vPivot)));
        }
        meanOffset = hn::GetLane(hn::SumOfLanes(d, sum)) / static_cast<float>(width);
    }
    const FloatVec vPivot = hn::Set(d, pivot);
    const FloatVec vOffset = hn::Set(d, meanOffset);
    auto centred = [&](FloatVec v) { return hn::Sub(hn::Sub(v, vPivot), vOffset); };
    const FloatVec scale = hn::Set(d, 1.0f / std::sqrt(meanSquare(x, width, pivot, meanOffset) + job.eps));

    auto normalized = [&](FloatVec v, std::size_t i) {
        v = hn::Mul(centred(v), scale);
        if (job.weight) {
            v = hn::Mul(v, hn::LoadU(d, job.weight + i));
        }
        if (job.bias) {
            v = hn::Add(v, hn::LoadU(d, job.bias + i));
        }
        return v;
    };
    for (std::size_t i = 0; i < whole; i += lanes) {
        storeFromFloat(d, normalized(loadAsFloat(d, x + i), i), out + i);
    }
    if (tail) {
        // Weight and bias are padded to whole vectors by the builder.
        storeFromFloatPartial(d, normalized(loadAsFloatPartial(d, x + whole, tail), whole), out + whole, tail);
    }
}

inline float rmsScale(const float* x, std::int64_t width, float eps) {
    return 1.0f / std::sqrt(meanSquare(x, static_cast<std::size_t>(width), 0.0f, 0.0f) + eps);
}

inline void normalizeRows(const NormalizationJob& job) {
    forEachFloatRow(
        job, [] { return 0; },
        [&](const auto* input, auto* output, std::int64_t, int) { normalizeRow(job, input, output); });
}

} // namespace tensor::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
