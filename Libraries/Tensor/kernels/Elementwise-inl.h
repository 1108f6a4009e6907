// Per-target elementwise loops over contiguous runs; included once per SIMD target by kernels/Simd.cpp.
// No include guard of the usual kind: the toggle below lets foreach_target re-include it for each target.

#if defined(TENSOR_KERNELS_ELEMENTWISE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_KERNELS_ELEMENTWISE_INL_H_
#undef TENSOR_KERNELS_ELEMENTWISE_INL_H_
#else
#define TENSOR_KERNELS_ELEMENTWISE_INL_H_
#endif

#include "Libraries/Tensor/kernels/FloatLanes-inl.h"
#include "Libraries/Tensor/kernels/Simd.hpp"

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <cstdint>
#include <limits>

// Code from here to HWY_AFTER_NAMESPACE is compiled with the current target's instructions
// enabled. The namespace named after the target keeps the copies from colliding at link time.
HWY_BEFORE_NAMESPACE();
namespace tensor::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Gives int32 the same Storage, load and store interface as the float formats, so binaryRun serves
// both. Values stay in integer lanes, because float lanes would lose exactness above 2^24.
struct I32 {
    using Storage = std::int32_t;
    template <class D>
    static HWY_INLINE hn::Vec<D> load(D d, const Storage* p) { return hn::LoadU(d, p); }
    template <class D>
    static HWY_INLINE void store(D d, hn::Vec<D> v, Storage* p) { hn::StoreU(v, d, p); }
};

// The lane type a format computes in, which can differ from its Storage: the half formats are
// stored in 16 bits but worked on as float.
template <class Format>
using LaneType = std::conditional_t<std::is_same_v<Format, I32>, std::int32_t, float>;

// Runs body(d, offset) over [0, count) in full vectors, then one lane at a time for the tail.
template <class Lane, class Body>
HWY_INLINE void forEachVector(std::size_t count, const Body& body) {
    // With 8 lanes and a count of 19, body runs at offsets 0 and 8 with the full tag, then at 16,
    // 17 and 18 with a one-lane tag. Nothing past count is touched. Body must take its tag as a
    // generic parameter, since the two tags have different types.
    const hn::ScalableTag<Lane> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        body(d, i);
    }
    const hn::CappedTag<Lane, 1> d1;
    for (; i < count; ++i) {
        body(d1, i);
    }
}

// ---- binary

template <class D, class V>
HWY_INLINE V nanIfEither(D d, V x, V y, V r) {
    // Comparisons with NaN are false, so the selects in maximum and minimum would return y and
    // lose a NaN held in x. Integer lanes have no NaN and skip the test at compile time.
    if constexpr (hwy::IsFloat<hn::TFromD<D>>()) {
        const auto either = hn::Or(hn::IsNaN(x), hn::IsNaN(y));
        return hn::IfThenElse(either, hn::Set(d, std::numeric_limits<float>::quiet_NaN()), r);
    } else {
        (void)d;
        (void)x;
        (void)y;
        return r;
    }
}

// The last branch is minimum, so an operator added to the enum needs a branch of its own above it.
// Equal operands yield y in both maximum and minimum.
template <simd::BinaryOp op, class D, class V>
HWY_INLINE V applyBinary(D d, V x, V y) {
    using simd::BinaryOp;
    if constexpr (op == BinaryOp::add) return hn::Add(x, y);
    else if constexpr (op == BinaryOp::subtract) return hn::Sub(x, y);
    else if constexpr (op == BinaryOp::multiply) return hn::Mul(x, y);
    else if constexpr (op == BinaryOp::divide) return hn::Div(x, y);
    else if constexpr (op == BinaryOp::maximum) return nanIfEither(d, x, y, hn::IfThenElse(hn::Gt(x, y), x, y));
    else return nanIfEither(d, x, y, hn::IfThenElse(hn::Lt(x, y), x, y));
}

// A scalar operand points to a single element that is spread over all lanes, while the other
// operand advances with i. The op is a template argument, so the loop has no switch inside it.
template <class Format, simd::BinaryOp op>
void binaryRun(const void* a, bool aScalar, const void* b, bool bScalar, void* out, std::size_t count) {
    using S = typename Format::Storage;
    const S* pa = static_cast<const S*>(a);
    const S* pb = static_cast<const S*>(b);
    S* po = static_cast<S*>(out);
    forEachVector<LaneType<Format>>(count, [&](auto d, std::size_t i) {
        // The one-lane tag reads exactly one element of a scalar operand; a full vector load would
        // run past it. Going through Format::load also widens a half scalar just as its vector
        // form does.
        const hn::CappedTag<LaneType<Format>, 1> d1;
        const auto x = aScalar ? hn::Set(d, hn::GetLane(Format::load(d1, pa))) : Format::load(d, pa + i);
        const auto y = bScalar ? hn::Set(d, hn::GetLane(Format::load(d1, pb))) : Format::load(d, pb + i);
        Format::store(d, applyBinary<op>(d, x, y), po + i);
    });
}

template <class Format>
void binaryFormat(simd::BinaryOp op, const void* a, bool aScalar, const void* b, bool bScalar, void* out,
                  std::size_t count) {
    using simd::BinaryOp;
    // Turns the runtime op into a template argument once per call, outside the loop.
    switch (op) {
    case BinaryOp::add: return binaryRun<Format, BinaryOp::add>(a, aScalar, b, bScalar, out, count);
    case BinaryOp::subtract: return binaryRun<Format, BinaryOp::subtract>(a, aScalar, b, bScalar, out, count);
    case BinaryOp::multiply: return binaryRun<Format, BinaryOp::multiply>(a, aScalar, b, bScalar, out, count);
    case BinaryOp::divide:
        // Integer lanes have no division here: for I32 this case returns with out unwritten, so
        // int32 division has to be handled before reaching this kernel.
        if constexpr (!std::is_same_v<Format, I32>) {
            return binaryRun<Format, BinaryOp::divide>(a, aScalar, b, bScalar, out, count);
        }
        return;
    case BinaryOp::maximum: return binaryRun<Format, BinaryOp::maximum>(a, aScalar, b, bScalar, out, count);
    case BinaryOp::minimum: return binaryRun<Format, BinaryOp::minimum>(a, aScalar, b, bScalar, out, count);
    }
}

// Selects the lane format, after which binaryFormat selects the operator. Half types are widened
// to float, computed and narrowed again on store. Dtypes outside the four listed return without
// writing out, so the caller must not count on a result for them.
void BinaryKernel(simd::BinaryOp op, Dtype dtype, const void* a, bool aScalar, const void* b, bool bScalar,
                  void* out, std::size_t count) {
    switch (dtype) {
    case Dtype::float32: return binaryFormat<F32>(op, a, aScalar, b, bScalar, out, count);
    case Dtype::float16: return binaryFormat<F16>(op, a, aScalar, b, bScalar, out, count);
    case Dtype::bfloat16: return binaryFormat<BF16>(op, a, aScalar, b, bScalar, out, count);
    case Dtype::int32: return binaryFormat<I32>(op, a, aScalar, b, bScalar, out, count);
    default: return;
    }
}

// ---- unary (floating lanes only)

// exp with the library's edge behaviour: Highway's approximation is valid up to 104 and not for -inf.
template <class D, class V>
HWY_INLINE V expChecked(D d, V x) {
    const auto large = hn::Gt(x, hn::Set(d, 88.72283172607421875f)); // the largest x with a finite expf
    const auto small = hn::Lt(x, hn::Set(d, -104.0f));                // expf rounds to 0 below this
    // Every lane is first brought into the valid range, then lanes that were outside it are
    // overwritten. For x = 200 the approximation sees about 88.72 and the result becomes infinity;
    // for x = -200 it sees -104 and the result becomes 0.
    const auto inRange = hn::Min(hn::Max(x, hn::Set(d, -104.0f)), hn::Set(d, 88.72283172607421875f));
    auto r = hn::Exp(d, inRange);
    r = hn::IfThenElse(large, hn::Set(d, std::numeric_limits<float>::infinity()), r);
    r = hn::IfThenZeroElse(small, r);
    // This comes last because the clamp need not carry a NaN through, and both range masks are
    // false for NaN.
    return hn::IfThenElse(hn::IsNaN(x), x, r);
}

// tanh saturates to ±1 in float beyond |x| = 9.1, so clamping keeps the approximation in its range.
template <class D, class V>
HWY_INLINE V tanhChecked(D d, V x) {
    // The limit of 10 lies beyond the saturation point, so clamping does not change the result; an
    // input of 50 gives 1 just as 10 does. NaN is restored from x afterwards.
    const auto clamped = hn::Min(hn::Max(x, hn::Set(d, -10.0f)), hn::Set(d, 10.0f));
    return hn::IfThenElse(hn::IsNaN(x), x, hn::CallTanh(d, clamped));
}

template <class D, class V>
HWY_INLINE V sigmoidOf(D d, V x) {
    const auto one = hn::Set(d, 1.0f);
    // Taking exp of -|x| keeps e between 0 and 1, so it cannot overflow for inputs of either sign.
    // Positive x uses 1 / (1 + e) and negative x the equal form e / (1 + e): for x = -2, e is
    // about 0.135 and the result about 0.119.
    const auto e = expChecked(d, hn::Neg(hn::Abs(x)));
    const auto r = hn::IfThenElse(hn::Ge(x, hn::Zero(d)), hn::Div(one, hn::Add(one, e)), hn::Div(e, hn::Add(one, e)));
    return hn::IfThenElse(hn::IsNaN(x), x, r);
}

template <simd::UnaryOp op, class D, class V>
HWY_INLINE V applyUnary(D d, V x) {
    using simd::UnaryOp;
    if constexpr (op == UnaryOp::abs) return hn::Abs(x);
    else if constexpr (op == UnaryOp::negative) return hn::Sub(hn::Zero(d), x);
    else if constexpr (op == UnaryOp::square) return hn::Mul(x, x);
    else if constexpr (op == UnaryOp::sqrt) return hn::Sqrt(x);
    else if constexpr (op == UnaryOp::rsqrt) return hn::Div(hn::Set(d, 1.0f), hn::Sqrt(x));
    else if constexpr (op == UnaryOp::reciprocal) return hn::Div(hn::Set(d, 1.0f), x);
    // Some targets emulate rounding and lose the sign of a zero result; it is always the input's sign.
    else if constexpr (op == UnaryOp::floor) return hn::CopySign(hn::Floor(x), x);
    else if constexpr (op == UnaryOp::ceil) return hn::CopySign(hn::Ceil(x), x);
    else if constexpr (op == UnaryOp::round) return hn::CopySign(hn::Round(x), x);
    else if constexpr (op == UnaryOp::exp) return expChecked(d, x);
    else if constexpr (op == UnaryOp::log) {
        // Lanes that are zero, negative, infinite or NaN are fed 1 in place of x so that CallLog
        // sees ordinary values, and the selects below then write their real results.
        const auto positive = hn::Gt(x, hn::Zero(d));
        const auto finite = hn::Lt(x, hn::Set(d, std::numeric_limits<float>::infinity()));
        auto r = hn::CallLog(d, hn::IfThenElse(hn::And(positive, finite), x, hn::Set(d, 1.0f)));
        // Both signed zeros compare equal to zero, so each gives minus infinity.
        r = hn::IfThenElse(hn::Eq(x, hn::Zero(d)), hn::Set(d, -std::numeric_limits<float>::infinity()), r);
        r = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Set(d, std::numeric_limits<float>::quiet_NaN()), r);
        r = hn::IfThenElse(hn::Eq(x, hn::Set(d, std::numeric_limits<float>::infinity())), x, r);
        // NaN fails all the comparisons above and would otherwise keep log(1) = 0.
        return hn::IfThenElse(hn::IsNaN(x), x, r);
    } else if constexpr (op == UnaryOp::tanh) return tanhChecked(d, x);
    else if constexpr (op == UnaryOp::sigmoid) return sigmoidOf(d, x);
    else if constexpr (op == UnaryOp::silu) return hn::Mul(x, sigmoidOf(d, x));
    else {
        // 0.5 · x · (1 + tanh(√(2/π) · (x + 0.044715 · x³)))
        const auto inner = hn::Mul(hn::Set(d, 0.7978845608028654f),
                                   hn::MulAdd(hn::Mul(hn::Set(d, 0.044715f), hn::Mul(x, x)), x, x));
        // The cube may overflow to infinity for large x, which the clamp inside tanhChecked
        // absorbs: x = 1e20 gives t = 1 and a result of x.
        const auto t = tanhChecked(d, inner);
        return hn::Mul(hn::Mul(hn::Set(d, 0.5f), x), hn::Add(hn::Set(d, 1.0f), t));
    }
}

// Lanes are float for each format handled here; Format::load and Format::store do any widening and
// narrowing.
template <class Format, simd::UnaryOp op>
void unaryRun(const void* a, void* out, std::size_t count) {
    using S = typename Format::Storage;
    const S* pa = static_cast<const S*>(a);
    S* po = static_cast<S*>(out);
    forEachVector<float>(count, [&](auto d, std::size_t i) { Format::store(d, applyUnary<op>(d, Format::load(d, pa + i)), po + i); });
}

template <class Format>
void unaryFormat(simd::UnaryOp op, const void* a, void* out, std::size_t count) {
    using simd::UnaryOp;
    switch (op) {
    case UnaryOp::abs: return unaryRun<Format, UnaryOp::abs>(a, out, count);
    case UnaryOp::negative: return unaryRun<Format, UnaryOp::negative>(a, out, count);
    case UnaryOp::square: return unaryRun<Format, UnaryOp::square>(a, out, count);
    case UnaryOp::sqrt: return unaryRun<Format, UnaryOp::sqrt>(a, out, count);
    case UnaryOp::rsqrt: return unaryRun<Format, UnaryOp::rsqrt>(a, out, count);
    case UnaryOp::reciprocal: return unaryRun<Format, UnaryOp::reciprocal>(a, out, count);
    case UnaryOp::floor: return unaryRun<Format, UnaryOp::floor>(a, out, count);
    case UnaryOp::ceil: return unaryRun<Format, UnaryOp::ceil>(a, out, count);
    case UnaryOp::round: return unaryRun<Format, UnaryOp::round>(a, out, count);
    case UnaryOp::exp: return unaryRun<Format, UnaryOp::exp>(a, out, count);
    case UnaryOp::log: return unaryRun<Format, UnaryOp::log>(a, out, count);
    case UnaryOp::tanh: return unaryRun<Format, UnaryOp::tanh>(a, out, count);
    case UnaryOp::sigmoid: return unaryRun<Format, UnaryOp::sigmoid>(a, out, count);
    case UnaryOp::silu: return unaryRun<Format, UnaryOp::silu>(a, out, count);
    case UnaryOp::geluApproximate: return unaryRun<Format, UnaryOp::geluApproximate>(a, out, count);
    }
}

// Integer dtypes have no unary path and return with out unwritten.
void UnaryKernel(simd::UnaryOp op, Dtype dtype, const void* a, void* out, std::size_t count) {
    switch (dtype) {
    case Dtype::float32: return unaryFormat<F32>(op, a, out, count);
    case Dtype::float16: return unaryFormat<F16>(op, a, out, count);
    case Dtype::bfloat16: return unaryFormat<BF16>(op, a, out, count);
    default: return;
    }
}

// ---- select

template <class Lane>
void selectRun(const bool* condition, const void* x, const void* y, void* out, std::size_t count) {
    // Lane stands for an item's size, not its meaning. Selection copies bits without arithmetic,
    // so uint32 serves float32 as well and NaN payloads survive.
    const Lane* px = static_cast<const Lane*>(x);
    const Lane* py = static_cast<const Lane*>(y);
    Lane* po = static_cast<Lane*>(out);
    const auto* pc = reinterpret_cast<const std::uint8_t*>(condition);
    forEachVector<Lane>(count, [&](auto d, std::size_t i) {
        // Has as many lanes as d, so i indexes condition bytes and items alike: eight 4-byte lanes
        // read eight condition bytes.
        const hn::Rebind<std::uint8_t, decltype(d)> d8;
        const auto bytes = hn::LoadU(d8, pc + i);
        auto wide = [&] {
            // PromoteTo needs a wider destination type, so one-byte items use the loaded bytes
            // directly.
            if constexpr (sizeof(Lane) == 1) return bytes;
            else return hn::PromoteTo(d, bytes);
        }();
        // Any nonzero condition byte picks x and a zero byte picks y.
        const auto mask = hn::Ne(wide, hn::Zero(d));
        hn::StoreU(hn::IfThenElse(mask, hn::LoadU(d, px + i), hn::LoadU(d, py + i)), d, po + i);
    });
}

// Items of 1, 2 or 4 bytes are supported; other sizes, such as 8-byte integers, return with out
// unwritten and need another path.
void SelectKernel(std::size_t itemSize, const bool* condition, const void* x, const void* y, void* out,
                  std::size_t count) {
    switch (itemSize) {
    case 1: return selectRun<std::uint8_t>(condition, x, y, out, count);
    case 2: return selectRun<std::uint16_t>(condition, x, y, out, count);
    case 4: return selectRun<std::uint32_t>(condition, x, y, out, count);
    default: return;
    }
}

// ---- conversions

template <class Format>
void toFloatRun(const void* in, float* out, std::size_t count) {
    const auto* p = static_cast<const typename Format::Storage*>(in);
    forEachVector<float>(count, [&](auto d, std::size_t i) { hn::StoreU(Format::load(d, p + i), d, out + i); });
}

template <class Format>
void fromFloatRun(const float* in, void* out, std::size_t count) {
    auto* p = static_cast<typename Format::Storage*>(out);
    forEachVector<float>(count, [&](auto d, std::size_t i) { Format::store(d, hn::LoadU(d, in + i), p + i); });
}

// Input rows are packed `count` elements apart while output rows start outStride floats apart.
// With count 3 and outStride 4, row 1 is read from element 3 and written from float 4, and float 3
// keeps its old content.
template <class Format>
void toFloatRows(const void* in, std::size_t count, std::size_t rows, float* out, std::size_t outStride) {
    const auto* p = static_cast<const typename Format::Storage*>(in);
    for (std::size_t r = 0; r < rows; ++r) {
        toFloatRun<Format>(p + r * count, out + r * outStride, count);
    }
}

// Dtypes other than the two half types, float32 included, write nothing here.
void ToFloatKernel(Dtype dtype, const void* in, std::size_t count, std::size_t rows, float* out, std::size_t outStride) {
    if (dtype == Dtype::float16) toFloatRows<F16>(in, count, rows, out, outStride);
    else if (dtype == Dtype::bfloat16) toFloatRows<BF16>(in, count, rows, out, outStride);
}

// Converts a single contiguous run, with no row stride, unlike ToFloatKernel; as there, other
// dtypes leave out unwritten.
void FromFloatKernel(Dtype dtype, const float* in, void* out, std::size_t count) {
    if (dtype == Dtype::float16) fromFloatRun<F16>(in, out, count);
    else if (dtype == Dtype::bfloat16) fromFloatRun<BF16>(in, out, count);
}

} // namespace tensor::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
