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

// acc plus the integer dot product of one chunk of weight words with the activation codes, lane by lane.
template <int Bits, bool Native>
HWY_INLINE VI chunkDot(DI di, VI acc, VU words, const ChunkCodes& x) {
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
            return hn::Add(acc, VI{_mm512_madd_epi16(pairs, _mm512_set1_epi16(1))});
#else
            const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(low.raw, x.even.raw),
                                                   _mm256_maddubs_epi16(high.raw, x.odd.raw));
            return hn::Add(acc, VI{_mm256_madd_epi16(pairs, _mm256_set1_epi16(1))});
#endif
        }
#endif
        return dotBytes<Native>(dotBytes<Native>(acc, low, x.even), high, x.odd);
    } else if constexpr (Native) {
        return dotBytes<true>(acc, words, x.even);
    } else {
        // Whole bytes would overflow the 16-bit pair sums: 16 (high x) + low x.
        const VI highSum = dotBytes<false>(hn::Zero(di), high, x.even);
        return dotBytes<false>(hn::Add(acc, hn::ShiftLeft<4>(highSum)), low, x.even);
    }
}

// Calls f.template operator()<Native>() with whether the int8 form sums byte products in one instruction here.
template <class F>
void withNativeInt8Dot(F&& f) {
#if QUANTIZED_X86_INT8_DOT
    if (nativeInt8Dot()) {
        return f.template operator()<true>();
    }
#endif
    f.template operator()<false>();
}

// Calls f.template operator()<Bits, Rows, Native>() for a pass of the int8 form over xRows activation rows.
template <class F>
void withInt8Pass(const KernelFormat& format, int xRows, F&& f) {
    withEitherBits<4, 8>(format.bits, [&]<int Bits>() {
        withRows(xRows, [&]<int Rows>() {
            withNativeInt8Dot([&]<bool Native>() { f.template operator()<Bits, Rows, Native>(); });
        });
    });
}

// Calls f.template operator()<T>() with the element type of stored tables of this type.
template <class F>
void withTableType(Dtype type, F&& f) {
    switch (type) {
    case Dtype::bfloat16: return f.template operator()<bfloat16_t>();
    case Dtype::float16: return f.template operator()<float16_t>();
    default: return f.template operator()<float>();
    }
}

// Adds to each weight row's totals its biases times the group sums of the rounded activations (w = s q + b) and
// stores the totals' sums to out, columns n ..; biases(j) gives row j's biases zero padded to whole vectors, or
// null.
template <int Rows, int WeightRows, class Biases>
HWY_INLINE void storePassTotals(VF (&total)[WeightRows][Rows], const Biases& biases, std::int64_t groups,
                                const float* groupSums, std::int64_t groupSumStride, float* out,
                                std::int64_t outStride, std::int64_t n) {
    const DF df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    QUANTIZED_UNROLL
    for (int j = 0; j < WeightRows; ++j) {
        if (const float* b = biases(j)) {
            for (std::int64_t g = 0; g < groups; g += lanes) {
                const VF bias = hn::LoadU(df, b + g);
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    total[j][r] = hn::MulAdd(bias, hn::LoadU(df, groupSums + r * groupSumStride + g), total[j][r]);
                }
            }
        }
        QUANTIZED_UNROLL
        for (int r = 0; r < Rows; ++r) {
            out[r * outStride + n + j] = hn::GetLane(hn::SumOfLanes(df, total[j][r]));
        }
    }
}

// Every vector of a pass's weight rows by activation rows set to zero.
template <class D, int WeightRows, int Rows>
HWY_INLINE void setZero(D d, hn::Vec<D> (&vectors)[WeightRows][Rows]) {
    QUANTIZED_UNROLL
    for (int j = 0; j < WeightRows; ++j) {
        QUANTIZED_UNROLL
        for (int r = 0; r < Rows; ++r) {
            vectors[j][r] = hn::Zero(d);
        }
    }
}

// Weight rows dotted side by side in one pass, so that each chunk's activation codes and block-scale lanes
// are loaded once for all of them: four for a single activation row, fewer for more (their accumulators must
// stay in registers). AVX-512's 32 registers hold two weight rows' accumulators for four activation rows. On
// AVX2, 4-bit rows of one activation row go two at a time: with four, one core streamed the vocabulary head's
// rows (1 KiB each) about a sixth slower, and eight cores a tenth.
template <int Rows, int Bits>
inline constexpr int int8WeightRows = Rows == 1                                            ? (HWY_TARGET == HWY_AVX2 && Bits == 4 ? 2 : 4)
                                      : Rows == 2 || (Rows == 4 && HWY_TARGET == HWY_AVX3) ? 2
                                                                                           : 1;

// Weight rows whose totals are summed and stored together: as many as a vector has lanes.
inline constexpr int int8BlockRows = HWY_MAX_BYTES / sizeof(float);

// Lane 4b + i: the sum of lanes 4b .. 4b + 3 of vector i of four at `first`, `stride` floats apart, each 128-bit
// block b summed as (0 + 2) + (1 + 3). The vectors are loaded here: copied into an array of vectors first, they
// went through the stack in halves, which a whole vector's load then waited on.
HWY_INLINE VF sumsOfQuad(const float* first, std::int64_t stride) {
    const DF df;
    const hn::Repartition<std::uint64_t, DF> d64;
    const VF a = hn::LoadU(df, first), b = hn::LoadU(df, first + stride);
    const VF c = hn::LoadU(df, first + 2 * stride), d = hn::LoadU(df, first + 3 * stride);
    const VF ab = hn::Add(hn::InterleaveLower(df, a, b), hn::InterleaveUpper(df, a, b));
    const VF cd = hn::Add(hn::InterleaveLower(df, c, d), hn::InterleaveUpper(df, c, d));
    const auto ab64 = hn::BitCast(d64, ab), cd64 = hn::BitCast(d64, cd);
    return hn::Add(hn::BitCast(df, hn::InterleaveLower(d64, ab64, cd64)),
                   hn::BitCast(df, hn::InterleaveUpper(d64, ab64, cd64)));
}

// The sums of the lanes of each of a block's vectors (`stride` floats apart from `first` on), lane j that of
// vector j. Every lane is summed in one order,
// (0 + 2) + (1 + 3) within each 128-bit block and then the blocks pairwise, whichever rows share the block: a
// row's product does not depend on where a call's rows start. A few shuffles a row, where a sum of each vector's
// lanes took several and a scalar store.
HWY_INLINE VF sumsOfRows(const float* first, std::int64_t stride) {
    const DF df;
    constexpr int quads = int8BlockRows / 4;
    VF q[quads];
    QUANTIZED_UNROLL
    for (int i = 0; i < quads; ++i) {
        q[i] = sumsOfQuad(first + 4 * i * stride, stride);
    }
#if HWY_MAX_BYTES == 16
    return q[0];
#elif HWY_MAX_BYTES == 32
    return hn::Add(hn::ConcatLowerLower(df, q[1], q[0]), hn::ConcatUpperUpper(df, q[1], q[0]));
#else
    static_assert(HWY_TARGET == HWY_AVX3);
    const VF u01 = hn::Add(hn::ConcatLowerLower(df, q[1], q[0]), hn::ConcatUpperUpper(df, q[1], q[0]));
    const VF u23 = hn::Add(hn::ConcatLowerLower(df, q[3], q[2]), hn::ConcatUpperUpper(df, q[3], q[2]));
    return hn::Add(VF{_mm512_shuffle_f32x4(u01.raw, u23.raw, _MM_SHUFFLE(2, 0, 2, 0))},
                   VF{_mm512_shuffle_f32x4(u01.raw, u23.raw, _MM_SHUFFLE(3, 1, 3, 1))});
#endif
}

// The scale and bias rows of a block's weight rows, or a pass's, as floats, row j at j * groups, converted from
// the stored tables straight into a small buffer that stays in the L1 cache: the tables are read from memory
// once, in place, and no float copy of them is ever written out. Where the rows' tables are contiguous (a stored
// matrix's) they convert as one run, a few vectors where a row of one group took a conversion of its own.
// Entries past a row's groups are other rows' or stale: the kernels mask them off.
class BlockTables {
public:
    BlockTables(const StoredRows& weights, int groupShift)
        : groups_(weights.k >> groupShift), size_(int8BlockRows * groups_ + HWY_MAX_BYTES / sizeof(float)),
          weights_(weights), floats_(scratch(static_cast<std::size_t>((weights.biases ? 2 : 1) * size_))),
          biases_(weights.biases ? floats_ + size_ : nullptr) {}

    // Converts the tables of rows first .. first + count - 1 (count at most a block).
    template <class T>
    HWY_INLINE void load(std::int64_t first, int count) {
        const auto* scales = static_cast<const T*>(weights_.scales);
        const auto* biases = static_cast<const T*>(weights_.biases);
        if (weights_.tableStride == groups_) {
            const std::int64_t at = first * groups_, held = (weights_.rows - first) * groups_;
            convertRun(scales + at, count * groups_, held, floats_);
            if (biases_) {
                convertRun(biases + at, count * groups_, held, biases_);
            }
            return;
        }
        for (int j = 0; j < count; ++j) {
            const std::int64_t at = (first + j) * weights_.tableStride;
            const std::int64_t held = (weights_.rows - first - j) * weights_.tableStride;
            convertRun(scales + at, groups_, held, floats_ + j * groups_);
            if (biases_) {
                convertRun(biases + at, groups_, held, biases_ + j * groups_);
            }
        }
    }

    // Row j of those converted last (from scales(0) on at steps of groups()).
    const float* scales(int j) const { return floats_ + j * groups_; }
    const float* biases(int j) const { return biases_ ? biases_ + j * groups_ : nullptr; }
    std::int64_t groups() const { return groups_; }

private:
    // count entries from `run` (which the tables hold `held` of) into out, and where the tables hold that much
    // the rest of the last vector: element by element, the conversion cost a short row as much as its products.
    template <class T>
    HWY_INLINE static void convertRun(const T* run, std::int64_t count, std::int64_t held, float* out) {
        const DF df;
        const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
        std::int64_t i = 0;
        for (; i + lanes <= count; i += lanes) {
            hn::StoreU(fast::HWY_NAMESPACE::loadAsFloat(df, run + i), df, out + i);
        }
        if (i == count) {
            return;
        }
        if (held >= i + lanes) {
            hn::StoreU(fast::HWY_NAMESPACE::loadAsFloat(df, run + i), df, out + i);
            return;
        }
        for (; i < count; ++i) {
            out[i] = static_cast<float>(run[i]);
        }
    }

    // The thread's buffer, kept from call to call (a decode step makes thousands of these calls) and never
    // cleared: what a block does not convert is masked off.
    static float* scratch(std::size_t size) {
        thread_local std::vector<float> buffer;
        if (buffer.size() < size) {
            buffer.resize(size);
        }
        return buffer.data();
    }

    std::int64_t groups_;
    std::int64_t size_;
    const StoredRows& weights_;
    float* floats_;
    float* biases_;
};

// The tables sit in memory beside the words but are read a block at a time, too short a burst for the hardware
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

// Whether the decode pass multiplies 8-bit codes as 16-bit words: on AVX2 without the dot instruction, where a
// chunk (32 codes) lies inside one block and one group, so that its lanes need not keep their words apart. Codes
// widened to 16 bits take one word multiply per 16 of them, where splitting the bytes into nibbles took two byte
// multiplies, two word multiplies and six other operations per 32; the activation codes are widened once a chunk
// for every weight row of the pass.
template <int Bits, bool Native>
inline constexpr bool wideCodeDot = HWY_TARGET == HWY_AVX2 && !Native && Bits == 8;
static_assert(!wideCodeDot<8, false> || !LaneGroups<8>::holdsSeveralGroups(int8BlockShift));

// A decode chunk's activation codes: those of the tiles, or for wideCodeDot its 32 codes as two vectors of 16-bit
// words.
template <int Bits, bool Native>
HWY_INLINE ChunkCodes loadDecodeCodes(DI di, const std::int8_t* x) {
#if HWY_TARGET == HWY_AVX2
    if constexpr (wideCodeDot<Bits, Native>) {
        const auto* halves = reinterpret_cast<const __m128i*>(x);
        return {VI{_mm256_cvtepi8_epi16(_mm_loadu_si128(halves))}, VI{_mm256_cvtepi8_epi16(_mm_loadu_si128(halves + 1))}};
    }
#endif
    return loadChunkCodes<Bits>(di, x);
}

// The integer dot product of a decode chunk's weight words with its activation codes (loadDecodeCodes).
template <int Bits, bool Native>
HWY_INLINE VI decodeChunkDot(DI di, VU words, const ChunkCodes& x) {
#if HWY_TARGET == HWY_AVX2
    if constexpr (wideCodeDot<Bits, Native>) {
        const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(words.raw));
        const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(words.raw, 1));
        return VI{_mm256_add_epi32(_mm256_madd_epi16(low, x.even.raw), _mm256_madd_epi16(high, x.odd.raw))};
    }
#endif
    return chunkDot<Bits, Native>(di, hn::Zero(di), words, x);
}

// Where a pass of weight rows finds their tables and leaves their totals: row j's scales at scales + j * step,
// its biases likewise (null where the block adds them after the sums), its total with activation row r at
// totals + (j * Rows + r) * lanes.
struct PassPlace {
    const float* scales;
    const float* biases;
    std::int64_t step;
    std::int64_t groups;
    float* totals;
};

// Weight rows n .. n + WeightRows - 1 times the activation rows, their words asked for `distance` words ahead;
// SeveralGroups as withGroupLayout gives it. With LaneScales x's block scales are already one per lane
// (laneBlockScales), a load a chunk and row where a chunk of several blocks took a lane permutation.
template <int Bits, int Rows, int WeightRows, bool Native, bool SeveralGroups, bool LaneScales = false>
HWY_INLINE void dotPassInt8(const LaneGroups<Bits>& weightLanes, const LaneGroups<Bits>& blockLanes,
                            const StoredRows& weights, std::int64_t n, std::int64_t distance, const PassPlace& place,
                            const Int8Rows& x, const float* groupSums, std::int64_t groupSumStride) {
    const DF df;
    const DI di;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t chunkCodes = lanes * Run<Bits>::codes;
    // The lanes of a last, partial chunk: the table entries of the others are other rows'.
    const auto inTail = hn::FirstN(df, static_cast<std::size_t>(weights.k % chunkCodes / Run<Bits>::codes));
    VF total[WeightRows][Rows];
    setZero(df, total);
    forEachChunkOfRows<Bits, WeightRows>(
        weights.words + n * weights.wordStride, weights.wordStride, weights.k, distance,
        [&](std::int64_t start, const VU (*words)[1]) QUANTIZED_INLINE_LAMBDA {
            ChunkCodes codes[Rows];
            VF blockScale[Rows];
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                codes[r] = loadDecodeCodes<Bits, Native>(di, x.codes + r * x.codeStride + start);
                if constexpr (LaneScales) {
                    blockScale[r] = hn::LoadU(df, x.blockScales + r * x.scaleStride + start / Run<Bits>::codes);
                } else {
                    blockScale[r] = blockLanes.template valuesOf<LaneGroups<Bits>::holdsSeveralGroups(int8BlockShift)>(
                        df, x.blockScales + r * x.scaleStride, start);
                }
            }
            QUANTIZED_UNROLL
            for (int j = 0; j < WeightRows; ++j) {
                VF scale = weightLanes.template valuesOf<SeveralGroups>(df, place.scales + j * place.step, start);
                if constexpr (SeveralGroups) {
                    if (start + chunkCodes > weights.k) {
                        scale = hn::IfThenElseZero(inTail, scale);
                    }
                }
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    const VI dot = decodeChunkDot<Bits, Native>(di, words[j][0], codes[r]);
                    total[j][r] = hn::MulAdd(hn::ConvertTo(df, dot), hn::Mul(scale, blockScale[r]), total[j][r]);
                }
            }
        });
    // Biases times the group sums of the rounded activations (w = s q + b).
    if (place.biases) {
        QUANTIZED_UNROLL
        for (int j = 0; j < WeightRows; ++j) {
            const float* b = place.biases + j * place.step;
            for (std::int64_t g = 0; g < place.groups; g += lanes) {
                VF bias = hn::LoadU(df, b + g);
                if (g + lanes > place.groups) {
                    bias = hn::IfThenElseZero(hn::FirstN(df, static_cast<std::size_t>(place.groups - g)), bias);
                }
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    total[j][r] = hn::MulAdd(bias, hn::LoadU(df, groupSums + r * groupSumStride + g), total[j][r]);
                }
            }
        }
    }
    QUANTIZED_UNROLL
    for (int j = 0; j < WeightRows; ++j) {
        QUANTIZED_UNROLL
        for (int r = 0; r < Rows; ++r) {
            hn::StoreU(total[j][r], df, place.totals + (j * Rows + r) * lanes);
        }
    }
}

// The outputs of a block's first `count` rows: sum(first, stride) over the block's first `vectors` totals with
// each activation row (the rest set to zero), plus, for rows of one group, the block's biases (one a row, or
// null) times the group sum, added as one vector.
template <int Rows, int Vectors, class Sum>
HWY_INLINE void storeBlockSums(float* totals, int vectors, int count, const Sum& sum, const float* biases,
                               const float* groupSums, std::int64_t groupSumStride, float* out,
                               std::int64_t outStride) {
    const DF df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    if (vectors < Vectors) {
        std::fill(totals + vectors * Rows * lanes, totals + Vectors * Rows * lanes, 0.0f);
    }
    QUANTIZED_UNROLL
    for (int r = 0; r < Rows; ++r) {
        VF sums = sum(totals + r * lanes, Rows * lanes);
        if (biases) {
            sums = hn::MulAdd(hn::LoadU(df, biases), hn::Set(df, groupSums[r * groupSumStride]), sums);
        }
        if (count == int8BlockRows) {
            hn::StoreU(sums, df, out + r * outStride);
        } else {
            hn::BlendedStore(sums, hn::FirstN(df, static_cast<std::size_t>(count)), df, out + r * outStride);
        }
    }
}

#if HWY_TARGET == HWY_AVX3
// sumsOfRows for rows that share vectors two by two, row 2m in the lower half of vector m and row 2m + 1 in the
// upper: each row's lanes in the order an AVX2 vector's are summed.
HWY_INLINE VF sumsOfRowPairs(const float* first, std::int64_t stride) {
    const DF df;
    const VF q0 = sumsOfQuad(first, stride), q1 = sumsOfQuad(first + 4 * stride, stride);
    // Rows 0, 2, 4, 6, then 1, 3, 5, 7, then 8, 10, 12, 14, then 9, 11, 13, 15.
    const VF sums = hn::Add(VF{_mm512_shuffle_f32x4(q0.raw, q1.raw, _MM_SHUFFLE(2, 0, 2, 0))},
                            VF{_mm512_shuffle_f32x4(q0.raw, q1.raw, _MM_SHUFFLE(3, 1, 3, 1))});
    alignas(64) static constexpr std::int32_t inOrder[int8BlockRows] = {0, 4, 1, 5, 2, 6, 3, 7,
                                                                       8, 12, 9, 13, 10, 14, 11, 15};
    return hn::TableLookupLanes(sums, hn::SetTableIndices(df, inOrder));
}

// Contiguous rows of one group and half a chunk (64 codes at 4 bits, 32 at 8), two to a chunk: the upper half of
// every chunk's lanes is the second row's, against a second copy of the activations. Alone, a row left half of
// every vector's work unused and took the partial-chunk path.
template <int Bits, int Rows, bool Native, class T>
void dotRowPairsInt8T(const LaneGroups<Bits>& weightLanes, const LaneGroups<Bits>& blockLanes,
                      const StoredRows& weights, BlockTables& tables, const Int8Rows& x, const float* groupSums,
                      std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    const DF df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    constexpr int weightRows = int8WeightRows<Rows, Bits>;
    constexpr std::int64_t half = HWY_MAX_BYTES / 2;
    const std::int64_t chunkCodes = lanes * Run<Bits>::codes;
    const std::int64_t blocks = weights.k >> int8BlockShift;
    alignas(64) std::int8_t codes[Rows][2 * HWY_MAX_BYTES];
    alignas(64) float blockScales[Rows][int8BlockRows];
    for (int r = 0; r < Rows; ++r) {
        // Each vector of a chunk's codes (two at 4 bits, one at 8) has the row's codes in its lower half.
        const std::int8_t* row = x.codes + r * x.codeStride;
        for (std::int64_t vector = 0; vector < chunkCodes; vector += HWY_MAX_BYTES) {
            std::memcpy(codes[r] + vector, row + vector, half);
            std::memcpy(codes[r] + vector + half, row + vector, half);
        }
        std::fill_n(blockScales[r], int8BlockRows, 0.0f);
        for (std::int64_t b = 0; b < blocks; ++b) {
            blockScales[r][b] = blockScales[r][blocks + b] = x.blockScales[r * x.scaleStride + b];
        }
    }
    const Int8Rows twice{codes[0], 2 * HWY_MAX_BYTES, blockScales[0], int8BlockRows};
    // Pair m of the rows at words + 2m wordStride; the last row of an odd block alone, half a chunk.
    const StoredRows pairs{weights.words, 2 * weights.wordStride, 0, 2 * weights.k, nullptr, nullptr,
                           weights.tableType, 0};
    StoredRows lone = pairs;
    lone.k = weights.k;
    const std::int64_t distance = prefetchDistance<weightRows>(pairs.wordStride);
    const std::int64_t rowsAhead = distance / weights.wordStride;
    alignas(64) float totals[int8BlockRows / 2 * Rows * int8BlockRows];
    for (std::int64_t n = 0; n < weights.rows; n += int8BlockRows) {
        const int count = static_cast<int>(std::min<std::int64_t>(int8BlockRows, weights.rows - n));
        prefetchTables<T>(weights, n + rowsAhead, count);
        tables.load<T>(n, count);
        const auto pass = [&]<int WeightRows>(int m, const StoredRows& rows) QUANTIZED_INLINE_LAMBDA {
            const PassPlace place{tables.scales(2 * m), nullptr, 2, 2, totals + m * Rows * lanes};
            dotPassInt8<Bits, Rows, WeightRows, Native, true>(weightLanes, blockLanes, rows, n / 2 + m, distance,
                                                              place, twice, groupSums, groupSumStride);
        };
        int m = 0;
        for (; m + weightRows <= count / 2; m += weightRows) {
            pass.template operator()<weightRows>(m, pairs);
        }
        for (; m < count / 2; ++m) {
            pass.template operator()<1>(m, pairs);
        }
        if (count % 2 == 1) {
            pass.template operator()<1>(m++, lone);
        }
        storeBlockSums<Rows, int8BlockRows / 2>(totals, m, count, sumsOfRowPairs, tables.biases(0), groupSums,
                                                groupSumStride, out + n, outStride);
    }
}
#endif

// x's block scales as dotPassInt8 takes them with LaneScales: each chunk's as the lane values its codes take, in
// a buffer of the thread's kept from call to call. Spread over the lanes in the pass, once a chunk and row, the
// permutation cost a four-row product on AVX2 about a fifth of its time.
template <int Bits, int Rows>
Int8Rows laneBlockScales(const LaneGroups<Bits>& blockLanes, const Int8Rows& x, std::int64_t k) {
    const DF df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t chunkCodes = lanes * Run<Bits>::codes;
    const std::int64_t stride = (k + chunkCodes - 1) / chunkCodes * lanes;
    thread_local std::vector<float> buffer;
    if (buffer.size() < static_cast<std::size_t>(Rows * stride)) {
        buffer.resize(static_cast<std::size_t>(Rows * stride));
    }
    for (int r = 0; r < Rows; ++r) {
        for (std::int64_t start = 0; start < k; start += chunkCodes) {
            hn::StoreU(blockLanes.template valuesOf<true>(df, x.blockScales + r * x.scaleStride, start), df,
                       buffer.data() + r * stride + start / Run<Bits>::codes);
        }
    }
    return {x.codes, x.codeStride, buffer.data(), stride};
}

template <int Bits, int Rows, bool Native, bool SeveralGroups, class T>
void dotRowsInt8T(const KernelFormat& format, const StoredRows& weights, const Int8Rows& x, const float* groupSums,
                  std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    const DF df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const LaneGroups<Bits> weightLanes(df, format.groupShift);
    const LaneGroups<Bits> blockLanes(df, int8BlockShift);
    constexpr int weightRows = int8WeightRows<Rows, Bits>;
    BlockTables tables(weights, format.groupShift);
    // Rows of one group add their biases as a vector of the block's.
    const bool oneGroup = tables.groups() == 1;
#if HWY_TARGET == HWY_AVX3
    if constexpr (SeveralGroups) {
        if (oneGroup && 2 * weights.k == lanes * Run<Bits>::codes && weights.wordStride * 32 == weights.k * Bits) {
            return dotRowPairsInt8T<Bits, Rows, Native, T>(weightLanes, blockLanes, weights, tables, x, groupSums,
                                                           groupSumStride, out, outStride);
        }
    }
#endif
    // Found once a call: as a division in every pass it was a slow instruction per few kilobytes.
    const std::int64_t distance = prefetchDistance<weightRows>(weights.wordStride);
    // The rows whose words forEachChunkOfRows prefetches while a pass reads its own.
    const std::int64_t rowsAhead = distance / weights.wordStride;
    // Tables shorter than a vector a row are converted a block at a time; longer ones a pass at a time, as they
    // are read: a block's of long rows slowed them by a few percent.
    const bool blockTables = tables.groups() < lanes;
    // Rows of one chunk carry no totals from chunk to chunk, so registers hold more of them: a pass of four loads
    // the activations' codes and block scales for twice the rows.
    constexpr int oneChunkPassRows = std::max(weightRows, Rows == 1 ? 4 : 1);
    const bool oneChunk = weights.k <= lanes * Run<Bits>::codes;
    constexpr bool laneScales = LaneGroups<Bits>::holdsSeveralGroups(int8BlockShift);
    const Int8Rows xs = laneScales ? laneBlockScales<Bits, Rows>(blockLanes, x, weights.k) : x;
    alignas(64) float totals[int8BlockRows * Rows * int8BlockRows];
    for (std::int64_t n = 0; n < weights.rows; n += int8BlockRows) {
        const int count = static_cast<int>(std::min<std::int64_t>(int8BlockRows, weights.rows - n));
        // Tables asked for as they are converted: a block's of long rows at once took more requests than a core
        // keeps, a pass's of short rows as many requests as lines.
        if (blockTables) {
            prefetchTables<T>(weights, n + rowsAhead, count);
            tables.load<T>(n, count);
        }
        const auto pass = [&]<int WeightRows>(int j) QUANTIZED_INLINE_LAMBDA {
            if (!blockTables) {
                prefetchTables<T>(weights, n + j + rowsAhead, WeightRows);
                tables.load<T>(n + j, WeightRows);
            }
            const int at = blockTables ? j : 0;
            const PassPlace place{tables.scales(at), oneGroup ? nullptr : tables.biases(at), tables.groups(),
                                  tables.groups(), totals + j * Rows * lanes};
            dotPassInt8<Bits, Rows, WeightRows, Native, SeveralGroups, laneScales>(
                weightLanes, blockLanes, weights, n + j, distance, place, xs, groupSums, groupSumStride);
        };
        int j = 0;
        if constexpr (oneChunkPassRows != weightRows) {
            if (oneChunk) {
                for (; j + oneChunkPassRows <= count; j += oneChunkPassRows) {
                    pass.template operator()<oneChunkPassRows>(j);
                }
            }
        }
        for (; j + weightRows <= count; j += weightRows) {
            pass.template operator()<weightRows>(j);
        }
        // Single rows ask for what the passes asked for, the same place in a later pass.
        for (; j < count; ++j) {
            pass.template operator()<1>(j);
        }
        storeBlockSums<Rows, int8BlockRows>(totals, count, count, sumsOfRows, oneGroup ? tables.biases(0) : nullptr,
                                            groupSums, groupSumStride, out + n, outStride);
    }
}

// Weight rows of a tile dotted side by side, as int8WeightRows: a pass's integer sums and totals take two
// vectors for each weight and activation row. 8-bit codes with the dot instruction need no vectors of nibbles,
// which leaves AVX-512 room for three rows of four activation rows: the activation codes, a load for every two
// dot products with two rows, are then loaded for every three (on one to four cores 2-19 % more products a
// second; at 4 bits three rows spilled and were slower).
template <int Rows, int Bits, bool Native>
inline constexpr int tileWeightRows = HWY_TARGET != HWY_AVX3 ? (Rows <= 2 ? 2 : 1)
                                      : Rows <= 2            ? 4
                                      : Bits == 8 && Native  ? Rows == 4 ? 3 : 2
                                                             : 2;

// Codes of one span of a row in block order.
inline std::int64_t spanCodes() { return static_cast<std::int64_t>(hn::Lanes(DF())) << int8BlockShift; }

// Left to itself GCC loaded a chunk's codes again for every weight row, and loads then bounded the tile kernel:
// a value the compiler cannot see through stays in its register.
template <class V>
HWY_INLINE void keepInRegister(V& v) {
    asm("" : "+v"(v.raw));
}

// Chunk s of a span of Bits-bit codes: word s of each of its blocks, which hold Bits words each.
template <int Bits>
HWY_INLINE void loadSpanChunks(const std::uint32_t* span, VU (&chunks)[Bits]) {
    const DU du;
    if constexpr (Bits == 4) {
        hn::LoadInterleaved4(du, span, chunks[0], chunks[1], chunks[2], chunks[3]);
    } else {
        // Word pairs as 64-bit lanes, each half of the blocks apart; the pairs' words then split by lane parity.
        const hn::Repartition<std::uint64_t, DU> d64;
        const auto* pairs = reinterpret_cast<const std::uint64_t*>(span);
        hn::Vec<decltype(d64)> low[4], high[4];
        hn::LoadInterleaved4(d64, pairs, low[0], low[1], low[2], low[3]);
        hn::LoadInterleaved4(d64, pairs + 4 * hn::Lanes(d64), high[0], high[1], high[2], high[3]);
        for (int t = 0; t < 4; ++t) {
            chunks[2 * t] = hn::ConcatEven(du, hn::BitCast(du, high[t]), hn::BitCast(du, low[t]));
            chunks[2 * t + 1] = hn::ConcatOdd(du, hn::BitCast(du, high[t]), hn::BitCast(du, low[t]));
        }
    }
}

// Swaps the middle nibbles of each half and the middle bytes of each lane: bytes b then hold codes b and b + 4.
HWY_INLINE VU lowNibblesFirst(VU words) {
    const DU du;
    VU swap = hn::And(hn::Xor(words, hn::ShiftRight<8>(words)), hn::Set(du, 0x0000ff00u));
    words = hn::Xor(words, hn::Xor(swap, hn::ShiftLeft<8>(swap)));
    swap = hn::And(hn::Xor(words, hn::ShiftRight<4>(words)), hn::Set(du, 0x00f000f0u));
    return hn::Xor(words, hn::Xor(swap, hn::ShiftLeft<4>(swap)));
}

// Whether a tile pass sums a span's byte pairs in 16 bits and widens them once: without the dot instruction, with
// the tile's 4-bit weights as nibbles, where a span's 8 pair sums of a 16-bit lane stay within 8 · 2 · 15 · 127 =
// 30,480. The widening multiply shares the pair multiply's ports on x86 cores, so this takes about a quarter of
// their work off the tile kernel.
template <int Bits, bool Native>
inline constexpr bool spanPairSums = QUANTIZED_X86_INT8_DOT && !Native && Bits == 4;

// Whether a tile pass multiplies 8-bit codes as signed bytes: on AVX2 without the dot instruction the tile holds
// w - 128 (-128 .. 127), and the pair multiply takes its magnitude (0 .. 128, unsigned) with the activation codes
// given its sign, so each pair sum w'a + w'a stays within 2 · 128 · 127 = 32,512. A chunk's sums are widened at
// once, and the blocks' activation code sums times 128 make them those of w: one pair multiply for 32 codes where
// the codes' low and high nibbles took one each, and half the tile's bytes.
template <int Bits, bool Native>
inline constexpr bool signedCodeDot = HWY_TARGET == HWY_AVX2 && !Native && Bits == 8;

template <int Bits, class T>
void layOutInt8TileT(const KernelFormat& format, const StoredRows& weights, Int8Tile& tile) {
    const DF df;
    const DU du;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    // A block's Bits words, block by block: chunk s of a span takes word s of every block.
    const std::int64_t spanWords = lanes * Bits;
    const std::int64_t spans = (weights.k + spanCodes() - 1) / spanCodes();
    const std::int64_t rowWords = weights.k * Bits / 32;
    const std::int64_t groups = weights.k >> format.groupShift;
    tile.rows = weights.rows;
    // The pair-sum kernel's nibble masks and shifts were a sixth of its vector work, repeated for every pass of
    // activation rows over the tile: they are done once here instead. The tile kernel reads the same setting,
    // which changes only between products.
    const bool nibblesApart = spanPairSums<Bits, false> && !nativeInt8Dot();
    const bool signedCodes = signedCodeDot<Bits, false> && !nativeInt8Dot();
    tile.wordStride = spans * spanWords * (nibblesApart ? 2 : 1);
    tile.scaleStride = spans * lanes;
    tile.biasStride = weights.biases ? (groups + lanes - 1) / lanes * lanes : 0;
    // Whole cache lines each: the kernel's loads would straddle two lines otherwise.
    const auto lines = [](std::int64_t values) { return (values * 4 + 63) / 64 * 64; };
    const std::int64_t wordBytes = lines(tile.rows * tile.wordStride);
    const std::int64_t scaleBytes = lines(tile.rows * tile.scaleStride);
    const auto bytes = static_cast<std::size_t>(wordBytes + scaleBytes + lines(tile.rows * tile.biasStride));
    if (!tile.storage || tile.storage->size() < bytes) {
        tile.storage.emplace(bytes);
    }
    std::byte* storage = tile.storage->data();
    tile.words = reinterpret_cast<std::uint32_t*>(storage);
    tile.blockScales = reinterpret_cast<float*>(storage + wordBytes);
    tile.biases = weights.biases ? reinterpret_cast<float*>(storage + wordBytes + scaleBytes) : nullptr;
    // A row's group scales as floats, zero padded so that the blocks past its end (groups past its last) read
    // zero; a span's blocks are a vector of them, which holds all the span's groups.
    std::vector<float> rowScales(static_cast<std::size_t>(groups + lanes));
    const int blockGroupShift = format.groupShift - int8BlockShift;
    const auto groupOfBlock = hn::IndicesFromVec(df, hn::ShiftRightSame(hn::Iota(DI(), 0), blockGroupShift));
    // The last span of a row that ends inside it, zero padded.
    alignas(64) std::uint32_t tail[HWY_MAX_BYTES / sizeof(std::uint32_t) * 8];
    for (std::int64_t j = 0; j < tile.rows; ++j) {
        const std::uint32_t* row = weights.words + j * weights.wordStride;
        std::uint32_t* laidOut = tile.words + j * tile.wordStride;
        for (std::int64_t span = 0; span < spans; ++span) {
            const std::uint32_t* source = row + span * spanWords;
            if ((span + 1) * spanWords > rowWords) {
                std::fill_n(tail, spanWords, 0u);
                std::copy(source, row + rowWords, tail);
                source = tail;
            }
            VU chunks[Bits];
            loadSpanChunks<Bits>(source, chunks);
            for (int s = 0; s < Bits; ++s) {
                if constexpr (Bits == 4) {
                    chunks[s] = lowNibblesFirst(chunks[s]);
                }
                if (nibblesApart) {
                    const VU nibbles = hn::Set(du, 0x0f0f0f0fu);
                    std::uint32_t* chunk = laidOut + (span * Bits + s) * 2 * lanes;
                    hn::StoreU(hn::And(chunks[s], nibbles), du, chunk);
                    hn::StoreU(hn::And(hn::ShiftRight<4>(chunks[s]), nibbles), du, chunk + lanes);
                    continue;
                }
                hn::StoreU(signedCodes ? hn::Xor(chunks[s], hn::Set(du, 0x80808080u)) : chunks[s], du,
                           laidOut + (span * Bits + s) * lanes);
            }
        }
        fast::HWY_NAMESPACE::loadRowAsFloat(static_cast<const T*>(weights.scales) + j * weights.tableStride,
                                            static_cast<std::size_t>(groups), rowScales.data(), rowScales.size());
        for (std::int64_t span = 0; span < spans; ++span) {
            const VF scales = hn::LoadU(df, rowScales.data() + (span * lanes >> blockGroupShift));
            hn::StoreU(hn::TableLookupLanes(scales, groupOfBlock), df,
                       tile.blockScales + j * tile.scaleStride + span * lanes);
        }
        if (weights.biases) {
            fast::HWY_NAMESPACE::loadRowAsFloat(static_cast<const T*>(weights.biases) + j * weights.tableStride,
                                                static_cast<std::size_t>(groups),
                                                tile.biases + j * tile.biasStride,
                                                static_cast<std::size_t>(tile.biasStride));
        }
    }
}

#if QUANTIZED_X86_INT8_DOT
// The pair sums (16-bit lanes) of one chunk's low nibbles with the even codes and high ones with the odd, plus acc
// unless this is a span's first chunk.
HWY_INLINE VI addPairSums(VI acc, bool first, VU low, VU high, const ChunkCodes& x) {
#if HWY_TARGET == HWY_AVX3
    const __m512i pairs = _mm512_add_epi16(_mm512_maddubs_epi16(low.raw, x.even.raw),
                                           _mm512_maddubs_epi16(high.raw, x.odd.raw));
    return VI{first ? pairs : _mm512_add_epi16(acc.raw, pairs)};
#else
    const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(low.raw, x.even.raw),
                                           _mm256_maddubs_epi16(high.raw, x.odd.raw));
    return VI{first ? pairs : _mm256_add_epi16(acc.raw, pairs)};
#endif
}

// The 32-bit lanes' sums of their two 16-bit pair sums.
HWY_INLINE VI widenPairSums(VI pairs) {
#if HWY_TARGET == HWY_AVX3
    return VI{_mm512_madd_epi16(pairs.raw, _mm512_set1_epi16(1))};
#else
    return VI{_mm256_madd_epi16(pairs.raw, _mm256_set1_epi16(1))};
#endif
}

#if HWY_TARGET == HWY_AVX2
// acc plus the products of one chunk's signed codes (signedCodeDot), whose magnitudes are given, with the
// activation codes, lane by lane.
HWY_INLINE VI addSignedCodeDot(VI acc, VU codes, VU magnitudes, VI x) {
    const __m256i pairs = _mm256_maddubs_epi16(magnitudes.raw, _mm256_sign_epi8(x.raw, codes.raw));
    return VI{_mm256_add_epi32(acc.raw, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)))};
}

// 128 times the sums of the activation codes of each block, span by span, for the rows of a tile call: lane b of
// row r's span at out + (r * spans + span) * lanes. The signed codes' products plus these are those of the codes.
template <int Rows>
void offsetCodeSums(const Int8Rows& x, std::int64_t spans, std::int32_t* out) {
    constexpr std::int64_t lanes = 8, chunkCodes = 32;
    const __m256i ones = _mm256_set1_epi8(1);
    for (int r = 0; r < Rows; ++r) {
        const std::int8_t* codes = x.codes + r * x.codeStride;
        for (std::int64_t span = 0; span < spans; ++span) {
            // A span's 8 pair sums of a 16-bit lane stay within 8 · 2 · 127.
            __m256i pairs = _mm256_setzero_si256();
            for (int s = 0; s < 8; ++s) {
                const auto* chunk = reinterpret_cast<const __m256i*>(codes + (span * 8 + s) * chunkCodes);
                pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(ones, _mm256_loadu_si256(chunk)));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (r * spans + span) * lanes),
                                _mm256_madd_epi16(pairs, _mm256_set1_epi16(128)));
        }
    }
}
#endif
#endif

#undef QUANTIZED_UNROLL_SPAN
#if defined(__SANITIZE_ADDRESS__)
#define QUANTIZED_UNROLL_SPAN
#else
// A span's chunks, unrolled whole: its first chunk starts the pair sums, where a loop tested for it in every chunk.
#define QUANTIZED_UNROLL_SPAN _Pragma("GCC unroll 8")
#endif

// The spans a tile pass takes, and where the totals of passes over a row's other spans wait: tile row n's with
// activation row r at carried + (n * Rows + r) * lanes. For signedCodeDot, the call's offsetCodeSums.
struct SpanSlice {
    std::int64_t first;
    std::int64_t end;
    float* carried;
    const std::int32_t* offsets;
};

// Tile rows n .. n + WeightRows - 1 times the activation rows: each span's integer sums, one block per lane,
// scaled once and added to the totals span after span. Sliced, over the slice's spans only, from and to the
// carried totals; otherwise over the whole rows.
template <int Bits, int Rows, int WeightRows, bool Native, bool Sliced>
HWY_INLINE void dotTilePass(const Int8Tile& tile, std::int64_t n, const SpanSlice& slice, const Int8Rows& x,
                            const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    const DF df;
    const DU du;
    const DI di;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t chunkCodes = lanes * Run<Bits>::codes;
    const std::int64_t spans = tile.scaleStride / lanes;
    const std::uint32_t* words = tile.words + n * tile.wordStride;
    [[maybe_unused]] float* const carried = Sliced ? slice.carried + n * Rows * lanes : nullptr;
    VF total[WeightRows][Rows];
    setZero(df, total);
    if constexpr (Sliced) {
        if (slice.first > 0) {
            QUANTIZED_UNROLL
            for (int j = 0; j < WeightRows; ++j) {
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    total[j][r] = hn::LoadU(df, carried + (j * Rows + r) * lanes);
                }
            }
        }
    }
    for (std::int64_t span = Sliced ? slice.first : 0; span < (Sliced ? slice.end : spans); ++span) {
        VI sums[WeightRows][Rows];
        if constexpr (signedCodeDot<Bits, Native>) {
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                const VI offset = hn::LoadU(di, slice.offsets + (r * spans + span) * lanes);
                QUANTIZED_UNROLL
                for (int j = 0; j < WeightRows; ++j) {
                    sums[j][r] = offset;
                }
            }
        } else {
            setZero(di, sums);
        }
        QUANTIZED_UNROLL_SPAN
        for (int s = 0; s < Bits; ++s) {
            const std::int64_t chunk = span * Bits + s;
            // For pair sums the tile holds a chunk's low nibbles (chunkWords) and then its high ones (highWords);
            // signed codes have their magnitudes in highWords.
            VU chunkWords[WeightRows], highWords[WeightRows];
            QUANTIZED_UNROLL
            for (int j = 0; j < WeightRows; ++j) {
                if constexpr (spanPairSums<Bits, Native>) {
                    const std::uint32_t* at = words + j * tile.wordStride + chunk * 2 * lanes;
                    chunkWords[j] = hn::LoadU(du, at);
                    highWords[j] = hn::LoadU(du, at + lanes);
                    keepInRegister(highWords[j]);
                } else {
                    chunkWords[j] = hn::LoadU(du, words + j * tile.wordStride + chunk * lanes);
                }
#if HWY_TARGET == HWY_AVX2
                if constexpr (signedCodeDot<Bits, Native>) {
                    highWords[j] = VU{_mm256_abs_epi8(chunkWords[j].raw)};
                    keepInRegister(highWords[j]);
                }
#endif
                keepInRegister(chunkWords[j]);
            }
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                ChunkCodes codes = loadChunkCodes<Bits>(di, x.codes + r * x.codeStride + chunk * chunkCodes);
                // Codes that one multiply reads are left to the compiler, which takes them as the multiplies'
                // memory operands: a load and a multiply then issue as one instruction.
                if constexpr (WeightRows > 1) {
                    keepInRegister(codes.even);
                    keepInRegister(codes.odd);
                }
                QUANTIZED_UNROLL
                for (int j = 0; j < WeightRows; ++j) {
#if QUANTIZED_X86_INT8_DOT
                    if constexpr (spanPairSums<Bits, Native>) {
                        // Added as they come: GCC otherwise ran every pair multiply of a span first and spilled.
                        sums[j][r] = addPairSums(sums[j][r], s == 0, chunkWords[j], highWords[j], codes);
                        keepInRegister(sums[j][r]);
                        continue;
                    }
#endif
#if HWY_TARGET == HWY_AVX2
                    if constexpr (signedCodeDot<Bits, Native>) {
                        sums[j][r] = addSignedCodeDot(sums[j][r], chunkWords[j], highWords[j], codes.even);
                        keepInRegister(sums[j][r]);
                        continue;
                    }
#endif
                    sums[j][r] = chunkDot<Bits, Native>(di, sums[j][r], chunkWords[j], codes);
                }
            }
        }
#if QUANTIZED_X86_INT8_DOT
        if constexpr (spanPairSums<Bits, Native>) {
            QUANTIZED_UNROLL
            for (int j = 0; j < WeightRows; ++j) {
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    sums[j][r] = widenPairSums(sums[j][r]);
                }
            }
        }
#endif
        VF blockScale[Rows];
        QUANTIZED_UNROLL
        for (int r = 0; r < Rows; ++r) {
            blockScale[r] = hn::LoadU(df, x.blockScales + r * x.scaleStride + span * lanes);
        }
        QUANTIZED_UNROLL
        for (int j = 0; j < WeightRows; ++j) {
            const VF scale = hn::LoadU(df, tile.blockScales + (n + j) * tile.scaleStride + span * lanes);
            QUANTIZED_UNROLL
            for (int r = 0; r < Rows; ++r) {
                total[j][r] = hn::MulAdd(hn::ConvertTo(df, sums[j][r]), hn::Mul(scale, blockScale[r]), total[j][r]);
            }
        }
    }
    if constexpr (Sliced) {
        if (slice.end < spans) {
            QUANTIZED_UNROLL
            for (int j = 0; j < WeightRows; ++j) {
                QUANTIZED_UNROLL
                for (int r = 0; r < Rows; ++r) {
                    hn::StoreU(total[j][r], df, carried + (j * Rows + r) * lanes);
                }
            }
            return;
        }
    }
    const auto biases = [&](int j) -> const float* {
        return tile.biases ? tile.biases + (n + j) * tile.biasStride : nullptr;
    };
    storePassTotals(total, biases, tile.biasStride, groupSums, groupSumStride, out, outStride, n);
}

// Codes of a row that the tile passes take over all the tile's rows before the next slice: for four activation
// rows a slice's codes (16 KiB) stay in the L1 cache while the tile's rows stream past them from the L2 cache, where
// longer rows (a down projection's 8192 codes) had each pass load them from there again for every weight row.
// Slices of half as many cut rows of 3072 codes in two and a down projection's in four, and cost their products
// a tenth on four and eight cores.
inline constexpr std::int64_t tileSliceCodes = 4096;

// Every tile row's passes over the slice's spans. A function of its own: inlined beside the slices' loop, the
// passes kept fewer of their totals in registers.
template <int Bits, int Rows, bool Native, bool Sliced>
HWY_NOINLINE void dotTilePasses(const Int8Tile& tile, const SpanSlice& slice, const Int8Rows& x, const float* groupSums,
                                std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    constexpr int weightRows = tileWeightRows<Rows, Bits, Native>;
    std::int64_t n = 0;
    for (; n + weightRows <= tile.rows; n += weightRows) {
        dotTilePass<Bits, Rows, weightRows, Native, Sliced>(tile, n, slice, x, groupSums, groupSumStride, out,
                                                            outStride);
    }
    for (; n < tile.rows; ++n) {
        dotTilePass<Bits, Rows, 1, Native, Sliced>(tile, n, slice, x, groupSums, groupSumStride, out, outStride);
    }
}

template <int Bits, int Rows, bool Native>
void dotTileInt8T(const Int8Tile& tile, const Int8Rows& x, const float* groupSums, std::int64_t groupSumStride,
                  float* out, std::int64_t outStride) {
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(DF()));
    const std::int64_t spans = tile.scaleStride / lanes;
    const std::int64_t sliceSpans = std::max<std::int64_t>(1, tileSliceCodes / spanCodes());
    const std::int32_t* offsets = nullptr;
#if HWY_TARGET == HWY_AVX2
    if constexpr (signedCodeDot<Bits, Native>) {
        // Once a call, for all the tile's rows.
        thread_local std::vector<std::int32_t> codeSums;
        codeSums.resize(std::max(codeSums.size(), static_cast<std::size_t>(Rows * spans * lanes)));
        offsetCodeSums<Rows>(x, spans, codeSums.data());
        offsets = codeSums.data();
    }
#endif
    if (spans <= sliceSpans) {
        return dotTilePasses<Bits, Rows, Native, false>(tile, {0, spans, nullptr, offsets}, x, groupSums,
                                                        groupSumStride, out, outStride);
    }
    // The totals between slices, kept from call to call; each total still adds its spans in order.
    thread_local std::vector<float> carried;
    carried.resize(std::max(carried.size(), static_cast<std::size_t>(tile.rows * Rows * lanes)));
    for (std::int64_t first = 0; first < spans; first += sliceSpans) {
        dotTilePasses<Bits, Rows, Native, true>(tile,
                                                {first, std::min(spans, first + sliceSpans), carried.data(), offsets},
                                                x, groupSums, groupSumStride, out, outStride);
    }
}

#endif // QUANTIZED_INT8_DOT

bool DotsInt8(const KernelFormat& format) {
    return QUANTIZED_INT8_DOT && format.values == ValueCodec::integer && (format.bits == 4 || format.bits == 8) &&
           format.groupShift >= int8BlockShift;
}

std::int64_t Int8RowLength(int bits, std::int64_t k, Int8Order order) {
#if QUANTIZED_INT8_DOT
    if (order == Int8Order::blocks) {
        return (k + spanCodes() - 1) / spanCodes() * spanCodes();
    }
#else
    (void)order;
#endif
    return PermutedLength(bits, k);
}

template <class T>
bool quantizeRowsInt8T(const KernelFormat& format, const T* x, std::int64_t stride, std::int64_t rows,
                       std::int64_t k, std::int8_t* codes, std::int64_t codeStride, float* blockScales,
                       std::int64_t scaleStride, float* groupSums, std::int64_t groupSumStride, Int8Order order) {
#if !QUANTIZED_INT8_DOT
    (void)format, (void)x, (void)stride, (void)rows, (void)k, (void)codes, (void)codeStride, (void)blockScales,
        (void)scaleStride, (void)groupSums, (void)groupSumStride, (void)order;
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
    const std::int64_t chunk = Int8RowLength(bits, 1, Int8Order::chunks);
    static_assert(block % 2 == 0);
    const std::int64_t span = spanCodes();
    // Codes q[0 .. vectors) of the block at `start` into the row at dst.
    const auto store = [&](const VI* q, std::int8_t* dst, std::int64_t start) {
        if (order == Int8Order::blocks) {
            alignas(64) std::int8_t natural[block];
            for (std::size_t i = 0; i < vectors; ++i) {
                hn::StoreU(hn::DemoteTo(d8, q[i]), d8, natural + static_cast<std::int64_t>(i) * lanes);
            }
            std::int8_t* lane = dst + start / span * span + start % span / block * 4;
            for (std::int64_t piece = 0; piece < block / 4; ++piece) {
                std::memcpy(lane + piece * 4 * lanes, natural + piece * 4, 4);
            }
        } else if (bits == 8) {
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
        const T* src = x + r * stride;
        std::int8_t* dst = codes + r * codeStride;
        float* scales = blockScales + r * scaleStride;
        float* sums = groupSums + r * groupSumStride;
        // In block order the padding starts with the last span's blocks.
        std::fill(dst + (order == Int8Order::blocks ? k / span * span : k), dst + codeStride, std::int8_t{0});
        std::fill(scales + k / block, scales + scaleStride, 0.0f);
        std::fill(sums, sums + groupSumStride, 0.0f);
        // The blocks' largest magnitudes first, then their codes: a block's codes then wait on no reduction, and
        // the next block's can start while they are stored. Max drops NaN on some targets, so NaN is looked for
        // apart; infinities show in the largest magnitude.
        auto nan = hn::FirstN(df, 0);
        for (std::int64_t start = 0; start < k; start += block) {
            VF largest = hn::Zero(df);
            for (std::size_t i = 0; i < vectors; ++i) {
                const VF value = fast::HWY_NAMESPACE::loadAsFloat(df, src + start + static_cast<std::int64_t>(i) * lanes);
                nan = hn::Or(nan, hn::IsNaN(value));
                largest = hn::Max(largest, hn::Abs(value));
            }
            scales[start / block] = hn::GetLane(hn::MaxOfLanes(df, largest));
        }
        if (!hn::AllFalse(df, nan)) {
            return false;
        }
        // A group's sum is kept in a register, added to in block order, and stored once the group is done.
        const std::int64_t groupMask = (std::int64_t{1} << format.groupShift) - 1;
        float groupSum = 0;
        for (std::int64_t start = 0; start < k; start += block) {
            const float magnitude = scales[start / block];
            if (!std::isfinite(magnitude)) {
                return false;
            }
            const float scale = magnitude / 127.0f;
            // Dividing by the scale (rather than multiplying by its inverse) stays finite for tiny blocks.
            const VF divisor = hn::Set(df, magnitude > 0 ? scale : 1.0f);
            VI q[maxVectors];
            VI codeSums = hn::Zero(di);
            for (std::size_t i = 0; i < vectors; ++i) {
                q[i] = nearestCodes(fast::HWY_NAMESPACE::loadAsFloat(df, src + start + static_cast<std::int64_t>(i) * lanes), divisor);
                codeSums = hn::Add(codeSums, q[i]);
            }
            store(q, dst, start);
            scales[start / block] = scale;
            groupSum += scale * static_cast<float>(hn::GetLane(hn::SumOfLanes(di, codeSums)));
            if (((start + block) & groupMask) == 0 || start + block >= k) {
                sums[start >> format.groupShift] = groupSum;
                groupSum = 0;
            }
        }
    }
    return true;
#endif
}

bool QuantizeRowsInt8(const KernelFormat& format, const float* x, std::int64_t stride, std::int64_t rows,
                      std::int64_t k, std::int8_t* codes, std::int64_t codeStride, float* blockScales,
                      std::int64_t scaleStride, float* groupSums, std::int64_t groupSumStride, Int8Order order) {
    return quantizeRowsInt8T(format, x, stride, rows, k, codes, codeStride, blockScales, scaleStride, groupSums,
                             groupSumStride, order);
}

bool QuantizeBfloat16RowsInt8(const KernelFormat& format, const bfloat16_t* x, std::int64_t stride, std::int64_t rows,
                              std::int64_t k, std::int8_t* codes, std::int64_t codeStride, float* blockScales,
                              std::int64_t scaleStride, float* groupSums, std::int64_t groupSumStride,
                              Int8Order order) {
    return quantizeRowsInt8T(format, x, stride, rows, k, codes, codeStride, blockScales, scaleStride, groupSums,
                             groupSumStride, order);
}

#if QUANTIZED_INT8_DOT
void DotRowsInt8(const KernelFormat& format, const StoredRows& weights, const Int8Rows& x, int xRows,
                 const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    withInt8Pass(format, xRows, [&]<int Bits, int Rows, bool Native>() {
        withGroupLayout<Bits>(format, [&]<bool SeveralGroups>() {
            withTableType(weights.tableType, [&]<class T>() {
                dotRowsInt8T<Bits, Rows, Native, SeveralGroups, T>(format, weights, x, groupSums, groupSumStride, out,
                                                                   outStride);
            });
        });
    });
}

void LayOutInt8Tile(const KernelFormat& format, const StoredRows& weights, Int8Tile& tile) {
    withEitherBits<4, 8>(format.bits, [&]<int Bits>() {
        withTableType(weights.tableType, [&]<class T>() { layOutInt8TileT<Bits, T>(format, weights, tile); });
    });
}

void DotTileInt8(const KernelFormat& format, const Int8Tile& tile, const Int8Rows& x, int xRows,
                 const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    withInt8Pass(format, xRows, [&]<int Bits, int Rows, bool Native>() {
        dotTileInt8T<Bits, Rows, Native>(tile, x, groupSums, groupSumStride, out, outStride);
    });
}
#else
// Never called: dotsInt8 is false here.
void DotRowsInt8(const KernelFormat&, const StoredRows&, const Int8Rows&, int, const float*, std::int64_t, float*,
                 std::int64_t) {}
void LayOutInt8Tile(const KernelFormat&, const StoredRows&, Int8Tile&) {}
void DotTileInt8(const KernelFormat&, const Int8Tile&, const Int8Rows&, int, const float*, std::int64_t, float*,
                 std::int64_t) {}
#endif

} // namespace tensor::quantized::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
