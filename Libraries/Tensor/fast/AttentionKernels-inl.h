// Scaled dot-product attention kernel, one instantiation per Highway target.
//
// Work items are (batch, key/value head, part of its query heads, query tile, key split). An item loads each
// block of keys and values once, as float32, and uses it for every query head of its part of the group and every
// query of the tile, keeping a running maximum, sum and output per query row. Decoding (few queries) splits the
// keys over items so that every thread streams part of the cache; the partial (max, sum, output) triples are
// merged at the end. A context too short to split parts the group's query heads instead. Inside a
// parallel region the keys are split by their count alone, so that each output is computed the same way on any
// number of threads.

#ifndef TENSOR_FAST_ATTENTION_JOB_
#define TENSOR_FAST_ATTENTION_JOB_

#include "Libraries/Tensor/Dtype.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/fast/Attention.hpp"

#include <cstdint>

namespace tensor::fast {

// Applies `count` mask entries, `stride` elements apart from `offset`, to a row of scores: a Boolean false
// makes the score −∞, a number is added to it.
using MaskRowFunction = void (*)(const void* mask, std::int64_t offset, std::int64_t stride, std::int64_t count,
                                 float* scores);

struct AttentionJob {
    ThreadPool* pool;
    // Set when every thread of a region runs the job (pool is then unused), with the partials they share.
    ThreadPool::Region* region;
    AttentionPartials* regionPartials;
    Dtype dtype; // of queries, keys, values and output
    const void* queries;
    const void* keys;
    const void* values;
    void* output; // row-major [batch, heads, queryCount, valueWidth]
    std::int64_t batch, heads, kvHeads, queryCount, keyCount, width, valueWidth;
    std::int64_t queryStrides[3]; // batch, head, query; the channel stride is 1
    std::int64_t keyStrides[3];   // batch, head, key
    std::int64_t valueStrides[3];
    float scale;
    bool causal;
    const void* mask; // null for none
    MaskRowFunction applyMask;
    std::int64_t maskStrides[4]; // batch, head, query, key (zero on broadcast axes)
};

} // namespace tensor::fast

#endif

#if defined(TENSOR_FAST_ATTENTION_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_FAST_ATTENTION_KERNELS_INL_H_
#undef TENSOR_FAST_ATTENTION_KERNELS_INL_H_
#else
#define TENSOR_FAST_ATTENTION_KERNELS_INL_H_
#endif

#include "Libraries/Tensor/fast/RowConversion-inl.h"

#include <hwy/contrib/math/math-inl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace tensor::fast::HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE
// A vector folded to one 128-bit block by adding its halves.
template <class D>
HWY_INLINE auto foldToBlock(D d, hn::Vec<D> v) {
    if constexpr (hn::MaxLanes(D()) <= 4) {
        (void)d;
        return v;
    } else {
        const hn::Half<D> half;
        return foldToBlock(half, hn::Add(hn::LowerHalf(half, v), hn::UpperHalf(half, v)));
    }
}
#endif

// The lane sums of four vectors into sums[0..3], sharing the shuffles of one transpose.
HWY_INLINE void sumOfLanes4(FloatVec a, FloatVec b, FloatVec c, FloatVec e, float* sums) {
    const FloatTag d;
#if HWY_TARGET == HWY_SCALAR || HWY_HAVE_SCALABLE
    sums[0] = hn::GetLane(hn::SumOfLanes(d, a));
    sums[1] = hn::GetLane(hn::SumOfLanes(d, b));
    sums[2] = hn::GetLane(hn::SumOfLanes(d, c));
    sums[3] = hn::GetLane(hn::SumOfLanes(d, e));
#else
    // Within every 128-bit block at once: [a0+a2, b0+b2, a1+a3, b1+b3] and the same for c and e, then the 64-bit
    // halves paired up, so each block holds its share of the four sums; the blocks are folded once at the end.
    const hn::Repartition<std::uint64_t, FloatTag> d64;
    const FloatVec ab = hn::Add(hn::InterleaveLower(d, a, b), hn::InterleaveUpper(d, a, b));
    const FloatVec ce = hn::Add(hn::InterleaveLower(d, c, e), hn::InterleaveUpper(d, c, e));
    const FloatVec low = hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, ab), hn::BitCast(d64, ce)));
    const FloatVec high = hn::BitCast(d, hn::InterleaveUpper(d64, hn::BitCast(d64, ab), hn::BitCast(d64, ce)));
    const auto sums4 = foldToBlock(d, hn::Add(low, high));
    hn::StoreU(sums4, hn::DFromV<decltype(sums4)>(), sums);
#endif
}

#undef ATTENTION_UNROLL
#undef ATTENTION_INLINE_LAMBDA
#if defined(__SANITIZE_ADDRESS__)
#define ATTENTION_UNROLL // instrumented builds are for checking; unrolling multiplies their compile time
#define ATTENTION_INLINE_LAMBDA
#else
// Loops over a pass's query rows are short and fixed; unrolled, their arrays of vectors stay in registers.
#define ATTENTION_UNROLL _Pragma("GCC unroll 4")
// Loop bodies written as lambdas must not become calls.
#define ATTENTION_INLINE_LAMBDA __attribute__((always_inline))
#endif

// Query rows one pass of the block kernels takes, so that their accumulators stay in registers: a score pass
// keeps four per row, a value pass two.
inline constexpr int passRows = hn::MaxLanes(FloatTag()) >= 16 ? 4 : 2;
inline constexpr int valuePassRows = 4;
// Items with at most this many query rows (decoding) read keys and values in place, converting them in
// registers; more rows share one float copy of each block.
inline constexpr std::int64_t inPlaceRows = 8;

// `count` values of a row from `c` on (at most a vector), as floats; the remaining lanes are zero.
template <class T>
HWY_INLINE FloatVec loadLanes(FloatTag d, const T* row, std::size_t c, std::size_t width) {
    return loadAsFloatPartial(d, row + c, std::min(hn::Lanes(d), width - c));
}

// Rows read in place are taken a chunk at a time. A bfloat16 chunk is two vectors' worth of values read in one
// load: the even values become floats by a shift and the odd ones by a mask, which is cheaper than widening
// them in order. Queries and outputs of such rows are kept in that order too (evenOddOrder): each chunk is the
// even values' vector followed by the odd values'. Other types, and float copies, are one vector a chunk.
template <class T>
inline constexpr bool pairedChunks = std::is_same_v<T, bfloat16_t> && HWY_TARGET != HWY_SCALAR;

template <class T>
HWY_INLINE std::size_t chunkLength(FloatTag d) {
    return (pairedChunks<T> ? 2 : 1) * hn::Lanes(d);
}

// A chunk's values: `first` alone, or with `second` for paired chunks.
struct Chunk {
    FloatVec first, second;
};

// The chunk of a row that starts at `c`; lanes past `width` are zero. Whole: the caller knows the chunk lies
// within the row.
template <bool Whole = false, class T>
HWY_INLINE Chunk loadChunk(FloatTag d, const T* row, std::size_t c, std::size_t width) {
    if constexpr (!pairedChunks<T>) {
        return {Whole ? loadAsFloat(d, row + c) : loadLanes(d, row, c, width), hn::Zero(d)};
    }
#if HWY_TARGET != HWY_SCALAR
    else {
        const hn::RebindToUnsigned<FloatTag> du;
        const hn::Repartition<std::uint16_t, FloatTag> d16;
        const auto* source = reinterpret_cast<const std::uint16_t*>(row + c);
        hn::Vec<decltype(du)> pairs;
        if (Whole || width - c >= hn::Lanes(d16)) {
            pairs = hn::BitCast(du, hn::LoadU(d16, source));
        } else {
            alignas(64) std::uint16_t tail[2 * maxFloatLanes] = {};
            std::copy(source, source + (width - c), tail);
            pairs = hn::BitCast(du, hn::Load(d16, tail));
        }
        return {hn::BitCast(d, hn::ShiftLeft<16>(pairs)), hn::BitCast(d, hn::And(pairs, hn::Set(du, 0xffff0000u)))};
    }
#endif
}

// Where value i of a row sits in the chunk order of T.
template <class T>
HWY_INLINE std::size_t evenOddOrder(FloatTag d, std::size_t i) {
    if constexpr (!pairedChunks<T>) {
        (void)d;
        return i;
    } else {
        const std::size_t lanes = hn::Lanes(d);
        const std::size_t within = i % (2 * lanes);
        return i - within + (within & 1) * lanes + within / 2;
    }
}

// acc += the chunk times the query values at q (in the same order).
template <class T>
HWY_INLINE FloatVec dotChunk(FloatTag d, const float* q, const Chunk& chunk, FloatVec acc) {
    acc = hn::MulAdd(hn::LoadU(d, q), chunk.first, acc);
    if constexpr (pairedChunks<T>) {
        acc = hn::MulAdd(hn::LoadU(d, q + hn::Lanes(d)), chunk.second, acc);
    }
    return acc;
}

// Asks for `count` rows of `width` elements, stride elements apart, a cache line at a time. The cache is read
// a block at a time with much arithmetic in between, which leaves the hardware prefetcher behind; addresses
// past the cache's end are only hints.
template <class T>
HWY_INLINE void prefetchRows(const T* row, std::int64_t stride, std::int64_t count, std::size_t width) {
    const auto* bytes = reinterpret_cast<const char*>(row);
    const auto rowBytes = static_cast<std::int64_t>(width * sizeof(T));
    for (std::int64_t i = 0; i < count; ++i) {
        for (std::int64_t at = 0; at < rowBytes; at += 64) {
            __builtin_prefetch(bytes + i * stride * static_cast<std::int64_t>(sizeof(T)) + at);
        }
    }
}

// Scores of Rows query rows (scaled, zero padded, in the chunk order of T, qStride apart) against `count` key
// rows of `width` values, keyStride elements apart; four keys a pass share the loads of each query vector.
// Row r's scores go to scores + r * scoreStride. With `ahead` > 0 the key rows that many rows on are prefetched
// as it goes.
template <int Rows, class T>
HWY_INLINE void scorePass(const float* queries, std::size_t qStride, const T* keys, std::int64_t keyStride,
                          std::size_t width, std::size_t count, float* scores, std::size_t scoreStride,
                          std::int64_t ahead) {
    const FloatTag d;
    const std::size_t step = chunkLength<T>(d);
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const T* k = keys + static_cast<std::int64_t>(j) * keyStride;
        if (ahead > 0) {
            prefetchRows(k + ahead * keyStride, keyStride, 4, width);
        }
        FloatVec s[Rows][4];
        ATTENTION_UNROLL
        for (int r = 0; r < Rows; ++r) {
            s[r][0] = s[r][1] = s[r][2] = s[r][3] = hn::Zero(d);
        }
        // Chunks within the rows load without a length check; the last may be partial.
        const auto chunkOfKeys = [&]<bool Whole>(std::size_t c) ATTENTION_INLINE_LAMBDA {
            const Chunk k0 = loadChunk<Whole>(d, k, c, width), k1 = loadChunk<Whole>(d, k + keyStride, c, width);
            const Chunk k2 = loadChunk<Whole>(d, k + 2 * keyStride, c, width);
            const Chunk k3 = loadChunk<Whole>(d, k + 3 * keyStride, c, width);
            ATTENTION_UNROLL
            for (int r = 0; r < Rows; ++r) {
                const float* q = queries + r * qStride + c;
                s[r][0] = dotChunk<T>(d, q, k0, s[r][0]);
                s[r][1] = dotChunk<T>(d, q, k1, s[r][1]);
                s[r][2] = dotChunk<T>(d, q, k2, s[r][2]);
                s[r][3] = dotChunk<T>(d, q, k3, s[r][3]);
            }
        };
        std::size_t c = 0;
        for (; c + step <= width; c += step) {
            chunkOfKeys.template operator()<true>(c);
        }
        if (c < width) {
            chunkOfKeys.template operator()<false>(c);
        }
        ATTENTION_UNROLL
        for (int r = 0; r < Rows; ++r) {
            sumOfLanes4(s[r][0], s[r][1], s[r][2], s[r][3], scores + r * scoreStride + j);
        }
    }
    for (; j < count; ++j) {
        const T* k = keys + static_cast<std::int64_t>(j) * keyStride;
        FloatVec s[Rows];
        ATTENTION_UNROLL
        for (int r = 0; r < Rows; ++r) {
            s[r] = hn::Zero(d);
        }
        for (std::size_t c = 0; c < width; c += step) {
            const Chunk key = loadChunk(d, k, c, width);
            ATTENTION_UNROLL
            for (int r = 0; r < Rows; ++r) {
                s[r] = dotChunk<T>(d, queries + r * qStride + c, key, s[r]);
            }
        }
        ATTENTION_UNROLL
        for (int r = 0; r < Rows; ++r) {
            scores[r * scoreStride + j] = hn::GetLane(hn::SumOfLanes(d, s[r]));
        }
    }
}

// Two output vectors from `c` on of valuePass; Whole: both lie within the value rows, so no load checks its
// length (the checks and their registers in the loop over keys cost more than the loads). Wide: four vectors of
// float rows in their natural order instead, each value vector still loaded once for all the rows.
template <int Rows, bool Whole, class T, bool Wide = false>
HWY_INLINE void valueTile(const float* probabilities, std::size_t pStride, const float* corrections, const T* values,
                          std::int64_t valueStride, std::size_t c, std::size_t width, std::size_t count,
                          float* outputs, std::size_t oStride, std::int64_t ahead) {
    const FloatTag d;
    const std::size_t lanes = hn::Lanes(d);
    constexpr int vectors = Wide ? 4 : 2;
    static_assert(!Wide || (Whole && std::is_same_v<T, float>));
    FloatVec acc[Rows][vectors];
    ATTENTION_UNROLL
    for (int r = 0; r < Rows; ++r) {
        const FloatVec correction = hn::Set(d, corrections[r]);
        ATTENTION_UNROLL
        for (int v = 0; v < vectors; ++v) {
            acc[r][v] = hn::Mul(hn::LoadU(d, outputs + r * oStride + c + v * lanes), correction);
        }
    }
    const T* v = values;
    for (std::size_t j = 0; j < count; ++j, v += valueStride) {
        if (ahead > 0) {
            prefetchRows(v + ahead * valueStride, valueStride, 1, width);
        }
        FloatVec row[vectors];
        if constexpr (Wide) {
            ATTENTION_UNROLL
            for (int i = 0; i < vectors; ++i) {
                row[i] = hn::LoadU(d, v + c + i * lanes);
            }
        } else {
            Chunk chunk = loadChunk<Whole>(d, v, c, width);
            if constexpr (!pairedChunks<T>) {
                if constexpr (Whole) {
                    chunk.second = loadAsFloat(d, v + c + lanes);
                } else {
                    chunk.second = c + lanes < width ? loadLanes(d, v, c + lanes, width) : hn::Zero(d);
                }
            }
            row[0] = chunk.first;
            row[1] = chunk.second;
        }
        ATTENTION_UNROLL
        for (int r = 0; r < Rows; ++r) {
            const FloatVec p = hn::Set(d, probabilities[r * pStride + j]);
            ATTENTION_UNROLL
            for (int i = 0; i < vectors; ++i) {
                acc[r][i] = hn::MulAdd(p, row[i], acc[r][i]);
            }
        }
    }
    ATTENTION_UNROLL
    for (int r = 0; r < Rows; ++r) {
        ATTENTION_UNROLL
        for (int i = 0; i < vectors; ++i) {
            hn::StoreU(acc[r][i], d, outputs + r * oStride + c + i * lanes);
        }
    }
}

// outputs[r] = outputs[r] * corrections[r] + the sum over j < count of probabilities[r][j] times value row j,
// for Rows rows (probabilities pStride apart, outputs oStride apart in the chunk order of T, padded to pairs of
// vectors). Two output vectors at a time: each value vector is loaded once for all the rows, and each
// probability is broadcast once for both. With `ahead` > 0 the value rows that many rows on are prefetched.
template <int Rows, class T>
HWY_INLINE void valuePass(const float* probabilities, std::size_t pStride, const float* corrections, const T* values,
                          std::int64_t valueStride, std::size_t width, std::size_t count, float* outputs,
                          std::size_t oStride, std::int64_t ahead) {
    const std::size_t lanes = hn::Lanes(FloatTag());
    std::size_t c = 0;
    // Float copies take four vectors a tile where the target has the registers: per output the sums are the same.
    if constexpr (std::is_same_v<T, float> && hn::MaxLanes(FloatTag()) >= 16) {
        for (; c + 4 * lanes <= width; c += 4 * lanes) {
            valueTile<Rows, true, T, true>(probabilities, pStride, corrections, values, valueStride, c, width, count,
                                           outputs, oStride, c == 0 ? ahead : 0);
        }
    }
    for (; c < width; c += 2 * lanes) {
        const std::int64_t tileAhead = c == 0 ? ahead : 0;
        if (c + 2 * lanes <= width) {
            valueTile<Rows, true>(probabilities, pStride, corrections, values, valueStride, c, width, count, outputs,
                                  oStride, tileAhead);
        } else {
            valueTile<Rows, false>(probabilities, pStride, corrections, values, valueStride, c, width, count, outputs,
                                   oStride, tileAhead);
        }
    }
}

// Calls f.template operator()<Rows>() for a pass over `rows` (at most MaxRows, 2 or 4) query rows.
template <int MaxRows, class F>
HWY_INLINE void withPassRows(std::int64_t rows, F&& f) {
    switch (rows) {
    case 1: return f.template operator()<1>();
    case 2: return f.template operator()<2>();
    }
    if constexpr (MaxRows > 2) {
        if (rows == 3) {
            return f.template operator()<3>();
        }
        return f.template operator()<MaxRows>();
    }
}

// Keys an item of a region's job takes: long enough that a split's per-item work is spread over many keys.
inline constexpr std::int64_t regionSplitKeys = 512;

inline std::size_t roundUp(std::size_t value, std::size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// How the work is cut: query tiles and key splits.
struct AttentionPlan {
    std::int64_t group;       // query heads per key/value head
    std::int64_t groupParts;  // items a group's query heads are parted into
    std::int64_t partHeads;   // query heads per part
    std::int64_t tileLength;  // queries per item
    std::int64_t tiles;
    std::int64_t splitLength; // keys per item
    std::int64_t splits;
    bool inPlace;             // whether every item reads keys and values in place (no float copies)
    std::size_t blockLength;  // keys loaded at a time
    std::size_t paddedWidth, paddedValueWidth;
};

template <class T>
AttentionPlan planAttention(const AttentionJob& job) {
    const FloatTag d;
    AttentionPlan plan;
    plan.group = job.heads / job.kvHeads;
    // Around 64 query rows per item share each loaded key block; decoding keeps all queries together.
    plan.tileLength = job.queryCount <= 8 ? job.queryCount
                                          : std::clamp<std::int64_t>(64 / plan.group, 1, job.queryCount);
    plan.tiles = (job.queryCount + plan.tileLength - 1) / plan.tileLength;
    // Items that read keys and values in place take long blocks, over which the per-block work of the softmax
    // (reductions, a scalar exponential per row) is spread; float copies of a block stay within the L1 cache.
    plan.inPlace = plan.group * plan.tileLength <= inPlaceRows;
    plan.blockLength = roundUp(plan.inPlace ? 256 : 64, hn::Lanes(d));
    // Enough items for every thread: split the keys when batch, heads and tiles alone are too few. A region's
    // threads take items of a fixed number of keys instead, whatever their count.
    const std::int64_t items = job.batch * job.kvHeads * plan.tiles;
    std::int64_t splits = 1;
    if (job.region) {
        splits = std::max<std::int64_t>(1, (job.keyCount + regionSplitKeys - 1) / regionSplitKeys);
    } else if (const auto wanted = static_cast<std::int64_t>(4 * job.pool->threadCount());
               items < wanted && job.keyCount > 0) {
        splits = std::min((wanted + items - 1) / items, std::max<std::int64_t>(1, job.keyCount / 256));
    }
    const auto block = static_cast<std::int64_t>(plan.blockLength);
    plan.splitLength = std::max<std::int64_t>(block, (job.keyCount + splits - 1) / splits);
    plan.splitLength = (plan.splitLength + block - 1) / block * block;
    plan.splits = std::max<std::int64_t>(1, (job.keyCount + plan.splitLength - 1) / plan.splitLength);
    // Keys too few to split: each thread takes some of a group's query heads, which read the group's keys and
    // values anew. Each row is computed as in the whole group.
    plan.groupParts = 1;
    if (!job.region && plan.splits == 1) {
        const auto threads = static_cast<std::int64_t>(job.pool->threadCount());
        const std::int64_t wanted = std::min(plan.group, (threads + items - 1) / items);
        for (std::int64_t parts = wanted; parts > 1 && plan.groupParts == 1; --parts) {
            if (plan.group % parts == 0) {
                plan.groupParts = parts;
            }
        }
    }
    plan.partHeads = plan.group / plan.groupParts;
    // Whole chunks of T for the queries, pairs of vectors for the outputs (see valuePass).
    plan.paddedWidth = roundUp(static_cast<std::size_t>(job.width), chunkLength<T>(d));
    plan.paddedValueWidth = roundUp(static_cast<std::size_t>(job.valueWidth), 2 * hn::Lanes(d));
    return plan;
}

// Running softmax state of an item's query rows and the buffers its key blocks pass through.
struct AttentionScratch {
    std::vector<float> queries, scores, outputs, maxima, sums, corrections, keys, values, reordered;

    AttentionScratch(const AttentionPlan& plan) {
        const std::size_t rows = static_cast<std::size_t>(plan.partHeads * plan.tileLength);
        queries.resize(rows * plan.paddedWidth);
        scores.resize(rows * plan.blockLength);
        outputs.resize(rows * plan.paddedValueWidth);
        maxima.resize(rows);
        sums.resize(rows);
        corrections.resize(rows);
        if (!plan.inPlace) {
            keys.resize(plan.blockLength * plan.paddedWidth);
            values.resize(plan.blockLength * plan.paddedValueWidth);
        }
        reordered.resize(std::max(plan.paddedWidth, plan.paddedValueWidth));
    }
};

// Turns a row's block of scores (`length` of them, whole vectors, −∞ where masked) into weights under the updated running
// maximum, folds their sum into the row's state and returns the factor the row's output is scaled by. A block
// with no visible key leaves the state as it is (weights zero, factor one); NaN scores poison the row, as they
// would any softmax.
HWY_INLINE float softmaxBlock(float* scores, std::size_t length, float& maximum, float& sum) {
    const FloatTag d;
    const std::size_t lanes = hn::Lanes(d);
    FloatVec blockMaxima = hn::Set(d, -std::numeric_limits<float>::infinity());
    for (std::size_t j = 0; j < length; j += lanes) {
        blockMaxima = hn::Max(blockMaxima, hn::LoadU(d, scores + j));
    }
    const float blockMaximum = hn::GetLane(hn::MaxOfLanes(d, blockMaxima));
    if (!(blockMaximum > -std::numeric_limits<float>::infinity())) {
        if (std::isnan(blockMaximum)) {
            maximum = blockMaximum;
            sum = blockMaximum;
        }
        std::fill(scores, scores + length, 0.0f);
        return 1.0f;
    }
    const float newMaximum = std::max(maximum, blockMaximum);
    const float correction = std::exp(maximum - newMaximum); // 0 while nothing was visible
    maximum = newMaximum;
    const FloatVec shift = hn::Set(d, newMaximum);
    FloatVec blockSums = hn::Zero(d);
    for (std::size_t j = 0; j < length; j += lanes) {
        // exp(−∞) is 0, so masked keys drop out.
        const FloatVec p = hn::Exp(d, hn::Sub(hn::LoadU(d, scores + j), shift));
        blockSums = hn::Add(blockSums, p);
        hn::StoreU(p, d, scores + j);
    }
    sum = sum * correction + hn::GetLane(hn::SumOfLanes(d, blockSums));
    return correction;
}

template <class T>
void attendItem(const AttentionJob& job, const AttentionPlan& plan, std::int64_t item, AttentionScratch& scratch,
                AttentionPartials& partials) {
    const std::int64_t split = item % plan.splits;
    const std::int64_t tile = (item / plan.splits) % plan.tiles;
    const std::int64_t part = (item / plan.splits / plan.tiles) % plan.groupParts;
    const std::int64_t kvHead = (item / plan.splits / plan.tiles / plan.groupParts) % job.kvHeads;
    const std::int64_t b = item / plan.splits / plan.tiles / plan.groupParts / job.kvHeads;
    const std::int64_t firstQuery = tile * plan.tileLength;
    const std::int64_t tileLength = std::min(plan.tileLength, job.queryCount - firstQuery);
    const std::int64_t rows = plan.partHeads * tileLength;
    const std::size_t width = static_cast<std::size_t>(job.width);
    const std::size_t valueWidth = static_cast<std::size_t>(job.valueWidth);
    const float infinity = std::numeric_limits<float>::infinity();
    const std::int64_t causalShift = job.keyCount - job.queryCount; // query i sees keys up to i + shift

    const T* queries = static_cast<const T*>(job.queries);
    const T* keys = static_cast<const T*>(job.keys) + b * job.keyStrides[0] + kvHead * job.keyStrides[1];
    const T* values = static_cast<const T*>(job.values) + b * job.valueStrides[0] + kvHead * job.valueStrides[1];
    auto headOf = [&](std::int64_t row) { return kvHead * plan.group + part * plan.partHeads + row / tileLength; };
    auto queryOf = [&](std::int64_t row) { return firstQuery + row % tileLength; };

    const FloatTag d;
    const FloatVec scale = hn::Set(d, job.scale);
    // Rows read in place are in the chunk order of T; float copies keep the natural order.
    const bool reorder = rows <= inPlaceRows && pairedChunks<T>;
    float* reordered = scratch.reordered.data();
    for (std::int64_t r = 0; r < rows; ++r) {
        float* q = scratch.queries.data() + r * plan.paddedWidth;
        loadRowAsFloat(queries + b * job.queryStrides[0] + headOf(r) * job.queryStrides[1] +
                           queryOf(r) * job.queryStrides[2],
                       width, q, plan.paddedWidth);
        for (std::size_t c = 0; c < plan.paddedWidth; c += hn::Lanes(d)) {
            hn::StoreU(hn::Mul(hn::LoadU(d, q + c), scale), d, q + c);
        }
        if (reorder) {
            for (std::size_t i = 0; i < plan.paddedWidth; ++i) {
                reordered[evenOddOrder<T>(d, i)] = q[i];
            }
            std::copy(reordered, reordered + plan.paddedWidth, q);
        }
    }
    std::fill(scratch.outputs.begin(), scratch.outputs.end(), 0.0f);
    std::fill(scratch.maxima.begin(), scratch.maxima.end(), -infinity);
    std::fill(scratch.sums.begin(), scratch.sums.end(), 0.0f);

    const std::int64_t keyBegin = split * plan.splitLength;
    std::int64_t keyEnd = std::min(job.keyCount, keyBegin + plan.splitLength);
    if (job.causal) {
        keyEnd = std::min(keyEnd, firstQuery + tileLength + causalShift);
    }
    const auto blockLength = static_cast<std::int64_t>(plan.blockLength);
    // One block of keys through every query row: scores, masks, softmax state, then the weighted values.
    // ahead: how far on to prefetch (0: not at all), for the first pass over rows only.
    const auto attendBlock = [&](std::int64_t blockStart, std::int64_t keysInBlock, const auto* blockKeys,
                                 std::int64_t keyStride, std::size_t keyWidth, const auto* blockValues,
                                 std::int64_t valueStride, std::size_t valueRowWidth, std::int64_t ahead) {
        const auto count = static_cast<std::size_t>(keysInBlock);
        for (std::int64_t first = 0; first < rows; first += passRows) {
            withPassRows<passRows>(std::min<std::int64_t>(passRows, rows - first), [&]<int Rows>() {
                scorePass<Rows>(scratch.queries.data() + first * plan.paddedWidth, plan.paddedWidth, blockKeys,
                                keyStride, keyWidth, count, scratch.scores.data() + first * plan.blockLength,
                                plan.blockLength, first == 0 ? ahead : 0);
            });
        }
        // The softmax covers the block's keys in whole vectors; the value pass reads no score past them.
        const std::size_t scored = roundUp(count, hn::Lanes(d));
        for (std::int64_t r = 0; r < rows; ++r) {
            float* scores = scratch.scores.data() + r * plan.blockLength;
            std::fill(scores + keysInBlock, scores + scored, -infinity);
            if (job.mask) {
                job.applyMask(job.mask,
                              b * job.maskStrides[0] + headOf(r) * job.maskStrides[1] + queryOf(r) * job.maskStrides[2] +
                                  blockStart * job.maskStrides[3],
                              job.maskStrides[3], keysInBlock, scores);
            }
            if (job.causal) {
                const std::int64_t visible = std::clamp<std::int64_t>(queryOf(r) + causalShift + 1 - blockStart, 0, keysInBlock);
                std::fill(scores + visible, scores + keysInBlock, -infinity);
            }
            scratch.corrections[r] = softmaxBlock(scores, scored, scratch.maxima[r], scratch.sums[r]);
        }
        for (std::int64_t first = 0; first < rows; first += valuePassRows) {
            withPassRows<valuePassRows>(std::min<std::int64_t>(valuePassRows, rows - first), [&]<int Rows>() {
                valuePass<Rows>(scratch.scores.data() + first * plan.blockLength, plan.blockLength,
                                scratch.corrections.data() + first, blockValues, valueStride, valueRowWidth, count,
                                scratch.outputs.data() + first * plan.paddedValueWidth, plan.paddedValueWidth,
                                first == 0 ? ahead : 0);
            });
        }
    };
    for (std::int64_t blockStart = keyBegin; blockStart < keyEnd; blockStart += blockLength) {
        const std::int64_t keysInBlock = std::min(blockLength, keyEnd - blockStart);
        if (rows <= inPlaceRows) {
            // The next block is asked for while this one is computed; the last one asks for nothing.
            const std::int64_t ahead = blockStart + blockLength < keyEnd ? blockLength : 0;
            attendBlock(blockStart, keysInBlock, keys + blockStart * job.keyStrides[2], job.keyStrides[2], width,
                        values + blockStart * job.valueStrides[2], job.valueStrides[2], valueWidth, ahead);
            continue;
        }
        for (std::int64_t j = 0; j < keysInBlock; ++j) {
            loadRowAsFloat(keys + (blockStart + j) * job.keyStrides[2], width,
                           scratch.keys.data() + j * plan.paddedWidth, plan.paddedWidth);
            loadRowAsFloat(values + (blockStart + j) * job.valueStrides[2], valueWidth,
                           scratch.values.data() + j * plan.paddedValueWidth, plan.paddedValueWidth);
        }
        const auto padded = static_cast<std::int64_t>(plan.paddedWidth);
        const auto paddedValues = static_cast<std::int64_t>(plan.paddedValueWidth);
        attendBlock(blockStart, keysInBlock, scratch.keys.data(), padded, plan.paddedWidth, scratch.values.data(),
                    paddedValues, plan.paddedValueWidth, 0);
    }

    for (std::int64_t r = 0; r < rows; ++r) {
        float* o = scratch.outputs.data() + r * plan.paddedValueWidth;
        if (reorder) {
            for (std::size_t i = 0; i < plan.paddedValueWidth; ++i) {
                reordered[i] = o[evenOddOrder<T>(d, i)];
            }
            o = reordered;
        }
        const std::int64_t outputRow = (b * job.heads + headOf(r)) * job.queryCount + queryOf(r);
        if (plan.splits == 1) {
            const float sum = scratch.sums[r];
            // A row that saw no key has sum 0 and output 0: it stays zero instead of 0/0.
            const FloatVec inverse = hn::Set(d, sum > 0.0f || std::isnan(sum) ? 1.0f / sum : 0.0f);
            for (std::size_t c = 0; c < plan.paddedValueWidth; c += hn::Lanes(d)) {
                hn::StoreU(hn::Mul(hn::LoadU(d, o + c), inverse), d, o + c);
            }
            storeRowFromFloat(o, valueWidth, static_cast<T*>(job.output) + outputRow * job.valueWidth);
        } else {
            const std::size_t slot = static_cast<std::size_t>(outputRow * plan.splits + split);
            partials.maxima[slot] = scratch.maxima[r];
            partials.sums[slot] = scratch.sums[r];
            std::copy(o, o + plan.paddedValueWidth, partials.outputs.begin() + slot * plan.paddedValueWidth);
        }
    }
}

// Merges the splits of output rows begin .. end - 1.
template <class T>
void mergeSplits(const AttentionJob& job, const AttentionPlan& plan, const AttentionPartials& partials,
                 std::size_t begin, std::size_t end) {
    const FloatTag d;
    std::vector<float> merged(plan.paddedValueWidth);
    for (std::size_t row = begin; row < end; ++row) {
        const std::size_t first = row * static_cast<std::size_t>(plan.splits);
        float maximum = -std::numeric_limits<float>::infinity();
        for (std::int64_t s = 0; s < plan.splits; ++s) {
            maximum = std::max(maximum, partials.maxima[first + s]);
        }
        std::fill(merged.begin(), merged.end(), 0.0f);
        float sum = 0.0f;
        if (maximum > -std::numeric_limits<float>::infinity() || std::isnan(maximum)) {
            for (std::int64_t s = 0; s < plan.splits; ++s) {
                const float weight = std::exp(partials.maxima[first + s] - maximum);
                if (!(weight > 0.0f) && !std::isnan(weight)) {
                    continue; // a split that saw no visible key
                }
                sum += partials.sums[first + s] * weight;
                const float* o = partials.outputs.data() + (first + s) * plan.paddedValueWidth;
                for (std::size_t c = 0; c < plan.paddedValueWidth; c += hn::Lanes(d)) {
                    hn::StoreU(hn::MulAdd(hn::Set(d, weight), hn::LoadU(d, o + c), hn::LoadU(d, merged.data() + c)), d,
                               merged.data() + c);
                }
            }
        }
        const FloatVec inverse = hn::Set(d, sum > 0.0f || std::isnan(sum) ? 1.0f / sum : 0.0f);
        for (std::size_t c = 0; c < plan.paddedValueWidth; c += hn::Lanes(d)) {
            hn::StoreU(hn::Mul(hn::LoadU(d, merged.data() + c), inverse), d, merged.data() + c);
        }
        storeRowFromFloat(merged.data(), static_cast<std::size_t>(job.valueWidth),
                          static_cast<T*>(job.output) + static_cast<std::int64_t>(row) * job.valueWidth);
    }
}

// Room for every split's partial results.
inline void sizePartials(const AttentionJob& job, const AttentionPlan& plan, AttentionPartials& partials) {
    const auto slots = static_cast<std::size_t>(job.batch * job.heads * job.queryCount * plan.splits);
    partials.maxima.resize(slots);
    partials.sums.resize(slots);
    partials.outputs.resize(slots * plan.paddedValueWidth);
}

// Every thread of job.region calls it: sizing the shared partials, the items and the merge are phases of the
// region.
template <class T>
void attendInRegion(const AttentionJob& job, const AttentionPlan& plan) {
    ThreadPool::Region& region = *job.region;
    AttentionPartials& partials = *job.regionPartials;
    if (plan.splits > 1) {
        region.forEach(1, 1, [&](std::size_t, std::size_t) { sizePartials(job, plan, partials); });
    }
    std::optional<AttentionScratch> scratch; // this thread's, made when it takes its first item
    const auto items = static_cast<std::size_t>(job.batch * job.kvHeads * plan.groupParts * plan.tiles * plan.splits);
    region.forEach(items, 1, [&](std::size_t item, std::size_t) {
        if (!scratch) {
            scratch.emplace(plan);
        }
        attendItem<T>(job, plan, static_cast<std::int64_t>(item), *scratch, partials);
    });
    if (plan.splits > 1) {
        const auto outputRows = static_cast<std::size_t>(job.batch * job.heads * job.queryCount);
        region.forEach(outputRows, 1,
                       [&](std::size_t begin, std::size_t end) { mergeSplits<T>(job, plan, partials, begin, end); });
    }
}

inline void attend(const AttentionJob& job) {
    dispatchDtype(job.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (isHalfType<T> || std::is_same_v<T, float>) {
            const AttentionPlan plan = planAttention<T>(job);
            if (job.region) {
                attendInRegion<T>(job, plan);
                return;
            }
            AttentionPartials partials;
            if (plan.splits > 1) {
                sizePartials(job, plan, partials);
            }
            const auto items = static_cast<std::size_t>(job.batch * job.kvHeads * plan.groupParts * plan.tiles * plan.splits);
            job.pool->parallelFor(items, 1, [&](std::size_t begin, std::size_t end) {
                AttentionScratch scratch(plan);
                for (std::size_t item = begin; item < end; ++item) {
                    attendItem<T>(job, plan, static_cast<std::int64_t>(item), scratch, partials);
                }
            });
            if (plan.splits > 1) {
                // Merging is light work: keep small merges (a decoding step) on the calling thread.
                const auto outputRows = static_cast<std::size_t>(job.batch * job.heads * job.queryCount);
                const std::size_t work =
                    std::max<std::size_t>(1, static_cast<std::size_t>(plan.splits) * plan.paddedValueWidth);
                job.pool->parallelFor(outputRows, std::max<std::size_t>(1, (1 << 14) / work),
                                      [&](std::size_t begin, std::size_t end) {
                                          mergeSplits<T>(job, plan, partials, begin, end);
                                      });
            }
        }
    });
}

} // namespace tensor::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
