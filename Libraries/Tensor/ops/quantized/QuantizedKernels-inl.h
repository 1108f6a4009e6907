// Per-target bodies of QuantizedKernels.hpp; QuantizedKernels.cpp includes this file once per SIMD target.

#if defined(TENSOR_OPS_QUANTIZED_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_OPS_QUANTIZED_KERNELS_INL_H_
#undef TENSOR_OPS_QUANTIZED_KERNELS_INL_H_
#else
#define TENSOR_OPS_QUANTIZED_KERNELS_INL_H_
#endif

#include "Libraries/Tensor/ops/quantized/QuantizedKernels.hpp"

#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace tensor::quantized::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DU = hn::RebindToUnsigned<DF>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VU = hn::Vec<DU>;

// Vectors are kept in small arrays, which only fixed-width targets allow (scalable targets are disabled in
// QuantizedKernels.cpp); the scale rows' padding must cover one vector.
static_assert(HWY_MAX_BYTES / sizeof(float) <= scalePadding);

// The run of codes one lane owns: one word at 2, 4 and 8 bits; at 3, 5 and 6 bits, `bits` words holding 32
// codes, so no code straddles two lanes.
template <int Bits>
struct Run {
    static constexpr bool straddles = Bits == 3 || Bits == 5 || Bits == 6;
    static constexpr int codes = straddles ? 32 : 32 / Bits;
    static constexpr int words = Bits * codes / 32;
};

// Code J of every lane's run.
template <int Bits, int J>
HWY_INLINE VU extractCode(DU du, const VU* words) {
    constexpr int bit = J * Bits;
    constexpr int word = bit / 32;
    constexpr int shift = bit % 32;
    VU code = hn::ShiftRight<shift>(words[word]);
    if constexpr (shift + Bits > 32) {
        code = hn::Or(code, hn::ShiftLeft<32 - shift>(words[word + 1]));
    }
    if constexpr (shift + Bits != 32) {
        code = hn::And(code, hn::Set(du, (1u << Bits) - 1u));
    }
    return code;
}

// The float a code stands for before scaling; bit-exact with decodeE2M1/decodeE4M3.
template <ValueCodec Codec>
HWY_INLINE VF decodeValues(DF df, VU code) {
    const DU du;
    const DI di;
    if constexpr (Codec == ValueCodec::integer) {
        return hn::ConvertTo(df, hn::BitCast(di, code));
    } else if constexpr (Codec == ValueCodec::e2m1) {
        // Magnitudes 2..7 are normal floats once exponent and mantissa bits are moved into place; 0 and 1 are
        // 0 and 0.5.
        const VU magnitude = hn::And(code, hn::Set(du, 7u));
        const VF normal = hn::BitCast(df, hn::Add(hn::ShiftLeft<22>(magnitude), hn::Set(du, 126u << 23)));
        const VF small = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, magnitude)), hn::Set(df, 0.5f));
        const auto isSmall = hn::RebindMask(df, hn::Eq(hn::And(magnitude, hn::Set(du, 6u)), hn::Zero(du)));
        const VF value = hn::IfThenElse(isSmall, small, normal);
        return hn::BitCast(df, hn::Or(hn::BitCast(du, value), hn::ShiftLeft<28>(hn::And(code, hn::Set(du, 8u)))));
    } else {
        const VU magnitude = hn::And(code, hn::Set(du, 0x7fu));
        const VF normal = hn::BitCast(df, hn::Add(hn::ShiftLeft<20>(magnitude), hn::Set(du, 120u << 23)));
        const VF subnormal = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::And(code, hn::Set(du, 7u)))),
                                     hn::Set(df, 0x1p-9f));
        const auto isSubnormal = hn::RebindMask(df, hn::Eq(hn::And(code, hn::Set(du, 0x78u)), hn::Zero(du)));
        VF value = hn::IfThenElse(isSubnormal, subnormal, normal);
        const auto isNaN = hn::RebindMask(df, hn::Eq(magnitude, hn::Set(du, 0x7fu)));
        value = hn::IfThenElse(isNaN, hn::Set(df, std::numeric_limits<float>::quiet_NaN()), value);
        return hn::BitCast(df, hn::Or(hn::BitCast(du, value), hn::ShiftLeft<24>(hn::And(code, hn::Set(du, 0x80u)))));
    }
}

// Loads the runs of one chunk: words[t] holds word t of every lane's run.
template <int Bits>
HWY_INLINE void loadRuns(DU du, const std::uint32_t* src, VU* words) {
    if constexpr (Run<Bits>::words == 1) {
        words[0] = hn::LoadU(du, src);
    } else {
        const DI di;
        const auto index = hn::Mul(hn::Iota(di, 0), hn::Set(di, Run<Bits>::words));
        for (int t = 0; t < Run<Bits>::words; ++t) {
            words[t] = hn::GatherIndex(du, src + t, index);
        }
    }
}

// While the decoding keeps a core busy the hardware prefetcher falls behind a row stream from main memory;
// asking for the words 8 KiB ahead doubled what one core reads per second there.
inline constexpr std::int64_t prefetchWords = 2048;

// How far ahead of each row a walk over Rows rows side by side (wordStride words apart) asks for words: the same
// place in the rows of a later pass, at least prefetchWords ahead. A fixed distance would land inside the rows
// of the current pass once they pass it (four 4 KiB rows at 8 bits and k = 4096, or 4-bit rows of k = 8192),
// whose words are being read already.
template <int Rows>
constexpr std::int64_t prefetchDistance(std::int64_t wordStride) {
    const std::int64_t pass = Rows * wordStride;
    return pass == 0 ? prefetchWords : (prefetchWords + pass - 1) / pass * pass;
}

#if defined(__SANITIZE_ADDRESS__)
// Instrumented builds are for checking, not speed; forced inlining and unrolling multiply their compile time.
#define QUANTIZED_INLINE_LAMBDA
#define QUANTIZED_UNROLL
#else
// The chunk visitors are the kernels' inner loops and must not become calls.
#define QUANTIZED_INLINE_LAMBDA __attribute__((always_inline))
// Loops over activation rows are short and fixed; unrolled, their arrays of vectors stay in registers.
#define QUANTIZED_UNROLL _Pragma("GCC unroll 4")
#endif

// Walks Rows packed rows (wordStride words apart) chunk by chunk, side by side, asking for the words `distance`
// words ahead of each row (prefetchDistance); the last, partial chunk is read masked, or from a zero-padded copy
// where a run takes several words, so no load passes a row's end. visit(chunkStart, words) gets the chunk's first
// code index and words[row], the runs of each row.
//
// Rows that lie back to back are asked for line after line in address order instead: the j-th request of a
// chunk's line of every row goes to line Rows * line + j of the pass `distance` ahead, so a pass asks for the
// same lines, ascending. Requests that jumped from row to row kept the hardware prefetcher out; in order, one to
// eight cores streamed 4-bit matrices 5-15 % faster.
template <int Bits, int Rows, class Visit>
HWY_INLINE void forEachChunkOfRows(const std::uint32_t* first, std::int64_t wordStride, std::int64_t k,
                                   std::int64_t distance, Visit&& visit) {
    const DU du;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(du));
    const std::int64_t chunkCodes = lanes * Run<Bits>::codes;
    // Chunks narrower than a cache line (AVX2's) ask for each line once: a second request for the same line only
    // takes a load slot from the kernel.
    constexpr std::int64_t chunkBytes = std::int64_t{HWY_MAX_BYTES} * Run<Bits>::words;
    constexpr int chunksPerLine = chunkBytes >= 64 ? 1 : static_cast<int>(64 / chunkBytes);
    constexpr std::int64_t lineWords = 64 / sizeof(std::uint32_t);
    const bool inOrder = Rows > 1 && Run<Bits>::words == 1 && wordStride * 32 == k * Bits;
    // Request j of the chunk at word w of each row asks for ahead + w * aheadScale + j * aheadStep.
    const std::uint32_t* ahead = first + distance;
    const std::int64_t aheadScale = inOrder ? Rows : 1;
    const std::int64_t aheadStep = inOrder ? lineWords : wordStride;
    const auto visitChunk = [&](std::int64_t start, bool prefetch) QUANTIZED_INLINE_LAMBDA {
        // One array per chunk: an array that lives across the loop kept a stack copy of every chunk's words.
        VU words[Rows][Run<Bits>::words];
        const std::uint32_t* asked = ahead + start * Bits / 32 * aheadScale;
        QUANTIZED_UNROLL
        for (int j = 0; j < Rows; ++j) {
            const std::uint32_t* row = first + j * wordStride;
            if (prefetch) {
                __builtin_prefetch(asked + j * aheadStep, 0, 3);
            }
            loadRuns<Bits>(du, row + start * Bits / 32, words[j]);
        }
        visit(start, words);
    };
    std::int64_t start = 0;
    for (; start + chunksPerLine * chunkCodes <= k; start += chunksPerLine * chunkCodes) {
        QUANTIZED_UNROLL
        for (int c = 0; c < chunksPerLine; ++c) {
            visitChunk(start + c * chunkCodes, c == 0);
        }
    }
    for (; start + chunkCodes <= k; start += chunkCodes) {
        visitChunk(start, true);
    }
    if (start < k) {
        VU words[Rows][Run<Bits>::words];
        const auto tailWords = static_cast<std::size_t>((k - start) * Bits / 32);
        alignas(64) std::uint32_t copy[HWY_MAX_BYTES / sizeof(std::uint32_t) * Run<Bits>::words] = {};
        QUANTIZED_UNROLL
        for (int j = 0; j < Rows; ++j) {
            const std::uint32_t* tail = first + j * wordStride + start * Bits / 32;
            // Asked for ahead as whole chunks are: where rows are not whole cache lines, the line that holds a
            // row's tail is no other chunk's, and it was read from memory on demand.
            __builtin_prefetch(tail + distance, 0, 3);
            if constexpr (Run<Bits>::words == 1) {
                // Masked, so nothing past the row's end is read: cheaper than a copy through a zeroed buffer.
                words[j][0] = hn::MaskedLoad(hn::FirstN(du, tailWords), du, tail);
            } else {
                std::memcpy(copy, tail, tailWords * sizeof(std::uint32_t));
                loadRuns<Bits>(du, copy, words[j]);
            }
        }
        visit(start, words);
    }
}

// forEachChunkOfRows over one row: visit(chunkStart, words) gets the row's runs.
template <int Bits, class Visit>
HWY_INLINE void forEachChunk(const std::uint32_t* row, std::int64_t k, Visit&& visit) {
    forEachChunkOfRows<Bits, 1>(row, 0, k, prefetchDistance<1>(0),
                                [&](std::int64_t start, const VU (*words)[Run<Bits>::words])
                                    QUANTIZED_INLINE_LAMBDA { visit(start, words[0]); });
}

// Integer code J of every lane as the float 1 + q / 2^Bits: the code becomes the top mantissa bits under the
// exponent of 1, a shift and one bitwise select instead of a mask and a conversion. A sum of x times these
// values carries the sum of x once more, which dotRowsT takes off per group.
template <int Bits, int J>
HWY_INLINE VF mantissaValues(DF df, DU du, const VU* words) {
    constexpr int bit = J * Bits;
    constexpr int word = bit / 32;
    constexpr int shift = bit % 32;
    constexpr int target = 23 - Bits;
    VU placed;
    if constexpr (shift + Bits > 32) {
        placed = hn::ShiftLeft<target>(hn::Or(hn::ShiftRight<shift>(words[word]), hn::ShiftLeft<32 - shift>(words[word + 1])));
    } else if constexpr (shift > target) {
        placed = hn::ShiftRight<shift - target>(words[word]);
    } else if constexpr (shift < target) {
        placed = hn::ShiftLeft<target - shift>(words[word]);
    } else {
        placed = words[word];
    }
    return hn::BitCast(df, hn::OrAnd(hn::Set(du, 0x3f800000u), placed, hn::Set(du, ((1u << Bits) - 1u) << target)));
}

template <int Bits, ValueCodec Codec, int J>
HWY_INLINE VF codeValues(DF df, DU du, const VU* words) {
    if constexpr (Codec == ValueCodec::integer) {
        return mantissaValues<Bits, J>(df, du, words);
    } else {
        return decodeValues<Codec>(df, extractCode<Bits, J>(du, words));
    }
}

template <int Bits, ValueCodec Codec, int Rows, int J = 0>
HWY_INLINE void accumulateCodes(DF df, DU du, const VU* words, const float* x, std::int64_t xStride, VF* acc) {
    if constexpr (J < Run<Bits>::codes) {
        const VF value = codeValues<Bits, Codec, J>(df, du, words);
        const std::size_t lanes = hn::Lanes(df);
        QUANTIZED_UNROLL
        for (int r = 0; r < Rows; ++r) {
            acc[r] = hn::MulAdd(value, hn::LoadU(df, x + r * xStride + J * lanes), acc[r]);
        }
        accumulateCodes<Bits, Codec, Rows, J + 1>(df, du, words, x, xStride, acc);
    }
}

// The per-lane entries of a row's group table (scales) for the chunk starting at code `start`. Chunks and
// groups are powers of two: either every chunk holds several whole groups, so the lanes' group offsets are the
// same in every chunk, or a chunk lies inside one group and its entry is broadcast (a lane permutation costs
// several times a broadcast load on some cores).
template <int Bits>
class LaneGroups {
public:
    LaneGroups(DF df, std::int64_t groupShift)
        : shift_(groupShift),
          severalGroups_((static_cast<std::int64_t>(hn::Lanes(df)) * Run<Bits>::codes) >> groupShift > 1),
          indices_(hn::IndicesFromVec(
              df, hn::ShiftRightSame(hn::Mul(hn::Iota(DI(), 0), hn::Set(DI(), Run<Bits>::codes)), static_cast<int>(groupShift)))) {}

    HWY_INLINE VF values(DF df, const float* table, std::int64_t start) const {
        return severalGroups_ ? valuesOf<true>(df, table, start) : valuesOf<false>(df, table, start);
    }

    // values() where the caller has taken severalGroups() out of its loop.
    template <bool SeveralGroups>
    HWY_INLINE VF valuesOf(DF df, const float* table, std::int64_t start) const {
        if constexpr (SeveralGroups) {
            return hn::TableLookupLanes(hn::LoadU(df, table + (start >> shift_)), indices_);
        } else {
            return hn::Set(df, table[start >> shift_]);
        }
    }

    std::int64_t shift() const { return shift_; }
    bool severalGroups() const { return severalGroups_; }

    // Whether chunks hold more than one group of 2^groupShift codes on this target.
    static constexpr bool holdsSeveralGroups(int groupShift) {
        return (hn::MaxLanes(DF()) * Run<Bits>::codes) >> groupShift > 1;
    }

private:
    std::int64_t shift_;
    bool severalGroups_;
    decltype(hn::IndicesFromVec(DF(), hn::Zero(DI()))) indices_;
};

// Activations as float32 in the permuted order: one multiply-add per code position.
template <int Bits, ValueCodec Codec>
struct FloatActivations {
    using Element = float;

    template <int Rows>
    static HWY_INLINE void accumulate(DF df, DU du, const VU* words, const Element* x, std::int64_t xStride, VF* acc) {
        accumulateCodes<Bits, Codec, Rows>(df, du, words, x, xStride, acc);
    }
};

#undef QUANTIZED_NATIVE_PAIR_DOT
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define QUANTIZED_NATIVE_PAIR_DOT 1
#else
#define QUANTIZED_NATIVE_PAIR_DOT 0
#endif

// Whether this machine multiplies bfloat16 pairs in one instruction on the current target.
inline bool nativePairDot() {
#if QUANTIZED_NATIVE_PAIR_DOT
    static const bool available = __builtin_cpu_supports("avx512bf16") != 0;
    return available;
#else
    return false;
#endif
}

// acc lane i += a.low b.low + a.high b.high, where each 32-bit lane holds two bfloat16 values. Products of two
// bfloat16 values are exact in float32, so either form rounds only the sums.
template <bool Native>
HWY_INLINE VF pairDot(DF df, DU du, VF acc, VU a, VU b) {
#if QUANTIZED_NATIVE_PAIR_DOT
    if constexpr (Native) {
        // The instruction is newer than this Highway; one statement of assembly keeps the rest of the kernel
        // under the target's own compiler options.
        auto raw = acc.raw;
        asm("vdpbf16ps %2, %1, %0" : "+v"(raw) : "v"(a.raw), "v"(b.raw));
        return VF{raw};
    }
#endif
    static_assert(!Native || QUANTIZED_NATIVE_PAIR_DOT);
    const VU high = hn::Set(du, 0xffff0000u);
    acc = hn::MulAdd(hn::BitCast(df, hn::ShiftLeft<16>(a)), hn::BitCast(df, hn::ShiftLeft<16>(b)), acc);
    return hn::MulAdd(hn::BitCast(df, hn::And(a, high)), hn::BitCast(df, hn::And(b, high)), acc);
}

// Integer codes of one-word runs read as bfloat16 pairs: each half of a lane's word holds codes/2 codes, and
// value vector T pairs code T of the low half with code T of the high half. Code q becomes 1 + q / 2^Bits, the
// same value the float form decodes, so the group terms of dotRowsT are shared. An activation row is Terms
// planes of pairs, xStride / Terms apart, whose sum is the activation (see permuteRowsBfloat16).
template <int Bits, bool Native, int Terms>
struct Bfloat16PairActivations {
    using Element = std::uint16_t;
    static_assert(Run<Bits>::words == 1 && Bits <= 4, "codes must fit a bfloat16 mantissa, one word per lane");
    static constexpr int halfCodes = Run<Bits>::codes / 2;

    // Both halves at once: a code and its place in the mantissa lie inside the same half, so lane-wide shifts
    // never carry bits across the halves that the mask keeps.
    template <int T>
    static HWY_INLINE VU values(DU du, VU words) {
        constexpr int shift = T * Bits;
        constexpr int target = 7 - Bits;
        constexpr std::uint32_t mask = ((1u << Bits) - 1u) << target;
        VU placed;
        if constexpr (shift > target) {
            placed = hn::ShiftRight<shift - target>(words);
        } else if constexpr (shift < target) {
            placed = hn::ShiftLeft<target - shift>(words);
        } else {
            placed = words;
        }
        return hn::OrAnd(hn::Set(du, 0x3f803f80u), placed, hn::Set(du, mask << 16 | mask));
    }

    template <int Rows, int T = 0>
    static HWY_INLINE void accumulate(DF df, DU du, const VU* words, const Element* x, std::int64_t xStride, VF* acc) {
        if constexpr (T < halfCodes) {
            const VU value = values<T>(du, words[0]);
            const std::size_t lanes = hn::Lanes(du);
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                for (int term = 0; term < Terms; ++term) {
                    const auto* pairs =
                        reinterpret_cast<const std::uint32_t*>(x + r * xStride + term * (xStride / Terms)) + T * lanes;
                    acc[r] = pairDot<Native>(df, du, acc[r], value, hn::LoadU(du, pairs));
                }
            }
            accumulate<Rows, T + 1>(df, du, words, x, xStride, acc);
        }
    }
};

// Calls f.template operator()<SeveralGroups>() with whether chunks of Bits-bit codes hold several groups of the
// format (LaneGroups::severalGroups), so that kernels decide it once per call rather than per row and chunk: with
// that branch in the inner loop, the chunk's words went through the stack.
template <int Bits, class F>
void withGroupLayout(const KernelFormat& format, F&& f) {
    if (LaneGroups<Bits>(DF(), format.groupShift).severalGroups()) {
        return f.template operator()<true>();
    }
    f.template operator()<false>();
}

template <int Bits, ValueCodec Codec, int Rows, bool SeveralGroups, class Activations>
void dotRowsT(const KernelFormat& format, const PackedRows& weights, const typename Activations::Element* x,
              std::int64_t xStride, const float* groupSums, std::int64_t groupSumStride, float* out,
              std::int64_t outStride) {
    const DF df;
    const DU du;
    const LaneGroups<Bits> lanesOf(df, format.groupShift);
    const std::int64_t groups = weights.k >> format.groupShift;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    for (std::int64_t n = 0; n < weights.rows; ++n) {
        const float* scales = weights.scales + n * weights.scaleStride;
        VF total[Rows];
        QUANTIZED_UNROLL
        for (int r = 0; r < Rows; ++r) {
            total[r] = hn::Zero(df);
        }
        forEachChunk<Bits>(weights.words + n * weights.wordStride, weights.k,
                           [&](std::int64_t start, const VU* words) QUANTIZED_INLINE_LAMBDA {
            VF acc[Rows];
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                acc[r] = hn::Zero(df);
            }
            Activations::template accumulate<Rows>(df, du, words, x + start, xStride, acc);
            const VF scale = lanesOf.template valuesOf<SeveralGroups>(df, scales, start);
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                total[r] = hn::MulAdd(acc[r], scale, total[r]);
            }
        });
        if constexpr (Codec == ValueCodec::integer) {
            // w = s q + b, and the decoded values are 1 + q / 2^Bits, so a group adds
            // 2^Bits s (sum x value) + (b - 2^Bits s)(sum x); the second term is taken here over all groups.
            const VF unit = hn::Set(df, static_cast<float>(1u << Bits));
            const float* biases = weights.biases ? weights.biases + n * weights.scaleStride : nullptr;
            VF offset[Rows];
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                offset[r] = hn::Zero(df);
            }
            for (std::int64_t g = 0; g < groups; g += lanes) {
                const VF s = hn::LoadU(df, scales + g);
                const VF b = biases ? hn::LoadU(df, biases + g) : hn::Zero(df);
                const VF groupOffset = hn::NegMulAdd(unit, s, b);
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    offset[r] = hn::MulAdd(groupOffset, hn::LoadU(df, groupSums + r * groupSumStride + g), offset[r]);
                }
            }
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                out[r * outStride + n] = hn::GetLane(hn::SumOfLanes(df, hn::MulAdd(total[r], unit, offset[r])));
            }
        } else {
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                out[r * outStride + n] = hn::GetLane(hn::SumOfLanes(df, total[r]));
            }
        }
    }
}

template <int Bits, ValueCodec Codec, int J = 0>
HWY_INLINE void storeCodes(DF df, DU du, const VU* words, VF scale, VF bias, float* out) {
    if constexpr (J < Run<Bits>::codes) {
        const VF value = decodeValues<Codec>(df, extractCode<Bits, J>(du, words));
        hn::StoreU(hn::MulAdd(value, scale, bias), df, out + J * hn::Lanes(df));
        storeCodes<Bits, Codec, J + 1>(df, du, words, scale, bias, out);
    }
}

template <int Bits, ValueCodec Codec>
void dequantizeRowsT(const KernelFormat& format, const PackedRows& weights, float* out, std::int64_t outStride) {
    const DF df;
    const DU du;
    const LaneGroups<Bits> lanesOf(df, format.groupShift);
    for (std::int64_t n = 0; n < weights.rows; ++n) {
        const float* scales = weights.scales + n * weights.scaleStride;
        const float* biases = weights.biases ? weights.biases + n * weights.scaleStride : nullptr;
        float* row = out + n * outStride;
        forEachChunk<Bits>(weights.words + n * weights.wordStride, weights.k,
                           [&](std::int64_t start, const VU* words) QUANTIZED_INLINE_LAMBDA {
            const VF scale = lanesOf.values(df, scales, start);
            const VF bias = biases ? lanesOf.values(df, biases, start) : hn::Zero(df);
            storeCodes<Bits, Codec>(df, du, words, scale, bias, row + start);
        });
    }
}

// Calls f.template operator()<Bits, Codec>() for the format's instantiation.
template <class F>
void withFormat(const KernelFormat& format, F&& f) {
    if (format.values == ValueCodec::e2m1) {
        return f.template operator()<4, ValueCodec::e2m1>();
    }
    if (format.values == ValueCodec::e4m3) {
        return f.template operator()<8, ValueCodec::e4m3>();
    }
    switch (format.bits) {
    case 2: return f.template operator()<2, ValueCodec::integer>();
    case 3: return f.template operator()<3, ValueCodec::integer>();
    case 4: return f.template operator()<4, ValueCodec::integer>();
    case 5: return f.template operator()<5, ValueCodec::integer>();
    case 6: return f.template operator()<6, ValueCodec::integer>();
    default: return f.template operator()<8, ValueCodec::integer>();
    }
}

std::int64_t PermutedLength(int bits, std::int64_t k) {
    std::int64_t chunk = 0;
    withFormat({bits, ValueCodec::integer, 0}, [&]<int Bits, ValueCodec>() {
        chunk = static_cast<std::int64_t>(hn::Lanes(DF())) * Run<Bits>::codes;
    });
    return (k + chunk - 1) / chunk * chunk;
}

void PermuteRows(int bits, const float* x, std::int64_t stride, std::int64_t rows, std::int64_t k, float* out) {
    withFormat({bits, ValueCodec::integer, 0}, [&]<int Bits, ValueCodec>() {
        const DF df;
        const DI di;
        const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(df));
        constexpr std::int64_t codes = Run<Bits>::codes;
        const std::int64_t chunk = lanes * codes;
        const std::int64_t padded = PermutedLength(Bits, k);
        const auto laneStarts = hn::Mul(hn::Iota(di, 0), hn::Set(di, static_cast<int>(codes)));
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* src = x + r * stride;
            float* dst = out + r * padded;
            std::int64_t start = 0;
            for (; start + chunk <= k; start += chunk) {
                for (std::int64_t j = 0; j < codes; ++j) {
                    hn::StoreU(hn::GatherIndex(df, src + start + j, laneStarts), df, dst + start + j * lanes);
                }
            }
            if (start < k) {
                std::fill(dst + start, dst + padded, 0.0f);
                const std::int64_t activeLanes = (k - start) / codes;
                for (std::int64_t lane = 0; lane < activeLanes; ++lane) {
                    for (std::int64_t j = 0; j < codes; ++j) {
                        dst[start + j * lanes + lane] = src[start + lane * codes + j];
                    }
                }
            }
        }
    });
}

// Calls f.template operator()<Rows>() for a decode pass over xRows activation rows.
template <class F>
void withRows(int xRows, F&& f) {
    switch (xRows) {
    case 1: return f.template operator()<1>();
    case 2: return f.template operator()<2>();
    case 3: return f.template operator()<3>();
    default: return f.template operator()<maxDecodeRows>();
    }
}

void DotRows(const KernelFormat& format, const PackedRows& weights, const float* x, std::int64_t xStride, int xRows,
             const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    withFormat(format, [&]<int Bits, ValueCodec Codec>() {
        withRows(xRows, [&]<int Rows>() {
            withGroupLayout<Bits>(format, [&]<bool SeveralGroups>() {
                dotRowsT<Bits, Codec, Rows, SeveralGroups, FloatActivations<Bits, Codec>>(
                    format, weights, x, xStride, groupSums, groupSumStride, out, outStride);
            });
        });
    });
}

void GroupSums(const float* x, std::int64_t k, int groupShift, float* out) {
    const DF df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t group = std::int64_t{1} << groupShift;
    for (std::int64_t g = 0; g < k >> groupShift; ++g) {
        const float* values = x + g * group;
        VF sum = hn::Zero(df);
        std::int64_t i = 0;
        for (; i + lanes <= group; i += lanes) {
            sum = hn::Add(sum, hn::LoadU(df, values + i));
        }
        float total = hn::GetLane(hn::SumOfLanes(df, sum));
        for (; i < group; ++i) {
            total += values[i];
        }
        out[g] = total;
    }
}

bool DotsBfloat16Natively(const KernelFormat& format) {
    return nativePairDot() && format.values == ValueCodec::integer && (format.bits == 2 || format.bits == 4);
}

// Calls f.template operator()<Bits>() for a form that reads two widths: Bits is First when bits is First and
// Second otherwise.
template <int First, int Second, class F>
void withEitherBits(int bits, F&& f) {
    if (bits == First) {
        return f.template operator()<First>();
    }
    return f.template operator()<Second>();
}

void PermuteRowsBfloat16(int bits, int terms, const float* x, std::int64_t stride, std::int64_t rows, std::int64_t k,
                         std::uint16_t* out) {
    withEitherBits<2, 4>(bits, [&]<int Bits>() {
        const DF df;
        const DU du;
        const DI di;
        const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
        constexpr std::int64_t codes = Run<Bits>::codes;
        constexpr std::int64_t half = codes / 2;
        const std::int64_t chunk = lanes * codes;
        const std::int64_t padded = PermutedLength(Bits, k);
        const auto laneStarts = hn::Mul(hn::Iota(di, 0), hn::Set(di, static_cast<int>(codes)));
        // Each term is the upper half of what the terms before it left over, so term values are exact
        // bfloat16 values that sum to the activation.
        const VU upperHalf = hn::Set(du, 0xffff0000u);
        const auto upper = [](float v) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & 0xffff0000u); };
        const auto narrow = [](float v) { return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(v) >> 16); };
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* src = x + r * stride;
            std::uint16_t* dst = out + r * terms * padded;
            std::int64_t start = 0;
            for (; start + chunk <= k; start += chunk) {
                for (std::int64_t t = 0; t < half; ++t) {
                    VU low = hn::BitCast(du, hn::GatherIndex(df, src + start + t, laneStarts));
                    VU high = hn::BitCast(du, hn::GatherIndex(df, src + start + half + t, laneStarts));
                    for (int term = 0; term < terms; ++term) {
                        auto* pairs = reinterpret_cast<std::uint32_t*>(dst + term * padded + start);
                        hn::StoreU(hn::OrAnd(hn::ShiftRight<16>(low), high, upperHalf), du, pairs + t * lanes);
                        if (term + 1 == terms) {
                            break;
                        }
                        low = hn::BitCast(du, hn::Sub(hn::BitCast(df, low), hn::BitCast(df, hn::And(low, upperHalf))));
                        high = hn::BitCast(du, hn::Sub(hn::BitCast(df, high), hn::BitCast(df, hn::And(high, upperHalf))));
                    }
                }
            }
            if (start < k) {
                for (int term = 0; term < terms; ++term) {
                    std::fill(dst + term * padded + start, dst + (term + 1) * padded, std::uint16_t{0});
                }
                const std::int64_t activeLanes = (k - start) / codes;
                for (std::int64_t t = 0; t < half; ++t) {
                    for (std::int64_t lane = 0; lane < activeLanes; ++lane) {
                        float low = src[start + lane * codes + t];
                        float high = src[start + lane * codes + half + t];
                        for (int term = 0; term < terms; ++term) {
                            std::uint16_t* block = dst + term * padded + start + t * 2 * lanes;
                            block[2 * lane] = narrow(low);
                            block[2 * lane + 1] = narrow(high);
                            low -= upper(low);
                            high -= upper(high);
                        }
                    }
                }
            }
        }
    });
}

void DotRowsBfloat16(const KernelFormat& format, const PackedRows& weights, int terms, const std::uint16_t* x,
                     std::int64_t xStride, int xRows, const float* groupSums, std::int64_t groupSumStride, float* out,
                     std::int64_t outStride) {
    withEitherBits<2, 4>(format.bits, [&]<int Bits>() {
        withRows(xRows, [&]<int Rows>() {
            withGroupLayout<Bits>(format, [&]<bool SeveralGroups>() {
                const auto run = [&]<int Terms>() {
#if QUANTIZED_NATIVE_PAIR_DOT
                    if (nativePairDot()) {
                        return dotRowsT<Bits, ValueCodec::integer, Rows, SeveralGroups,
                                        Bfloat16PairActivations<Bits, true, Terms>>(
                            format, weights, x, xStride, groupSums, groupSumStride, out, outStride);
                    }
#endif
                    dotRowsT<Bits, ValueCodec::integer, Rows, SeveralGroups, Bfloat16PairActivations<Bits, false, Terms>>(
                        format, weights, x, xStride, groupSums, groupSumStride, out, outStride);
                };
                if (terms == 1) {
                    return run.template operator()<1>();
                }
                run.template operator()<2>();
            });
        });
    });
}

void DequantizeRows(const KernelFormat& format, const PackedRows& weights, float* out, std::int64_t outStride) {
    withFormat(format, [&]<int Bits, ValueCodec Codec>() { dequantizeRowsT<Bits, Codec>(format, weights, out, outStride); });
}

} // namespace tensor::quantized::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
