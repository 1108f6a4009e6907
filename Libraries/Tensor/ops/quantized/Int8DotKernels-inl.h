// Per-target bodies of Int8DotKernels.hpp; QuantizedKernels.cpp includes this file once per SIMD target after
// QuantizedKernels-inl.h, whose chunk and lane helpers it uses.

#if defined(TENSOR_OPS_QUANTIZED_INT8_DOT_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_OPS_QUANTIZED_INT8_DOT_KERNELS_INL_H_
#undef TENSOR_OPS_QUANTIZED_INT8_DOT_KERNELS_INL_H_
#else
#define TENSOR_OPS_QUANTIZED_INT8_DOT_KERNELS_INL_H_
#endif

#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"
#include "Libraries/Tensor/fast/RowConversion-inl.h"
#include "Libraries/Tensor/ops/quantized/QuantizedKernels-inl.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace tensor::quantized::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using VI = hn::Vec<DI>;

#undef QUANTIZED_INT8_DOT
// A lane of four bytes needs vectors: the scalar target leaves every product to the float form.
#if HWY_TARGET == HWY_SCALAR
#define QUANTIZED_INT8_DOT 0
#else
#define QUANTIZED_INT8_DOT 1
#endif

#undef QUANTIZED_X86_INT8_DOT
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
#define QUANTIZED_X86_INT8_DOT 1
#else
#define QUANTIZED_X86_INT8_DOT 0
#endif

#if QUANTIZED_INT8_DOT

// Whether this machine sums four byte products into a 32-bit lane in one instruction on the current target.
inline bool nativeInt8Dot() {
#if HWY_TARGET == HWY_AVX3
    static const bool available = __builtin_cpu_supports("avx512vnni") != 0;
    return available && nativeInt8DotAllowed();
#elif HWY_TARGET == HWY_AVX2
    static const bool available = __builtin_cpu_supports("avxvnni") != 0;
    return available && nativeInt8DotAllowed();
#else
    return false;
#endif
}

// acc lane i += the sum over j < 4 of w byte 4i + j (unsigned) times x byte 4i + j (signed). Without the native
// instruction the byte pairs are summed in 16 bits first, which is exact while w stays below 128 (|x| <= 127);
// callers keep w below 16 there.
template <bool Native>
HWY_INLINE VI dotBytes(VI acc, VU w, VI x) {
#if QUANTIZED_X86_INT8_DOT
    auto raw = acc.raw;
    if constexpr (Native) {
        // The instruction is newer than this Highway; as in pairDot, one statement of assembly keeps the
        // kernel under the target's own compiler options.
#if HWY_TARGET == HWY_AVX3
        asm("vpdpbusd %2, %1, %0" : "+v"(raw) : "v"(w.raw), "v"(x.raw));
#else
        asm("%{vex%} vpdpbusd %2, %1, %0" : "+x"(raw) : "x"(w.raw), "x"(x.raw));
#endif
        return VI{raw};
    }
#if HWY_TARGET == HWY_AVX3
    return VI{_mm512_add_epi32(raw, _mm512_madd_epi16(_mm512_maddubs_epi16(w.raw, x.raw), _mm512_set1_epi16(1)))};
#else
    return VI{_mm256_add_epi32(raw, _mm256_madd_epi16(_mm256_maddubs_epi16(w.raw, x.raw), _mm256_set1_epi16(1)))};
#endif
#else
    static_assert(!Native);
    const DI di;
    const hn::Repartition<std::uint8_t, DI> d8;
    alignas(64) std::uint8_t wb[HWY_MAX_BYTES];
    alignas(64) std::int8_t xb[HWY_MAX_BYTES];
    alignas(64) std::int32_t sums[HWY_MAX_BYTES / 4];
    hn::Store(hn::BitCast(d8, w), d8, wb);
    hn::Store(hn::BitCast(d8, x), d8, reinterpret_cast<std::uint8_t*>(xb));
    hn::Store(acc, di, sums);
    for (std::size_t lane = 0; lane < hn::Lanes(di); ++lane) {
        for (std::size_t j = 0; j < 4; ++j) {
            sums[lane] += wb[4 * lane + j] * xb[4 * lane + j];
        }
    }
    return hn::Load(di, sums);
#endif
}

// One activation row's codes for a chunk: at 4 bits the even codes and the odd ones, at 8 bits all in `even`.
struct ChunkCodes {
    VI even;
    VI odd;
};

template <int Bits>
HWY_INLINE ChunkCodes loadChunkCodes(DI di, const std::int8_t* x) {
    const hn::Repartition<std::int8_t, DI> d8;
    const VI even = hn::BitCast(di, hn::LoadU(d8, x));
    if constexpr (Bits == 4) {
        return {even, hn::BitCast(di, hn::LoadU(d8, x + hn::Lanes(d8)))};
    } else {
        return {even, even};
    }
}

// The integer dot product of one chunk of weight words with the activation codes, lane by lane.
template <int Bits, bool Native>
HWY_INLINE VI chunkDot(DI di, VU words, const ChunkCodes& x) {
    const DU du;
    const VU nibbles = hn::Set(du, 0x0f0f0f0fu);
    const VU low = hn::And(words, nibbles);
    const VU high = hn::And(hn::ShiftRight<4>(words), nibbles);
    if constexpr (Bits == 4) {
        // Low nibbles are the even codes, high nibbles the odd ones.
#if QUANTIZED_X86_INT8_DOT
        if constexpr (!Native) {
            // The two nibbles' 16-bit pair sums still fit 16 bits together (4 · 15 · 127), so they are added
            // before a single widening: the byte and word multiplies bound this kernel on cores without the dot
            // instruction.
#if HWY_TARGET == HWY_AVX3
            const __m512i pairs = _mm512_add_epi16(_mm512_maddubs_epi16(low.raw, x.even.raw),
                                                   _mm512_maddubs_epi16(high.raw, x.odd.raw));
            return VI{_mm512_madd_epi16(pairs, _mm512_set1_epi16(1))};
#else
            const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(low.raw, x.even.raw),
                                                   _mm256_maddubs_epi16(high.raw, x.odd.raw));
            return VI{_mm256_madd_epi16(pairs, _mm256_set1_epi16(1))};
#endif
        }
#endif
        return dotBytes<Native>(dotBytes<Native>(hn::Zero(di), low, x.even), high, x.odd);
    } else if constexpr (Native) {
        return dotBytes<true>(hn::Zero(di), words, x.even);
    } else {
        // Whole bytes would overflow the 16-bit pair sums: 16 (high x) + low x.
        const VI highSum = dotBytes<false>(hn::Zero(di), high, x.even);
        return hn::Add(hn::ShiftLeft<4>(highSum), dotBytes<false>(hn::Zero(di), low, x.even));
    }
}

// Weight rows dotted side by side in one pass, so that each chunk's activation codes and block-scale lanes
// are loaded once for all of them: four for a single activation row, fewer for more (their accumulators must
// stay in registers). AVX-512's 32 registers hold two weight rows' accumulators for four activation rows.
template <int Rows>
inline constexpr int int8WeightRows = Rows == 1                                            ? 4
                                      : Rows == 2 || (Rows == 4 && HWY_TARGET == HWY_AVX3) ? 2
                                                                                           : 1;

// The scale and bias rows of the weight rows of one pass as floats, converted from the stored tables straight
// into a small buffer that stays in the L1 cache (zero padded as LaneGroups reads it), so the tables are read
// from memory once, in place, and no float copy of them is ever written out.
class PassTables {
public:
    PassTables(const StoredRows& weights, int groupShift, int weightRows)
        : groups_(weights.k >> groupShift), stride_(groups_ + scalePadding), weights_(weights),
          floats_(zeroedScratch(static_cast<std::size_t>((weights.biases ? 2 : 1) * weightRows * stride_))),
          biases_(weights.biases ? floats_.data() + weightRows * stride_ : nullptr) {}

    // Converts the tables of rows first .. first + count - 1.
    template <class T>
    HWY_INLINE void load(std::int64_t first, int count) {
        for (int j = 0; j < count; ++j) {
            const std::int64_t at = (first + j) * weights_.tableStride;
            // What the tables hold from this row's start on.
            const std::int64_t held = (weights_.rows - first - j) * weights_.tableStride;
            convertRow(static_cast<const T*>(weights_.scales) + at, held, floats_.data() + j * stride_);
            if (biases_) {
                convertRow(static_cast<const T*>(weights_.biases) + at, held, biases_ + j * stride_);
            }
        }
    }

    // Row j of the pass.
    const float* scales(int j) const { return floats_.data() + j * stride_; }
    const float* biases(int j) const { return biases_ ? biases_ + j * stride_ : nullptr; }
    std::int64_t groups() const { return groups_; }

private:
    // A row's floats; the lanes past its end stay zero. The last, partial vector of a row is read whole where the
    // tables hold that much (the next row's values, masked off): element by element, the conversion cost a
    // short row as much as its products.
    template <class T>
    HWY_INLINE void convertRow(const T* row, std::int64_t held, float* out) const {
        const DF df;
        const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
        const std::int64_t whole = groups_ / lanes * lanes;
        if (whole == groups_ || held < whole + lanes) {
            fast::HWY_NAMESPACE::loadRowAsFloat(row, static_cast<std::size_t>(groups_), out,
                                                static_cast<std::size_t>(groups_));
            return;
        }
        fast::HWY_NAMESPACE::loadRowAsFloat(row, static_cast<std::size_t>(whole), out, static_cast<std::size_t>(whole));
        const auto last = fast::HWY_NAMESPACE::loadAsFloat(df, row + whole);
        const auto inRow = hn::FirstN(df, static_cast<std::size_t>(groups_ - whole));
        hn::StoreU(hn::IfThenElseZero(inRow, last), df, out + whole);
    }

    // The thread's buffer, kept from call to call: a decode step makes thousands of these calls.
    static std::vector<float>& zeroedScratch(std::size_t size) {
        thread_local std::vector<float> scratch;
        scratch.assign(size, 0.0f);
        return scratch;
    }

    std::int64_t groups_;
    std::int64_t stride_;
    const StoredRows& weights_;
    std::vector<float>& floats_;
    float* biases_;
};

// The tables sit in memory beside the words but are read a pass at a time, too short a burst for the hardware
// prefetcher: the tables of the rows whose words are being prefetched are asked for with them.
template <class T>
HWY_INLINE void prefetchTables(const StoredRows& weights, std::int64_t first, int count) {
    const std::int64_t rows = std::min<std::int64_t>(count, weights.rows - first);
    if (rows <= 0) {
        return;
    }
    const auto bytes = static_cast<std::int64_t>(sizeof(T)) * weights.tableStride;
    for (const void* table : {weights.scales, weights.biases}) {
        if (table) {
            const char* begin = static_cast<const char*>(table) + first * bytes;
            for (std::int64_t at = 0; at < rows * bytes; at += 64) {
                __builtin_prefetch(begin + at);
            }
        }
    }
}

// Weight rows n .. n + WeightRows - 1 (their tables in `tables`) times the activation rows; SeveralGroups as
// withGroupLayout gives it.
template <int Bits, int Rows, int WeightRows, bool Native, bool SeveralGroups>
HWY_INLINE void dotPassInt8(const LaneGroups<Bits>& weightLanes, const LaneGroups<Bits>& blockLanes,
                            const StoredRows& weights, std::int64_t n, const PassTables& tables, const Int8Rows& x,
                            const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    const DF df;
    const DI di;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    VF total[WeightRows][Rows];
    QUANTIZED_UNROLL
    for (int j = 0; j < WeightRows; ++j) {
        QUANTIZED_UNROLL
        for (int r = 0; r < Rows; ++r) {
            total[j][r] = hn::Zero(df);
        }
    }
    forEachChunkOfRows<Bits, WeightRows>(
        weights.words + n * weights.wordStride, weights.wordStride, weights.k,
        [&](std::int64_t start, const VU (*words)[1]) QUANTIZED_INLINE_LAMBDA {
            ChunkCodes codes[Rows];
            VF blockScale[Rows];
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                codes[r] = loadChunkCodes<Bits>(di, x.codes + r * x.codeStride + start);
                blockScale[r] = blockLanes.template valuesOf<LaneGroups<Bits>::holdsSeveralGroups(int8BlockShift)>(
                    df, x.blockScales + r * x.scaleStride, start);
            }
            QUANTIZED_UNROLL
            for (int j = 0; j < WeightRows; ++j) {
                const VF scale = weightLanes.template valuesOf<SeveralGroups>(df, tables.scales(j), start);
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    const VI dot = chunkDot<Bits, Native>(di, words[j][0], codes[r]);
                    total[j][r] = hn::MulAdd(hn::ConvertTo(df, dot), hn::Mul(scale, blockScale[r]), total[j][r]);
                }
            }
        });
    QUANTIZED_UNROLL
    for (int j = 0; j < WeightRows; ++j) {
        // w = s q + b: the bias of each group multiplies the group's sum of the rounded x.
        if (const float* biases = tables.biases(j)) {
            for (std::int64_t g = 0; g < tables.groups(); g += lanes) {
                const VF b = hn::LoadU(df, biases + g);
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    total[j][r] = hn::MulAdd(b, hn::LoadU(df, groupSums + r * groupSumStride + g), total[j][r]);
                }
            }
        }
        QUANTIZED_UNROLL
        for (int r = 0; r < Rows; ++r) {
            out[r * outStride + n + j] = hn::GetLane(hn::SumOfLanes(df, total[j][r]));
        }
    }
}

template <int Bits, int Rows, bool Native, bool SeveralGroups, class T>
void dotRowsInt8T(const KernelFormat& format, const StoredRows& weights, const Int8Rows& x, const float* groupSums,
                  std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    const DF df;
    const LaneGroups<Bits> weightLanes(df, format.groupShift);
    const LaneGroups<Bits> blockLanes(df, int8BlockShift);
    constexpr int weightRows = int8WeightRows<Rows>;
    PassTables tables(weights, format.groupShift, weightRows);
    // The rows whose words forEachChunkOfRows prefetches while a pass reads its own.
    const std::int64_t rowsAhead = prefetchDistance<weightRows>(weights.wordStride) / weights.wordStride;
    std::int64_t n = 0;
    for (; n + weightRows <= weights.rows; n += weightRows) {
        prefetchTables<T>(weights, n + rowsAhead, weightRows);
        tables.load<T>(n, weightRows);
        dotPassInt8<Bits, Rows, weightRows, Native, SeveralGroups>(
            weightLanes, blockLanes, weights, n, tables, x, groupSums, groupSumStride, out, outStride);
    }
    for (; n < weights.rows; ++n) {
        tables.load<T>(n, 1);
        dotPassInt8<Bits, Rows, 1, Native, SeveralGroups>(weightLanes, blockLanes, weights, n, tables, x, groupSums,
                                                          groupSumStride, out, outStride);
    }
}

#endif // QUANTIZED_INT8_DOT

bool DotsInt8(const KernelFormat& format) {
    return QUANTIZED_INT8_DOT && format.values == ValueCodec::integer && (format.bits == 4 || format.bits == 8) &&
           format.groupShift >= int8BlockShift;
}

std::int64_t Int8RowLength(int bits, std::int64_t k) { return PermutedLength(bits, k); }

bool QuantizeRowsInt8(const KernelFormat& format, const float* x, std::int64_t stride, std::int64_t rows,
                      std::int64_t k, std::int8_t* codes, std::int64_t codeStride, float* blockScales,
                      std::int64_t scaleStride, float* groupSums, std::int64_t groupSumStride) {
#if !QUANTIZED_INT8_DOT
    (void)format, (void)x, (void)stride, (void)rows, (void)k, (void)codes, (void)codeStride, (void)blockScales,
        (void)scaleStride, (void)groupSums, (void)groupSumStride;
    return false;
#else
    const int bits = format.bits;
    constexpr std::int64_t block = std::int64_t{1} << int8BlockShift;
    const DF df;
    const DI di;
    const hn::Rebind<std::int8_t, DI> d8;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    static_assert(HWY_MAX_BYTES / sizeof(float) <= block, "a block is whole vectors");
    constexpr std::size_t maxVectors = block / (16 / sizeof(float));
    const auto vectors = static_cast<std::size_t>(block / lanes);
    // At 4 bits a chunk's even codes go to its first half and its odd codes to its second. A chunk holds whole
    // blocks, so a block's even codes are one run of the first half and its odd codes one run of the second.
    const std::int64_t chunk = Int8RowLength(bits, 1);
    static_assert(block % 2 == 0);
    // Codes q[0 .. vectors) of the block at `start` into the row at dst.
    const auto store = [&](const VI* q, std::int8_t* dst, std::int64_t start) {
        if (bits == 8) {
            for (std::size_t i = 0; i < vectors; ++i) {
                hn::StoreU(hn::DemoteTo(d8, q[i]), d8, dst + start + static_cast<std::int64_t>(i) * lanes);
            }
        } else {
            const std::int64_t within = start % chunk;
            std::int8_t* even = dst + (start - within) + within / 2;
            std::int8_t* odd = even + chunk / 2;
            for (std::size_t i = 0; i < vectors; i += 2) {
                const auto at = static_cast<std::int64_t>(i / 2) * lanes;
                hn::StoreU(hn::DemoteTo(d8, hn::ConcatEven(di, q[i + 1], q[i])), d8, even + at);
                hn::StoreU(hn::DemoteTo(d8, hn::ConcatOdd(di, q[i + 1], q[i])), d8, odd + at);
            }
        }
    };
    const auto nearestCodes = [&](VF value, VF divisor) {
        return hn::Min(hn::Max(hn::NearestInt(hn::Div(value, divisor)), hn::Set(di, -127)), hn::Set(di, 127));
    };
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* src = x + r * stride;
        std::int8_t* dst = codes + r * codeStride;
        float* scales = blockScales + r * scaleStride;
        float* sums = groupSums + r * groupSumStride;
        std::fill(dst + k, dst + codeStride, std::int8_t{0});
        std::fill(scales + k / block, scales + scaleStride, 0.0f);
        std::fill(sums, sums + groupSumStride, 0.0f);
        // Max drops NaN on some targets, so NaN is looked for apart; infinities show in the largest magnitude.
        auto nan = hn::FirstN(df, 0);
        for (std::int64_t start = 0; start < k; start += block) {
            VF value[maxVectors];
            VF largest = hn::Zero(df);
            for (std::size_t i = 0; i < vectors; ++i) {
                value[i] = hn::LoadU(df, src + start + static_cast<std::int64_t>(i) * lanes);
                nan = hn::Or(nan, hn::IsNaN(value[i]));
                largest = hn::Max(largest, hn::Abs(value[i]));
            }
            const float magnitude = hn::GetLane(hn::MaxOfLanes(df, largest));
            if (!std::isfinite(magnitude)) {
                return false;
            }
            const float scale = magnitude / 127.0f;
            // Dividing by the scale (rather than multiplying by its inverse) stays finite for tiny blocks.
            const VF divisor = hn::Set(df, magnitude > 0 ? scale : 1.0f);
            VI q[maxVectors];
            VI codeSums = hn::Zero(di);
            for (std::size_t i = 0; i < vectors; ++i) {
                q[i] = nearestCodes(value[i], divisor);
                codeSums = hn::Add(codeSums, q[i]);
            }
            store(q, dst, start);
            scales[start / block] = scale;
            const auto codeSum = static_cast<float>(hn::GetLane(hn::SumOfLanes(di, codeSums)));
            sums[start >> format.groupShift] += scale * codeSum;
        }
        if (!hn::AllFalse(df, nan)) {
            return false;
        }
    }
    return true;
#endif
}

void DotRowsInt8(const KernelFormat& format, const StoredRows& weights, const Int8Rows& x, int xRows,
                 const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
#if !QUANTIZED_INT8_DOT
    (void)format, (void)weights, (void)x, (void)xRows, (void)groupSums, (void)groupSumStride, (void)out, (void)outStride;
#else
    withEitherBits<4, 8>(format.bits, [&]<int Bits>() {
        withRows(xRows, [&]<int Rows>() {
            withGroupLayout<Bits>(format, [&]<bool SeveralGroups>() {
                const auto run = [&]<class T>() {
#if QUANTIZED_X86_INT8_DOT
                    if (nativeInt8Dot()) {
                        return dotRowsInt8T<Bits, Rows, true, SeveralGroups, T>(format, weights, x, groupSums,
                                                                                groupSumStride, out, outStride);
                    }
#endif
                    dotRowsInt8T<Bits, Rows, false, SeveralGroups, T>(format, weights, x, groupSums, groupSumStride,
                                                                      out, outStride);
                };
                switch (weights.tableType) {
                case Dtype::bfloat16: return run.template operator()<bfloat16_t>();
                case Dtype::float16: return run.template operator()<float16_t>();
                default: return run.template operator()<float>();
                }
            });
        });
    });
#endif
}

} // namespace tensor::quantized::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
