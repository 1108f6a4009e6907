// Per-target loads and stores between the floating storage types and float32 lanes, the one place where the
// kernels convert. Included once per SIMD target by the kernel -inl.h files that need it; the toggle below
// lets foreach_target re-include it for each target.

#if defined(TENSOR_KERNELS_FLOAT_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_KERNELS_FLOAT_LANES_INL_H_
#undef TENSOR_KERNELS_FLOAT_LANES_INL_H_
#else
#define TENSOR_KERNELS_FLOAT_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace tensor::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

struct F32 {
    using Storage = float;
    template <class D>
    static HWY_INLINE hn::Vec<D> load(D d, const Storage* p) { return hn::LoadU(d, p); }
    template <class D>
    static HWY_INLINE void store(D d, hn::Vec<D> v, Storage* p) { hn::StoreU(v, d, p); }
};

struct BF16 {
    using Storage = std::uint16_t;
    template <class D>
    static HWY_INLINE hn::Vec<D> load(D d, const Storage* p) {
        const hn::Rebind<std::uint16_t, D> d16;
        const hn::RebindToUnsigned<D> du;
        return hn::BitCast(d, hn::ShiftLeft<16>(hn::PromoteTo(du, hn::LoadU(d16, p))));
    }
    // Round to nearest even on the dropped half; NaNs keep their top bits and become quiet.
    template <class D>
    static HWY_INLINE void store(D, hn::Vec<D> v, Storage* p) {
        const hn::Rebind<std::uint16_t, D> d16;
        const hn::RebindToUnsigned<D> du;
        const hn::RebindToSigned<D> di;
        const auto bits = hn::BitCast(du, v);
        const auto high = hn::ShiftRight<16>(bits);
        const auto rounded = hn::ShiftRight<16>(bits + hn::Set(du, 0x7fffu) + hn::And(high, hn::Set(du, 1u)));
        const auto quiet = hn::Or(high, hn::Set(du, 0x40u));
        const auto result = hn::IfThenElse(hn::RebindMask(du, hn::IsNaN(v)), quiet, rounded);
        hn::StoreU(hn::DemoteTo(d16, hn::BitCast(di, result)), d16, p);
    }
};

// The hardware conversion where the target has one (exact, rounding to nearest even); elsewhere integer bit
// manipulation that rounds, keeps subnormals and treats infinities the same way. NaNs become the quiet NaN of
// their sign on every target.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2 && !defined(HWY_DISABLE_F16C)
struct F16 {
    using Storage = std::uint16_t;
    template <class D>
    static HWY_INLINE hn::Vec<D> load(D d, const Storage* p) {
        const hn::Rebind<hwy::float16_t, D> dh;
        return hn::PromoteTo(d, hn::LoadU(dh, reinterpret_cast<const hwy::float16_t*>(p)));
    }
    template <class D>
    static HWY_INLINE void store(D d, hn::Vec<D> v, Storage* p) {
        const hn::Rebind<hwy::float16_t, D> dh;
        const auto quiet = hn::CopySign(hn::Set(d, std::numeric_limits<float>::quiet_NaN()), v);
        hn::StoreU(hn::DemoteTo(dh, hn::IfThenElse(hn::IsNaN(v), quiet, v)), dh, reinterpret_cast<hwy::float16_t*>(p));
    }
};
#else
struct F16 {
    using Storage = std::uint16_t;
    template <class D>
    static HWY_INLINE hn::Vec<D> load(D d, const Storage* p) {
        const hn::Rebind<std::uint16_t, D> d16;
        const hn::RebindToSigned<D> di;
        const auto h = hn::PromoteTo(di, hn::BitCast(hn::Rebind<std::int16_t, D>(), hn::LoadU(d16, p)));
        const auto bits = hn::And(h, hn::Set(di, 0xffff));
        const auto sign = hn::ShiftLeft<16>(hn::And(bits, hn::Set(di, 0x8000)));
        const auto magnitude = hn::And(bits, hn::Set(di, 0x7fff));
        const auto shifted = hn::ShiftLeft<13>(magnitude);
        const auto normal = hn::Add(shifted, hn::Set(di, 0x38000000));
        const auto special = hn::Add(shifted, hn::Set(di, 0x70000000)); // infinity or NaN
        const auto subnormal = hn::BitCast(di, hn::Mul(hn::ConvertTo(d, magnitude), hn::Set(d, 1.0f / 16777216.0f)));
        auto result = hn::IfThenElse(hn::Lt(magnitude, hn::Set(di, 0x0400)), subnormal, normal);
        result = hn::IfThenElse(hn::Gt(magnitude, hn::Set(di, 0x7bff)), special, result);
        return hn::BitCast(d, hn::Or(result, sign));
    }
    template <class D>
    static HWY_INLINE void store(D d, hn::Vec<D> v, Storage* p) {
        const hn::Rebind<std::uint16_t, D> d16;
        const hn::RebindToSigned<D> di;
        const auto bits = hn::BitCast(di, v);
        const auto magnitude = hn::And(bits, hn::Set(di, 0x7fffffff));
        const auto sign = hn::And(hn::ShiftRight<16>(bits), hn::Set(di, 0x8000));
        const auto rebased = hn::Sub(magnitude, hn::Set(di, 0x38000000));
        const auto lsb = hn::And(hn::ShiftRight<13>(rebased), hn::Set(di, 1));
        const auto normal = hn::ShiftRight<13>(hn::Add(hn::Add(rebased, hn::Set(di, 0x0fff)), lsb));
        // Below the smallest normal half, adding 0.5 leaves the half's subnormal units in the low bits and
        // rounds them to nearest even.
        const auto subnormal = hn::Sub(hn::BitCast(di, hn::Add(hn::Abs(v), hn::Set(d, 0.5f))), hn::Set(di, 0x3f000000));
        auto result = hn::IfThenElse(hn::Lt(magnitude, hn::Set(di, 0x38800000)), subnormal, normal);
        result = hn::IfThenElse(hn::Gt(magnitude, hn::Set(di, 0x477fefff)), hn::Set(di, 0x7c00), result);
        result = hn::IfThenElse(hn::Gt(magnitude, hn::Set(di, 0x7f800000)), hn::Set(di, 0x7e00), result);
        hn::StoreU(hn::DemoteTo(d16, hn::Or(result, sign)), d16, p);
    }
};
#endif

} // namespace tensor::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
