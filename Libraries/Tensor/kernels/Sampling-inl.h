// Per-target loops of drawing a token from a row of logits; included once per SIMD target by kernels/Simd.cpp
// after Elementwise-inl.h, whose exp it shares so that a weight here is the exp loop's bit for bit.

#if defined(TENSOR_KERNELS_SAMPLING_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_KERNELS_SAMPLING_INL_H_
#undef TENSOR_KERNELS_SAMPLING_INL_H_
#else
#define TENSOR_KERNELS_SAMPLING_INL_H_
#endif

#include "Libraries/Tensor/kernels/Elementwise-inl.h"

#include <hwy/highway.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace tensor::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t maxLanes32 = HWY_MAX_BYTES / 4;

// Adds the lanes of w (float) in double: whole halves into the vector accumulators, a lone lane into rest.
template <class D, class DD, class V>
HWY_INLINE void addInDouble(D d, DD dd, V w, hn::Vec<DD>& s0, hn::Vec<DD>& s1, double& rest) {
#if HWY_TARGET != HWY_SCALAR
    if constexpr (hn::MaxLanes(D()) == 2 * hn::MaxLanes(DD())) {
        const hn::Rebind<float, DD> half;
        // One sum carried from vector to vector: Exp leaves few registers.
        s0 = hn::Add(s0, hn::Add(hn::PromoteTo(dd, hn::LowerHalf(half, w)), hn::PromoteTo(dd, hn::UpperHalf(half, w))));
        (void)s1;
        return;
    }
#endif
    HWY_ALIGN float lanes[maxLanes32];
    hn::Store(w, d, lanes);
    const hn::Rebind<float, DD> half;
    const std::size_t n = hn::Lanes(d);
    const std::size_t step = hn::Lanes(dd);
    std::size_t j = 0;
    for (; j + 2 * step <= n; j += 2 * step) {
        s0 = hn::Add(s0, hn::PromoteTo(dd, hn::LoadU(half, lanes + j)));
        s1 = hn::Add(s1, hn::PromoteTo(dd, hn::LoadU(half, lanes + j + step)));
    }
    for (; j + step <= n; j += step) s0 = hn::Add(s0, hn::PromoteTo(dd, hn::LoadU(half, lanes + j)));
    for (; j < n; ++j) rest += lanes[j];
}

double ExpBandsKernel(const float* x, std::size_t count, float top, float bandsPerUnit, double* bands,
                      std::size_t bandCount, std::size_t bandsEvery) {
    const hn::ScalableTag<double> dd;
    auto s0 = hn::Zero(dd), s1 = hn::Zero(dd);
    double rest = 0;
    std::size_t vectors = 0;
    const auto addBands = [&](auto d, auto v, auto w) {
        const hn::RebindToSigned<decltype(d)> di;
        const auto scaled = hn::Min(hn::Mul(hn::Sub(hn::Set(d, top), v), hn::Set(d, bandsPerUnit)),
                                    hn::Set(d, static_cast<float>(bandCount - 1)));
        HWY_ALIGN std::int32_t band[maxLanes32];
        HWY_ALIGN float weight[maxLanes32];
        hn::Store(hn::ConvertTo(di, scaled), di, band);
        hn::Store(w, d, weight);
        for (std::size_t j = 0; j < hn::Lanes(d); ++j) bands[band[j]] += weight[j];
    };
    // Plain loops rather than forEachVector's body, so that the sums stay in registers.
    const hn::ScalableTag<float> d;
    std::size_t i = 0;
    for (; i + hn::Lanes(d) <= count; i += hn::Lanes(d)) {
        const auto v = hn::LoadU(d, x + i);
        const auto w = expChecked(d, hn::Sub(v, hn::Set(d, top)));
        addInDouble(d, dd, w, s0, s1, rest);
        if (bands != nullptr && vectors++ % bandsEvery == 0) addBands(d, v, w);
    }
    const hn::CappedTag<float, 1> d1;
    for (; i < count; ++i) {
        const auto v = hn::LoadU(d1, x + i);
        const auto w = expChecked(d1, hn::Sub(v, hn::Set(d1, top)));
        addInDouble(d1, dd, w, s0, s1, rest);
        if (bands != nullptr && vectors++ % bandsEvery == 0) addBands(d1, v, w);
    }
    return hn::GetLane(hn::SumOfLanes(dd, hn::Add(s0, s1))) + rest;
}

// 2^(j / 256) for j in [0, 256).
HWY_INLINE const double* powersOfTwoBy256() {
    static const auto table = [] {
        std::array<double, 256> powers{};
        for (std::size_t j = 0; j < powers.size(); ++j) powers[j] = std::exp2(static_cast<double>(j) / 256);
        return powers;
    }();
    return table.data();
}

// exp(a) for a <= 0 within a few units in the last place (0 below -700, where a weight among others no longer
// counts): a = (k / 256) ln 2 + r with |r| <= ln 2 / 512, 2^(k / 256) as a power of two times a table entry, and
// exp(r) from its Taylor polynomial of degree 4, whose remainder lies below half a unit in the last place.
template <class D, class V>
HWY_INLINE V expOfNonPositive(D d, V a, const double* powers) {
    const hn::RebindToUnsigned<D> du;
    const auto clamped = hn::Max(a, hn::Set(d, -700.0));
    // Adding 1.5 * 2^52 rounds to an integer held in the low mantissa bits: 2^51 + k.
    const auto magic = hn::Set(d, 0x1.8p52);
    const auto shifted = hn::MulAdd(clamped, hn::Set(d, 256 / 0.693147180559945309417232121458176568), magic);
    const auto k = hn::Sub(shifted, magic);
    // ln 2 / 256 in two parts, the first short enough that its product with k is exact.
    const auto r = hn::NegMulAdd(k, hn::Set(d, 0x1.1cf79abc9e3b4p-44),
                                 hn::NegMulAdd(k, hn::Set(d, 0x1.62e42fef80000p-9), clamped));
    auto p = hn::MulAdd(hn::Set(d, 1.0 / 24), r, hn::Set(d, 1.0 / 6));
    p = hn::MulAdd(p, r, hn::Set(d, 0.5));
    p = hn::MulAdd(p, r, hn::Set(d, 1.0));
    p = hn::MulAdd(p, r, hn::Set(d, 1.0));
    const auto bits = hn::BitCast(du, shifted);
    const auto j = hn::And(bits, hn::Set(du, 255));
    const auto scaled = hn::Mul(p, hn::GatherIndex(d, powers, hn::BitCast(hn::RebindToSigned<D>(), j)));
    // The power of two floor(k / 256) added to the exponent; the offset 2^43 shifts out.
    const auto power = hn::ShiftLeft<52>(hn::ShiftRight<8>(bits));
    const auto y = hn::BitCast(d, hn::Add(hn::BitCast(du, scaled), power));
    return hn::IfThenZeroElse(hn::Lt(a, hn::Set(d, -700.0)), y);
}

double ExpScaledSumKernel(const float* x, std::size_t count, float top, double temperature, double floor,
                          std::size_t blockSize, double* blockSums, std::size_t* nearFloor) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const std::size_t lanes = hn::Lanes(dd);
    const auto shift = hn::Set(df, top);
    // A product by the reciprocal: a unit in the last place more of the exponent, far inside what the sums allow.
    const auto inverse = hn::Set(dd, 1 / temperature);
    const auto bound = hn::Set(dd, floor);
    // Terms this close to the floor may fall on either side of it in the C library's exp.
    const auto nearLow = hn::Set(dd, floor * (1 - 1e-12));
    const auto nearHigh = hn::Set(dd, floor * (1 + 1e-12));
    const double* powers = powersOfTwoBy256();
    double total = 0;
    std::size_t near = 0;
    const auto termsOf = [&](auto d, auto df1, std::size_t i) {
        return expOfNonPositive(d, hn::Mul(hn::PromoteTo(d, hn::Sub(hn::LoadU(df1, x + i), hn::Set(df1, top))), hn::Set(d, 1 / temperature)),
                                powers);
    };
    const std::size_t block = blockSums != nullptr ? blockSize : count;
    for (std::size_t begin = 0; begin < count; begin += block) {
        const std::size_t end = count - begin < block ? count : begin + block;
        auto all0 = hn::Zero(dd), all1 = hn::Zero(dd), kept0 = hn::Zero(dd);
        std::size_t i = begin;
        for (; i + 2 * lanes <= end; i += 2 * lanes) {
            const auto w0 = expOfNonPositive(dd, hn::Mul(hn::PromoteTo(dd, hn::Sub(hn::LoadU(df, x + i), shift)), inverse), powers);
            const auto w1 =
                expOfNonPositive(dd, hn::Mul(hn::PromoteTo(dd, hn::Sub(hn::LoadU(df, x + i + lanes), shift)), inverse), powers);
            all0 = hn::Add(all0, w0);
            all1 = hn::Add(all1, w1);
            if (blockSums != nullptr) {
                kept0 = hn::Add(kept0, hn::Add(hn::IfThenElseZero(hn::Ge(w0, bound), w0), hn::IfThenElseZero(hn::Ge(w1, bound), w1)));
                near += hn::CountTrue(dd, hn::And(hn::Gt(w0, nearLow), hn::Lt(w0, nearHigh))) +
                        hn::CountTrue(dd, hn::And(hn::Gt(w1, nearLow), hn::Lt(w1, nearHigh)));
            }
        }
        double blockAll = hn::GetLane(hn::SumOfLanes(dd, hn::Add(all0, all1)));
        double blockKept = hn::GetLane(hn::SumOfLanes(dd, kept0));
        const hn::CappedTag<double, 1> d1;
        const hn::CappedTag<float, 1> f1;
        for (; i < end; ++i) {
            const double w = hn::GetLane(termsOf(d1, f1, i));
            blockAll += w;
            if (w >= floor) blockKept += w;
            if (w > floor * (1 - 1e-12) && w < floor * (1 + 1e-12)) ++near;
        }
        total += blockAll;
        if (blockSums != nullptr) blockSums[begin / block] = blockKept;
    }
    if (nearFloor != nullptr) *nearFloor = near;
    return total;
}

// For each mask of four lanes, the numbers of its set lanes first.
constexpr std::uint32_t keptLanes[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
    {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0}, {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3},
};

// For each mask of eight lanes, the numbers of its set lanes first.
constexpr auto keptLanes8 = [] {
    std::array<std::array<std::uint32_t, 8>, 256> table{};
    for (std::size_t mask = 0; mask < table.size(); ++mask) {
        std::size_t kept = 0;
        for (std::uint32_t lane = 0; lane < 8; ++lane) {
            if ((mask >> lane) & 1) table[mask][kept++] = lane;
        }
    }
    return table;
}();

// Writes the indices (from first) of the mask's set lanes at out + kept, eight or four lanes at a time from a table,
// whole groups; returns the new count. No branch on the lanes and no target's compress, which some targets build
// from a table copied at every call. Each group's place comes from the counts before it, so that only one sum runs
// from vector to vector.
template <class D, class M>
HWY_INLINE std::size_t storeKeptLanes(D d, M mask, std::size_t first, std::uint32_t* out, std::size_t kept) {
    std::uint8_t bits[(maxLanes32 + 7) / 8] = {};
    hn::StoreMaskBits(d, mask, bits);
    if constexpr (hn::MaxLanes(D()) >= 8) {
        const hn::FixedTag<hn::TFromD<hn::RebindToUnsigned<D>>, 8> du8;
        for (std::size_t group = 0; group * 8 < hn::Lanes(d); ++group) {
            const auto lanes = hn::LoadU(du8, keptLanes8[bits[group]].data());
            hn::StoreU(hn::Add(lanes, hn::Set(du8, static_cast<std::uint32_t>(first + 8 * group))), du8, out + kept);
            kept += static_cast<std::size_t>(__builtin_popcount(bits[group]));
        }
    } else {
        for (std::size_t group = 0; group * 4 < hn::Lanes(d); ++group) {
            const unsigned lanes = (bits[group / 2] >> (4 * (group % 2))) & 15U;
            for (std::size_t j = 0; j < 4; ++j) {
                out[kept + j] = keptLanes[lanes][j] + static_cast<std::uint32_t>(first + 4 * group);
            }
            kept += static_cast<std::size_t>(__builtin_popcount(lanes));
        }
    }
    return kept;
}

// exp(a) for -87 <= a <= 0 within 2^-21 of it relatively: a = k ln 2 + r with |r| <= ln 2 / 2, e^r from the exp
// loop's polynomial in Horner's form, and 2^k written into the exponent. Lighter than the exp loop (no range checks,
// no rounding fix-ups), and not its bits.
template <class D, class V>
HWY_INLINE V expOfClamped(D d, V a) {
    const hn::RebindToUnsigned<D> du;
    // Adding 1.5 * 2^23 rounds to an integer held in the low mantissa bits: 2^22 + k.
    const auto magic = hn::Set(d, 0x1.8p23f);
    const auto shifted = hn::MulAdd(a, hn::Set(d, 1.442695040888963407359924681f), magic);
    const auto k = hn::Sub(shifted, magic);
    const auto r =
        hn::MulAdd(k, hn::Set(d, -1.428606765330187045e-6f), hn::MulAdd(k, hn::Set(d, -0.693145751953125f), a));
    auto p = hn::MulAdd(hn::Set(d, 0.000198527617612853646278381f), r, hn::Set(d, 0.00139304355252534151077271f));
    p = hn::MulAdd(p, r, hn::Set(d, 0.00833336077630519866943359f));
    p = hn::MulAdd(p, r, hn::Set(d, 0.0416664853692054748535156f));
    p = hn::MulAdd(p, r, hn::Set(d, 0.166666671633720397949219f));
    p = hn::MulAdd(p, r, hn::Set(d, 0.5f));
    p = hn::Add(hn::MulAdd(p, hn::Mul(r, r), r), hn::Set(d, 1.0f));
    // The low nine bits of the shifted sum are k modulo 512; k + 127 in [1, 127] is the biased exponent of 2^k.
    const auto power = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(hn::BitCast(du, shifted), hn::Set(du, 127u))));
    return hn::Mul(p, power);
}

// Below -87 a weight lies under 2^-125 and counts as 0.
constexpr float smallestExponent = -87.0f;

// One vector of the sum below a floor: the weights of the lanes not `above` into sum (see addInDouble) and, scaled,
// their w · |a| into spread.
template <bool scaled, class D, class DD, class V, class M>
HWY_INLINE void tailSumStep(D d, DD dd, V v, M above, V shift, V factor, hn::Vec<DD>& sum, hn::Vec<DD>& other,
                            V& spread, double& rest) {
    auto a = hn::Sub(v, shift);
    if constexpr (scaled) a = hn::Mul(a, factor);
    const auto lowest = hn::Set(d, smallestExponent);
    // Clamped, so that -infinity gives no 0 · -infinity below.
    const auto clamped = hn::Max(a, lowest);
    const auto w = hn::IfThenZeroElse(hn::Or(above, hn::Lt(a, lowest)), expOfClamped(d, clamped));
    addInDouble(d, dd, w, sum, other, rest);
    if constexpr (scaled) spread = hn::NegMulAdd(w, clamped, spread);
}

// The loop of ExpSumBelowKernel; unscaled, the exponent is the exact difference.
template <bool scaled>
simd::TailSum tailSums(const float* x, std::size_t count, float top, double scale, float floor, std::uint32_t* out,
                       std::size_t* kept) {
    const hn::ScalableTag<float> d;
    const hn::ScalableTag<double> dd;
    const std::size_t lanes = hn::Lanes(d);
    const auto shift = hn::Set(d, top);
    const auto factor = hn::Set(d, static_cast<float>(scale));
    const auto bound = hn::Set(d, floor);
    // Two vectors at a time, each with sums of its own: no sum waits on the other's.
    auto s0 = hn::Zero(dd), s1 = hn::Zero(dd);
    // Σ w·|a| in single precision: a sum of positive terms whose rounding stays far inside the factor below.
    auto spread0 = hn::Zero(d), spread1 = hn::Zero(d);
    double rest = 0;
    std::size_t taken = 0;
    std::size_t i = 0;
    for (; i + 2 * lanes <= count; i += 2 * lanes) {
        const auto v0 = hn::LoadU(d, x + i);
        const auto v1 = hn::LoadU(d, x + i + lanes);
        const auto above0 = hn::Ge(v0, bound);
        const auto above1 = hn::Ge(v1, bound);
        tailSumStep<scaled>(d, dd, v0, above0, shift, factor, s0, s1, spread0, rest);
        tailSumStep<scaled>(d, dd, v1, above1, shift, factor, s1, s0, spread1, rest);
        taken = storeKeptLanes(d, above0, i, out, taken);
        taken = storeKeptLanes(d, above1, i + lanes, out, taken);
    }
    // The last entries in whole vectors, the lanes past the end masked off: rows cut into many short runs (around a
    // few changed entries) end in a tail each.
    for (; i < count; i += lanes) {
        const auto inRow = hn::FirstN(d, count - i);
        const auto v = hn::MaskedLoad(inRow, d, x + i);
        const auto above = hn::And(inRow, hn::Ge(v, bound));
        tailSumStep<scaled>(d, dd, v, hn::Or(above, hn::Not(inRow)), shift, factor, s0, s1, spread0, rest);
        taken = storeKeptLanes(d, above, i, out, taken);
    }
    *kept = taken;
    const double sum = hn::GetLane(hn::SumOfLanes(dd, hn::Add(s0, s1))) + rest;
    const double spreadSum = static_cast<double>(hn::GetLane(hn::SumOfLanes(d, hn::Add(spread0, spread1))));
    // The polynomial's and the arithmetic's 2^-21 relative; the scale's rounding to single precision and the product's
    // move the exponent by a fraction of itself, and the weight by that fraction of |a|, 1.5 times covering the
    // single-precision sum of those; each entry under -87 or in the subnormal range is off by less than 2^-125.
    const double exponentError =
        scaled ? 0x1p-24 + std::abs(static_cast<double>(static_cast<float>(scale)) - scale) / scale : 0;
    const double error = 0x1p-21 * sum + 1.5 * exponentError * spreadSum + 0x1p-125 * static_cast<double>(count);
    return {sum, error};
}

simd::TailSum ExpSumBelowKernel(const float* x, std::size_t count, float top, double scale, float floor,
                                std::uint32_t* out, std::size_t* kept) {
    return scale == 1 ? tailSums<false>(x, count, top, scale, floor, out, kept)
                      : tailSums<true>(x, count, top, scale, floor, out, kept);
}

// Four lanes at a time: the mask's bits pick the kept lanes' numbers from a table, so that no lane waits on a
// branch and no target's compress is needed.
std::size_t IndicesAtLeastKernel(const float* x, std::size_t count, float floor, std::uint32_t* out) {
    std::size_t kept = 0;
    std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::FixedTag<float, 4> d;
    const hn::FixedTag<std::uint32_t, 4> du;
    const auto bound = hn::Set(d, floor);
    for (; i + 4 <= count; i += 4) {
        std::uint8_t bits = 0;
        hn::StoreMaskBits(d, hn::Ge(hn::LoadU(d, x + i), bound), &bits);
        bits &= 15;
        hn::StoreU(hn::Add(hn::LoadU(du, keptLanes[bits]), hn::Set(du, static_cast<std::uint32_t>(i))), du, out + kept);
        kept += static_cast<std::size_t>(__builtin_popcount(bits));
    }
#else
    (void)keptLanes;
#endif
    for (; i < count; ++i) {
        out[kept] = static_cast<std::uint32_t>(i);
        kept += x[i] >= floor ? 1 : 0;
    }
    return kept;
}

// x rotated left by r bits. Where a rotation takes two shifts and an or, a rotation by whole bytes is one shuffle of
// each word's bytes.
template <int r, class V>
HWY_INLINE V rotatedLeft(V x) {
#if HWY_TARGET == HWY_AVX2
    if constexpr (r % 8 == 0) {
        const hn::DFromV<V> d;
        const hn::Repartition<std::uint8_t, decltype(d)> d8;
        alignas(16) static constexpr auto source = [] {
            std::array<std::uint8_t, 16> bytes{};
            for (std::size_t b = 0; b < bytes.size(); ++b)
                bytes[b] = static_cast<std::uint8_t>((b & ~3U) | ((b - r / 8) & 3U));
            return bytes;
        }();
        return hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(d8, x), hn::LoadDup128(d8, source.data())));
    }
#endif
    return hn::RotateRight<32 - r>(x);
}

// One Threefry-2x32 round of the rotation r over pairs of words (x0, x1, ...): x0 += x1; x1 = rotl(x1, r) ^ x0.
template <int r, class V, class... More>
HWY_INLINE void threefryRound(V& x0, V& x1, More&... more) {
    x0 = hn::Add(x0, x1);
    x1 = hn::Xor(rotatedLeft<r>(x1), x0);
    if constexpr (sizeof...(More) > 0) threefryRound<r>(more...);
}

// Adds a key injection to pairs of words.
template <class V, class... More>
HWY_INLINE void injectKey(V k0, V k1, V& x0, V& x1, More&... more) {
    x0 = hn::Add(x0, k0), x1 = hn::Add(x1, k1);
    if constexpr (sizeof...(More) > 0) injectKey(k0, k1, more...);
}

// Five blocks of four rounds, the rotations alternating, each block followed by a key injection; several pairs of
// vectors at a time, so that one's rounds run while the others' wait.
template <class D, class... V>
HWY_INLINE void threefryBlocks(D d, const std::uint32_t* ks, V&... words) {
    for (int block = 0; block < 5; ++block) {
        if (block % 2 == 0) {
            threefryRound<13>(words...), threefryRound<15>(words...), threefryRound<26>(words...);
            threefryRound<6>(words...);
        } else {
            threefryRound<17>(words...), threefryRound<29>(words...), threefryRound<16>(words...);
            threefryRound<24>(words...);
        }
        injectKey(hn::Set(d, ks[(block + 1) % 3]),
                  hn::Set(d, ks[(block + 2) % 3] + static_cast<std::uint32_t>(block + 1)), words...);
    }
}

// The counter words of the blocks (position >> 1) of a vector of positions and their parities (1 for odd), from the
// positions' own halves rather than lane by lane.
template <class D>
HWY_INLINE void blockCounters(D d, const std::int64_t* positions, std::uint32_t* high, std::uint32_t* low,
                              std::uint32_t* odd) {
#if HWY_TARGET != HWY_SCALAR
    const hn::Repartition<std::uint64_t, D> d64;
    const auto* wide = reinterpret_cast<const std::uint64_t*>(positions);
    const auto first = hn::BitCast(d, hn::LoadU(d64, wide));
    const auto second = hn::BitCast(d, hn::LoadU(d64, wide + hn::Lanes(d64)));
    const auto lowHalves = hn::ConcatEven(d, second, first);
    const auto highHalves = hn::ConcatOdd(d, second, first);
    hn::Store(hn::Or(hn::ShiftRight<1>(lowHalves), hn::ShiftLeft<31>(highHalves)), d, low);
    hn::Store(hn::ShiftRight<1>(highHalves), d, high);
    hn::Store(hn::And(lowHalves, hn::Set(d, 1U)), d, odd);
#else
    const auto position = static_cast<std::uint64_t>(positions[0]);
    high[0] = static_cast<std::uint32_t>(position >> 33);
    low[0] = static_cast<std::uint32_t>(position >> 1);
    odd[0] = static_cast<std::uint32_t>(position & 1);
    (void)d;
#endif
}

// Whether the n positions are the consecutive ones from an even first.
HWY_INLINE bool consecutiveFromEven(const std::int64_t* positions, std::size_t n) {
    const hn::ScalableTag<std::int64_t> d64;
    const std::int64_t first = positions[0];
    // Most lists that are not such a run show it at their ends.
    if (first % 2 != 0 || positions[n - 1] != first + static_cast<std::int64_t>(n - 1)) return false;
    auto same = hn::Eq(hn::Zero(d64), hn::Zero(d64));
    for (std::size_t j = 0; j < n; j += hn::Lanes(d64)) {
        same =
            hn::And(same, hn::Eq(hn::LoadU(d64, positions + j), hn::Iota(d64, first + static_cast<std::int64_t>(j))));
    }
    return hn::AllTrue(d64, same);
}

void ThreefryWordsKernel(std::uint32_t key0, std::uint32_t key1, const std::int64_t* positions, std::uint32_t* words,
                         std::size_t count) {
    const hn::ScalableTag<std::uint32_t> d;
    const std::size_t lanes = hn::Lanes(d);
    const std::uint32_t ks[3] = {key0, key1, 0x1BD11BDAu ^ key0 ^ key1};
    HWY_ALIGN std::uint32_t high[4 * maxLanes32];
    HWY_ALIGN std::uint32_t low[4 * maxLanes32];
    HWY_ALIGN std::uint32_t odd[4 * maxLanes32];
    HWY_ALIGN std::uint32_t out[4 * maxLanes32];
    // Four vectors of positions a step.
    for (std::size_t begin = 0; begin < count; begin += 4 * lanes) {
        // A run of consecutive positions (a whole row's) takes both words of each block: half the rounds.
        if (begin + 4 * lanes <= count && consecutiveFromEven(positions + begin, 4 * lanes)) {
            const std::uint64_t first = static_cast<std::uint64_t>(positions[begin]) >> 1;
            for (std::size_t j = 0; j < 2 * lanes; ++j) {
                high[j] = static_cast<std::uint32_t>((first + j) >> 32);
                low[j] = static_cast<std::uint32_t>(first + j);
            }
            auto a0 = hn::Add(hn::Load(d, high), hn::Set(d, ks[0]));
            auto a1 = hn::Add(hn::Load(d, low), hn::Set(d, ks[1]));
            auto b0 = hn::Add(hn::Load(d, high + lanes), hn::Set(d, ks[0]));
            auto b1 = hn::Add(hn::Load(d, low + lanes), hn::Set(d, ks[1]));
            threefryBlocks(d, ks, a0, a1, b0, b1);
            hn::StoreInterleaved2(a0, a1, d, words + begin);
            hn::StoreInterleaved2(b0, b1, d, words + begin + 2 * lanes);
            continue;
        }
        const std::size_t n = count - begin < 4 * lanes ? count - begin : 4 * lanes;
        if (n == 4 * lanes) {
            for (std::size_t v = 0; v < 4; ++v) {
                blockCounters(d, positions + begin + v * lanes, high + v * lanes, low + v * lanes, odd + v * lanes);
            }
        } else {
            for (std::size_t j = 0; j < 4 * lanes; ++j) {
                const auto position = static_cast<std::uint64_t>(positions[begin + (j < n ? j : 0)]);
                const std::uint64_t block = position >> 1;
                high[j] = static_cast<std::uint32_t>(block >> 32);
                low[j] = static_cast<std::uint32_t>(block);
                odd[j] = static_cast<std::uint32_t>(position & 1);
            }
        }
        const auto counter = [&](const std::uint32_t* half, std::size_t v, std::size_t k) {
            return hn::Add(hn::Load(d, half + v * lanes), hn::Set(d, ks[k]));
        };
        auto a0 = counter(high, 0, 0), a1 = counter(low, 0, 1), b0 = counter(high, 1, 0), b1 = counter(low, 1, 1);
        auto c0 = counter(high, 2, 0), c1 = counter(low, 2, 1), e0 = counter(high, 3, 0), e1 = counter(low, 3, 1);
        threefryBlocks(d, ks, a0, a1, b0, b1, c0, c1, e0, e1);
        // An odd position takes its block's second word; chosen by lane, as the parities along the list are random.
        const auto chosen = [&](std::size_t v, auto even, auto oddWord) {
            return hn::IfThenElse(hn::Ne(hn::Load(d, odd + v * lanes), hn::Zero(d)), oddWord, even);
        };
        std::uint32_t* const target = n == 4 * lanes ? words + begin : out;
        hn::StoreU(chosen(0, a0, a1), d, target);
        hn::StoreU(chosen(1, b0, b1), d, target + lanes);
        hn::StoreU(chosen(2, c0, c1), d, target + 2 * lanes);
        hn::StoreU(chosen(3, e0, e1), d, target + 3 * lanes);
        if (n < 4 * lanes) {
            for (std::size_t j = 0; j < n; ++j) words[begin + j] = out[j];
        }
    }
}

simd::BandMass BandMassKernel(const float* values, const float* weights, std::size_t count, float top,
                              float bandsPerUnit, float lastBand, float band, std::uint32_t* aboveOut,
                              std::uint32_t* inBandOut) {
    const hn::ScalableTag<float> d;
    const hn::ScalableTag<double> dd;
    const std::size_t lanes = hn::Lanes(d);
    auto s0 = hn::Zero(dd), s1 = hn::Zero(dd);
    double rest = 0;
    simd::BandMass result{0, 0, 0};
    for (std::size_t i = 0; i < count; i += lanes) {
        const auto inRow = hn::FirstN(d, count - i);
        const auto v = hn::MaskedLoad(inRow, d, values + i);
        const auto scaled =
            hn::Min(hn::Mul(hn::Sub(hn::Set(d, top), v), hn::Set(d, bandsPerUnit)), hn::Set(d, lastBand));
        const auto above = hn::And(inRow, hn::Lt(scaled, hn::Set(d, band)));
        addInDouble(d, dd, hn::IfThenElseZero(above, hn::MaskedLoad(inRow, d, weights + i)), s0, s1, rest);
        if (aboveOut != nullptr) {
            result.entries = storeKeptLanes(d, above, i, aboveOut, result.entries);
        } else {
            result.entries += hn::CountTrue(d, above);
        }
        if (inBandOut != nullptr) {
            const auto within = hn::AndNot(above, hn::And(inRow, hn::Lt(scaled, hn::Set(d, band + 1))));
            result.inBand = storeKeptLanes(d, within, i, inBandOut, result.inBand);
        }
    }
    result.mass = hn::GetLane(hn::SumOfLanes(dd, hn::Add(s0, s1))) + rest;
    return result;
}

// Bounds of logit + noise, the noise -log(-log(1 - u)) that random::categorical adds for a word's uniform draw
// u = (word >> 8) / 2^24 (1 - u is exact): from Highway's logarithms, within a few units in the last place of the
// draw's own noise (which lies in [-2.8, 16.7]), and a margin far wider than that and the roundings of the sums. A
// draw of 0 has infinite noise; a -infinity logit never wins.
template <class D, class V, class VU>
HWY_INLINE void noisyLogitBounds(D d, V logit, VU word, V& lower, V& upper) {
    const hn::RebindToUnsigned<D> du;
    const hn::RebindToSigned<D> di;
    const auto m = hn::ShiftRight<8>(word);
    const auto u = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, m)), hn::Set(d, 0x1p-24f));
    const auto noise = hn::Neg(hn::Log(d, hn::Neg(hn::Log(d, hn::Sub(hn::Set(d, 1.0f), u)))));
    const auto estimate = hn::Add(logit, noise);
    const auto margin = hn::MulAdd(hn::Abs(logit), hn::Set(d, 0x1p-20f), hn::Set(d, 2e-3f));
    const auto infinity = hn::Set(d, std::numeric_limits<float>::infinity());
    const auto drawnZero = hn::RebindMask(d, hn::Eq(m, hn::Zero(du)));
    const auto finite = hn::Gt(logit, hn::Neg(infinity));
    lower = hn::IfThenElse(finite, hn::IfThenElse(drawnZero, infinity, hn::Sub(estimate, margin)), hn::Neg(infinity));
    upper = hn::IfThenElse(finite, hn::IfThenElse(drawnZero, infinity, hn::Add(estimate, margin)), hn::Neg(infinity));
}

// A bound from above of logit + noise without the logarithms: -log(1 - u) >= u puts the noise below -ln u, and u's
// exponent bounds that; a draw of 0 is left to the full bounds.
template <class D, class V, class VU>
HWY_INLINE V noisyLogitCeiling(D d, V logit, VU word) {
    const hn::RebindToUnsigned<D> du;
    const hn::RebindToSigned<D> di;
    const auto m = hn::ShiftRight<8>(word);
    // m's biased exponent e: u = m / 2^24 >= 2^(e - 127 - 24).
    const auto exponent =
        hn::ConvertTo(d, hn::BitCast(di, hn::ShiftRight<23>(hn::BitCast(du, hn::ConvertTo(d, hn::BitCast(di, m))))));
    const auto ceiling = hn::MulAdd(hn::Sub(hn::Set(d, 151.0f), exponent), hn::Set(d, 0.693147182f), logit);
    const auto margin = hn::MulAdd(hn::Abs(logit), hn::Set(d, 0x1p-20f), hn::Set(d, 2e-3f));
    return hn::IfThenElse(hn::RebindMask(d, hn::Eq(m, hn::Zero(du))),
                          hn::Set(d, std::numeric_limits<float>::infinity()), hn::Add(ceiling, margin));
}

std::size_t GumbelContendersKernel(const float* logits, const std::uint32_t* words, std::size_t count, float* upper,
                                   std::uint32_t* out) {
    const hn::ScalableTag<float> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const std::size_t lanes = hn::Lanes(d);
    const auto negativeInfinity = hn::Set(d, -std::numeric_limits<float>::infinity());
    // The best bound from below while the bounds from above are kept; then the entries whose bound reaches it. A
    // vector whose ceilings all fall short of the best so far takes them as its bounds and skips the logarithms.
    auto best = negativeInfinity;
    auto bestSoFar = negativeInfinity;
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto logit = hn::LoadU(d, logits + i);
        const auto word = hn::LoadU(du, words + i);
        const auto ceiling = noisyLogitCeiling(d, logit, word);
        if (hn::AllFalse(d, hn::Ge(ceiling, bestSoFar))) {
            hn::StoreU(ceiling, d, upper + i);
            continue;
        }
        hn::Vec<decltype(d)> lower, above;
        noisyLogitBounds(d, logit, word, lower, above);
        best = hn::Max(best, lower);
        bestSoFar = hn::MaxOfLanes(d, best);
        hn::StoreU(above, d, upper + i);
    }
    if (i < count) {
        const auto inRow = hn::FirstN(d, count - i);
        hn::Vec<decltype(d)> lower, above;
        noisyLogitBounds(d, hn::IfThenElse(inRow, hn::MaskedLoad(inRow, d, logits + i), negativeInfinity),
                         hn::MaskedLoad(hn::RebindMask(du, inRow), du, words + i), lower, above);
        best = hn::Max(best, lower);
        HWY_ALIGN float lanesAbove[maxLanes32];
        hn::Store(above, d, lanesAbove);
        for (std::size_t j = 0; i + j < count; ++j) upper[i + j] = lanesAbove[j];
    }
    const auto reach = hn::Set(d, hn::GetLane(hn::MaxOfLanes(d, best)));
    std::size_t kept = 0;
    for (i = 0; i < count; i += lanes) {
        const auto inRow = hn::FirstN(d, count - i);
        const auto above = hn::MaskedLoad(inRow, d, upper + i);
        kept = storeKeptLanes(d, hn::And(inRow, hn::And(hn::Ge(above, reach), hn::Gt(above, negativeInfinity))), i, out,
                              kept);
    }
    return kept;
}

// The contenders of a whole row's draw without its words in memory: each block's words come from the counters in the
// vector unit, and only a vector whose ceilings reach the best bound from below so far is kept, its bounds from above
// and its first index in the room of the vectors kept.
template <bool divides>
std::size_t rowContenders(const float* x, std::size_t count, float shift, float divisor, std::uint32_t key0,
                          std::uint32_t key1, float* upper, std::uint32_t* out) {
    const hn::ScalableTag<float> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const std::size_t lanes = hn::Lanes(d);
    const std::uint32_t ks[3] = {key0, key1, 0x1BD11BDAu ^ key0 ^ key1};
    const auto negativeInfinity = hn::Set(d, -std::numeric_limits<float>::infinity());
    const auto blockLanes = hn::Iota(du, 0);
    HWY_ALIGN std::uint32_t drawn[8 * maxLanes32];
    auto best = negativeInfinity;
    auto bestSoFar = negativeInfinity;
    std::size_t vectors = 0;
    // Eight vectors of entries a step: four of blocks, each block's two words for an even and the next odd entry.
    for (std::size_t i = 0; i < count; i += 8 * lanes) {
        const auto next = hn::Set(du, static_cast<std::uint32_t>(lanes));
        auto a0 = hn::Set(du, ks[0]);
        auto b0 = a0, c0 = a0, e0 = a0;
        auto a1 = hn::Add(blockLanes, hn::Set(du, static_cast<std::uint32_t>(i / 2) + ks[1]));
        auto b1 = hn::Add(a1, next);
        auto c1 = hn::Add(b1, next);
        auto e1 = hn::Add(c1, next);
        threefryBlocks(du, ks, a0, a1, b0, b1, c0, c1, e0, e1);
        hn::StoreInterleaved2(a0, a1, du, drawn);
        hn::StoreInterleaved2(b0, b1, du, drawn + 2 * lanes);
        hn::StoreInterleaved2(c0, c1, du, drawn + 4 * lanes);
        hn::StoreInterleaved2(e0, e1, du, drawn + 6 * lanes);
        for (std::size_t first = i; first < count && first < i + 8 * lanes; first += lanes) {
            const auto inRow = hn::FirstN(d, count - first);
            const auto value = first + lanes <= count
                                   ? hn::LoadU(d, x + first)
                                   : hn::IfThenElse(inRow, hn::MaskedLoad(inRow, d, x + first), negativeInfinity);
            auto logit = hn::Sub(value, hn::Set(d, shift));
            if constexpr (divides) logit = hn::Div(logit, hn::Set(d, divisor));
            const auto word = hn::Load(du, drawn + (first - i));
            if (hn::AllFalse(d, hn::Ge(noisyLogitCeiling(d, logit, word), bestSoFar))) continue;
            hn::Vec<decltype(d)> lower, above;
            noisyLogitBounds(d, logit, word, lower, above);
            best = hn::Max(best, lower);
            bestSoFar = hn::MaxOfLanes(d, best);
            hn::StoreU(above, d, upper + vectors * lanes);
            out[vectors++ * lanes] = static_cast<std::uint32_t>(first);
        }
    }
    const float reach = hn::GetLane(hn::MaxOfLanes(d, best));
    std::size_t kept = 0;
    // In place, lane by lane (the vectors kept are few): an index written never passes the vector's own place.
    for (std::size_t v = 0; v < vectors; ++v) {
        const std::uint32_t first = out[v * lanes];
        for (std::size_t j = 0; j < lanes; ++j) {
            const float above = upper[v * lanes + j];
            out[kept] = first + static_cast<std::uint32_t>(j);
            kept += above >= reach && above > -std::numeric_limits<float>::infinity() ? 1 : 0;
        }
    }
    return kept;
}

std::size_t RowGumbelContendersKernel(const float* x, std::size_t count, float shift, float divisor, std::uint32_t key0,
                                      std::uint32_t key1, float* upper, std::uint32_t* out) {
    return divisor == 1 ? rowContenders<false>(x, count, shift, divisor, key0, key1, upper, out)
                        : rowContenders<true>(x, count, shift, divisor, key0, key1, upper, out);
}

} // namespace tensor::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
