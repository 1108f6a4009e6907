// Per-target reductions of contiguous runs; included once per SIMD target by kernels/Simd.cpp after
// Elementwise-inl.h, whose storage formats it reads.

#if defined(TENSOR_KERNELS_REDUCE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_KERNELS_REDUCE_INL_H_
#undef TENSOR_KERNELS_REDUCE_INL_H_
#else
#define TENSOR_KERNELS_REDUCE_INL_H_
#endif

#include "Libraries/Tensor/kernels/Elementwise-inl.h"

#include <hwy/highway.h>

#include <algorithm>
#include <limits>

// Functions from here to the matching macro at the end are compiled with the current target's
// instruction set. HWY_NAMESPACE changes with the target, which lets the same function names exist
// once per target.
HWY_BEFORE_NAMESPACE();
namespace tensor::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Four independent accumulators keep the adds from waiting on each other.
template <class Format>
float sumRun(const typename Format::Storage* p, std::size_t count) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    auto s0 = hn::Zero(d), s1 = hn::Zero(d), s2 = hn::Zero(d), s3 = hn::Zero(d);
    std::size_t i = 0;
    // The bound is tested before loading, so no vector reaches past the run. With 8 lanes and 45
    // elements, this loop takes 32, the next takes 8 and the scalar tail takes 5.
    for (; i + 4 * lanes <= count; i += 4 * lanes) {
        s0 = hn::Add(s0, Format::load(d, p + i));
        s1 = hn::Add(s1, Format::load(d, p + i + lanes));
        s2 = hn::Add(s2, Format::load(d, p + i + 2 * lanes));
        s3 = hn::Add(s3, Format::load(d, p + i + 3 * lanes));
    }
    for (; i + lanes <= count; i += lanes) {
        s0 = hn::Add(s0, Format::load(d, p + i));
    }
    // Lanes are added in a grouping that depends on the vector width, so rounding can differ
    // slightly between targets.
    float total = hn::GetLane(hn::SumOfLanes(d, hn::Add(hn::Add(s0, s1), hn::Add(s2, s3))));
    // A one-lane tag makes the format's load read a single element, so the tail shares the
    // conversion code without overreading.
    const hn::CappedTag<float, 1> d1;
    for (; i < count; ++i) {
        total += hn::GetLane(Format::load(d1, p + i));
    }
    return total;
}

// Starts from the infinity that any number replaces or equals, which is also the result for an
// empty run: negative infinity for max, positive for min.
template <class Format, bool isMax>
float extremeRun(const typename Format::Storage* p, std::size_t count) {
    const float start = isMax ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    auto best = hn::Set(d, start);
    auto nan = hn::IsNaN(hn::Zero(d)); // lanes that saw a NaN
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto x = Format::load(d, p + i);
        // Comparisons with NaN are false, so the selection below would silently drop one. For the
        // max of 1, NaN and 3, best ends at 3 and this mask is what turns the answer into NaN.
        nan = hn::Or(nan, hn::IsNaN(x));
        best = isMax ? hn::IfThenElse(hn::Gt(x, best), x, best) : hn::IfThenElse(hn::Lt(x, best), x, best);
    }
    bool anyNaN = !hn::AllFalse(d, nan);
    float result = hn::GetLane(isMax ? hn::MaxOfLanes(d, best) : hn::MinOfLanes(d, best));
    const hn::CappedTag<float, 1> d1;
    for (; i < count; ++i) {
        const float x = hn::GetLane(Format::load(d1, p + i));
        // x != x holds only for NaN.
        anyNaN = anyNaN || x != x;
        result = isMax ? (x > result ? x : result) : (x < result ? x : result);
    }
    return anyNaN ? std::numeric_limits<float>::quiet_NaN() : result;
}

// The pointer is cast unchecked, so a must point to elements stored in Format's own type.
template <class Format>
float reduceFormat(simd::ReduceOp op, const void* a, std::size_t count) {
    const auto* p = static_cast<const typename Format::Storage*>(a);
    switch (op) {
    case simd::ReduceOp::sum: return sumRun<Format>(p, count);
    case simd::ReduceOp::max: return extremeRun<Format, true>(p, count);
    case simd::ReduceOp::min: return extremeRun<Format, false>(p, count);
    }
    return 0;
}

// Four independent accumulators, as for the sums; the tail is one more vector with the missing lanes zero.
template <class Format>
float dotRun(const float* a, const typename Format::Storage* b, std::size_t count) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    auto s0 = hn::Zero(d), s1 = hn::Zero(d), s2 = hn::Zero(d), s3 = hn::Zero(d);
    std::size_t i = 0;
    for (; i + 4 * lanes <= count; i += 4 * lanes) {
        // Multiplies and accumulates in float32 lanes; b is widened by its format's load while a
        // is already float.
        s0 = hn::MulAdd(hn::LoadU(d, a + i), Format::load(d, b + i), s0);
        s1 = hn::MulAdd(hn::LoadU(d, a + i + lanes), Format::load(d, b + i + lanes), s1);
        s2 = hn::MulAdd(hn::LoadU(d, a + i + 2 * lanes), Format::load(d, b + i + 2 * lanes), s2);
        s3 = hn::MulAdd(hn::LoadU(d, a + i + 3 * lanes), Format::load(d, b + i + 3 * lanes), s3);
    }
    for (; i + lanes <= count; i += lanes) {
        s0 = hn::MulAdd(hn::LoadU(d, a + i), Format::load(d, b + i), s0);
    }
    // Copying the remainder into zeroed buffers allows a full vector load without reading past
    // either input. With 8 lanes and 11 elements, three products are real and five are 0 * 0,
    // which add nothing. MaxLanes sizes the arrays because it is a compile-time bound on the lane
    // count.
    if (i < count) {
        alignas(64) float tailA[hn::MaxLanes(d)] = {};
        alignas(64) typename Format::Storage tailB[hn::MaxLanes(d)] = {};
        std::copy(a + i, a + count, tailA);
        std::copy(b + i, b + count, tailB);
        s1 = hn::MulAdd(hn::LoadU(d, tailA), Format::load(d, tailB), s1);
    }
    return hn::GetLane(hn::SumOfLanes(d, hn::Add(hn::Add(s0, s1), hn::Add(s2, s3))));
}

// dtype describes b alone; a is float32 in every case. Other dtypes return 0, which looks like a
// genuine result, so callers need to pass one of these three.
float DotKernel(Dtype dtype, const float* a, const void* b, std::size_t count) {
    switch (dtype) {
    case Dtype::float32: return dotRun<F32>(a, static_cast<const float*>(b), count);
    case Dtype::float16: return dotRun<F16>(a, static_cast<const F16::Storage*>(b), count);
    case Dtype::bfloat16: return dotRun<BF16>(a, static_cast<const BF16::Storage*>(b), count);
    default: return 0;
    }
}

// Turns the runtime dtype into a storage format, after which reduceFormat picks the operation. The
// result is float32 even for half inputs, leaving any narrowing to the caller.
float ReduceKernel(simd::ReduceOp op, Dtype dtype, const void* a, std::size_t count) {
    switch (dtype) {
    case Dtype::float32: return reduceFormat<F32>(op, a, count);
    case Dtype::float16: return reduceFormat<F16>(op, a, count);
    case Dtype::bfloat16: return reduceFormat<BF16>(op, a, count);
    default: return 0;
    }
}

} // namespace tensor::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
