#include "Libraries/Tensor/ops/quantized/PackedProduct.hpp"

#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedKernels.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <vector>

namespace tensor::quantized {
namespace {

// Weight rows whose scales are decoded together.
constexpr std::int64_t blockRows = 16;
// Upper bound of the prefill path's dequantised tile.
constexpr std::int64_t tileBytes = std::int64_t{32} << 20;

KernelFormat kernelFormat(const Layout& layout) {
    return {layout.bits, layout.traits.values, std::countr_zero(static_cast<unsigned>(layout.groupSize))};
}

// Decoded scales (and biases) of a block of weight rows, padded as the kernels expect.
class BlockDecoder {
public:
    BlockDecoder(const PackedMatrices& matrices, std::int64_t index, std::int64_t paddedK)
        : matrices_(matrices), index_(index), groups_(matrices.k / matrices.layout.groupSize),
          stride_((paddedK >> std::countr_zero(static_cast<unsigned>(matrices.layout.groupSize))) + scalePadding),
          scales_(static_cast<std::size_t>(blockRows * stride_), 0.0f),
          biases_(matrices.biases ? scales_.size() : 0, 0.0f) {}

    PackedRows decode(std::int64_t firstRow, std::int64_t count) {
        const std::int64_t flatRow = index_ * matrices_.n + firstRow;
        // One conversion per table for the whole block, straight into the padded rows.
        decodeScales(matrices_.scales, flatRow, groups_, count, matrices_.layout.traits.scales, scales_.data(), stride_);
        prefetchFollowingBlock(matrices_.scales, flatRow + count, count);
        if (matrices_.biases) {
            decodeScales(*matrices_.biases, flatRow, groups_, count, ScaleCodec::floating, biases_.data(), stride_);
            prefetchFollowingBlock(*matrices_.biases, flatRow + count, count);
        }
        const std::int64_t wordsPerRow = matrices_.words.dim(-1);
        return {matrices_.words.data<std::uint32_t>() + flatRow * wordsPerRow,
                wordsPerRow,
                count,
                matrices_.k,
                scales_.data(),
                matrices_.biases ? biases_.data() : nullptr,
                stride_};
    }

private:
    // Scales are a second stream beside the words, read a block at a time: too short a burst for the hardware
    // prefetcher, so the conversion of each block would wait on main memory.
    void prefetchFollowingBlock(const Array& table, std::int64_t flatRow, std::int64_t count) const {
        const auto* bytes = static_cast<const char*>(table.rawData());
        const auto item = static_cast<std::int64_t>(table.itemsize());
        const std::int64_t begin = flatRow * groups_ * item;
        const std::int64_t end = std::min(begin + count * groups_ * item, static_cast<std::int64_t>(table.nbytes()));
        for (std::int64_t at = begin; at < end; at += 64) {
            __builtin_prefetch(bytes + at);
        }
    }

    const PackedMatrices& matrices_;
    std::int64_t index_;
    std::int64_t groups_;
    std::int64_t stride_;
    std::vector<float> scales_; // entries past a row's groups stay zero
    std::vector<float> biases_;
};

// body(i, state) for every i of [0, count) on the pool, an index at a time, with a State per thread that lives
// from its first index to its last. Each thread takes the indices of its own contiguous share first, in
// order, then what is left of the others'. parallelFor's few chunks a thread would leave a thread the system
// holds back, or a chunk of costlier indices, with a large part of a short phase; here it costs one index.
template <class State, class Body>
void forEachIndex(ThreadPool& pool, std::size_t count, const Body& body) {
    const std::size_t shares = std::min(pool.threadCount(), count);
    struct alignas(64) Next {
        std::atomic<std::size_t> index;
    };
    const std::unique_ptr<Next[]> next = std::make_unique<Next[]>(shares);
    for (std::size_t share = 0; share < shares; ++share) {
        next[share].index = share * count / shares;
    }
    pool.parallelFor(shares, 1, [&](std::size_t begin, std::size_t end) {
        State state;
        for (std::size_t own = begin; own < end; ++own) {
            for (std::size_t i = 0; i < shares; ++i) {
                const std::size_t share = (own + i) % shares;
                const std::size_t last = (share + 1) * count / shares;
                for (std::size_t index; (index = next[share].index.fetch_add(1)) < last;) {
                    body(index, state);
                }
            }
        }
    });
}

// Rows first .. first + count - 1 of matrix `index` with their tables as stored.
StoredRows storedRows(const PackedMatrices& m, std::int64_t index, std::int64_t first, std::int64_t count) {
    const std::int64_t flatRow = index * m.n + first;
    const std::int64_t wordsPerRow = m.words.dim(-1);
    const std::int64_t groups = m.k / m.layout.groupSize;
    const auto tableRow = [&](const Array& table) {
        const auto item = static_cast<std::int64_t>(table.itemsize());
        return static_cast<const std::byte*>(table.rawData()) + flatRow * groups * item;
    };
    return {m.words.data<std::uint32_t>() + flatRow * wordsPerRow,
            wordsPerRow,
            count,
            m.k,
            tableRow(m.scales),
            m.biases ? tableRow(*m.biases) : nullptr,
            m.scales.dtype(),
            groups};
}

void permuteInParallel(int bits, const float* x, std::int64_t rows, std::int64_t k, std::int64_t paddedK, float* out,
                       ThreadPool& pool) {
    pool.parallelFor(static_cast<std::size_t>(rows), 16, [&](std::size_t begin, std::size_t end) {
        const auto first = static_cast<std::int64_t>(begin);
        permuteRows(bits, x + first * k, k, static_cast<std::int64_t>(end) - first, k, out + first * paddedK);
    });
}

// How many bfloat16 terms represent every value of a type exactly; 0 where that is not worth it (float32
// would need three, about the work of the float form).
int bfloat16Terms(Dtype type) {
    switch (type) {
    case Dtype::bfloat16: return 1;
    case Dtype::float16: return 2;
    default: return 0;
    }
}

// Activation rows quantised to int8, or nothing when the format or a value that is not finite rules it out.
// When usable, groupSums holds the sums of the rounded activations over each group.
class Int8Activations {
public:
    Int8Activations(const KernelFormat& format, const float* x, std::int64_t rows, std::int64_t k, float* groupSums,
                    std::int64_t groupSumStride)
        : wanted_(decodeActivations() == DecodeActivations::int8 && dotsInt8(format)),
          codeStride_(wanted_ ? int8RowLength(format.bits, k) : 0),
          scaleStride_(wanted_ ? (k >> int8BlockShift) + scalePadding : 0),
          codes_(static_cast<std::size_t>(rows * codeStride_)),
          blockScales_(static_cast<std::size_t>(rows * scaleStride_)),
          usable_(wanted_ && quantizeRowsInt8(format, x, k, rows, k, codes_.data(), codeStride_, blockScales_.data(),
                                              scaleStride_, groupSums, groupSumStride)) {}

    bool usable() const { return usable_; }
    // The rows from `first` on.
    Int8Rows rows(std::int64_t first) const {
        return {codes_.data() + first * codeStride_, codeStride_, blockScales_.data() + first * scaleStride_,
                scaleStride_};
    }

private:
    bool wanted_;
    std::int64_t codeStride_;
    std::int64_t scaleStride_;
    ScratchBuffer<std::int8_t> codes_;
    ScratchBuffer<float> blockScales_;
    bool usable_;
};

// The forms of one set of activation rows that the decode path multiplies, prepared once for every product of a
// round that reads the same rows.
class PreparedActivations {
public:
    PreparedActivations(const PackedMatrices& m, const float* x, std::int64_t rows, Dtype source)
        : x_(x), rows_(rows), format_(kernelFormat(m.layout)), paddedK_(permutedLength(m.layout.bits, m.k)),
          integerCodes_(format_.values == ValueCodec::integer),
          groupSumStride_(m.k / m.layout.groupSize + scalePadding),
          groupSums_(integerCodes_ ? static_cast<std::size_t>(rows * groupSumStride_) : 0),
          int8_(format_, x, rows, m.k, groupSums_.data(), groupSumStride_), terms_(bfloat16Terms(source)),
          pairs_(!int8_.usable() && terms_ > 0 && dotsBfloat16Natively(format_)),
          floats_(!int8_.usable() && !pairs_), pairStride_(terms_ * paddedK_),
          permuted_(floats_ ? static_cast<std::size_t>(rows * paddedK_) : 0),
          permutedPairs_(pairs_ ? static_cast<std::size_t>(rows * pairStride_) : 0),
          // The int8 form reads the stored tables in place where it can; other tables are decoded a block at a time.
          tablesInPlace_(int8_.usable() && readsTablesInPlace(m.scales.dtype()) &&
                         (!m.biases || m.biases->dtype() == m.scales.dtype())) {
        // Sums of x over each group, which integer codes' biases and value offsets are multiplied with.
        if (integerCodes_ && !int8_.usable()) {
            std::fill_n(groupSums_.data(), groupSums_.size(), 0.0f);
            for (std::int64_t r = 0; r < rows; ++r) {
                quantized::groupSums(x + r * m.k, m.k, format_.groupShift, groupSums_.data() + r * groupSumStride_);
            }
        }
        if (pairs_) {
            permuteRowsBfloat16(m.layout.bits, terms_, x, m.k, rows, m.k, permutedPairs_.data());
        } else if (floats_) {
            permuteRows(m.layout.bits, x, m.k, rows, m.k, permuted_.data());
        }
    }

    bool reads(const float* x, std::int64_t rows) const { return x == x_ && rows == rows_; }

    // Weight rows first .. end - 1 of matrix `index` times every activation row, into out (row stride m.n).
    void multiply(const PackedMatrices& m, std::int64_t index, std::int64_t first, std::int64_t end, float* out) const {
        // One activation pass reads each weight row once: the rows go in one call. More passes take a block at a
        // time, so that each pass after the first finds the block's words in the cache.
        if (tablesInPlace_) {
            const std::int64_t callRows = rows_ <= maxDecodeRows ? end - first : blockRows;
            for (; first < end; first += callRows) {
                const std::int64_t count = std::min(callRows, end - first);
                const StoredRows stored = storedRows(m, index, first, count);
                for (std::int64_t r = 0; r < rows_; r += maxDecodeRows) {
                    dotRowsInt8(format_, stored, int8_.rows(r), passRows(r), groupSums(r), groupSumStride_,
                                out + r * m.n + first, m.n);
                }
            }
            return;
        }
        BlockDecoder decoder(m, index, paddedK_);
        for (; first < end; first += blockRows) {
            const PackedRows block = decoder.decode(first, std::min(blockRows, end - first));
            for (std::int64_t r = 0; r < rows_; r += maxDecodeRows) {
                float* target = out + r * m.n + first;
                if (int8_.usable()) {
                    const StoredRows decoded{block.words, block.wordStride, block.rows, block.k,
                                             block.scales, block.biases, Dtype::float32, block.scaleStride};
                    dotRowsInt8(format_, decoded, int8_.rows(r), passRows(r), groupSums(r), groupSumStride_, target,
                                m.n);
                } else if (pairs_) {
                    dotRowsBfloat16(format_, block, terms_, permutedPairs_.data() + r * pairStride_, pairStride_,
                                    passRows(r), groupSums(r), groupSumStride_, target, m.n);
                } else {
                    dotRows(format_, block, permuted_.data() + r * paddedK_, paddedK_, passRows(r), groupSums(r),
                            groupSumStride_, target, m.n);
                }
            }
        }
    }

private:
    int passRows(std::int64_t r) const { return static_cast<int>(std::min<std::int64_t>(maxDecodeRows, rows_ - r)); }
    const float* groupSums(std::int64_t r) const {
        return integerCodes_ ? groupSums_.data() + r * groupSumStride_ : nullptr;
    }

    const float* x_;
    std::int64_t rows_;
    KernelFormat format_;
    std::int64_t paddedK_;
    bool integerCodes_;
    std::int64_t groupSumStride_;
    ScratchBuffer<float> groupSums_;
    Int8Activations int8_;
    int terms_;
    bool pairs_;
    bool floats_;
    std::int64_t pairStride_;
    ScratchBuffer<float> permuted_;
    ScratchBuffer<std::uint16_t> permutedPairs_;
    bool tablesInPlace_;
};

// Every product of the round in one pass over the pool, its weight rows split as the rows of one tall matrix; rows
// of x that several products read are prepared once.
void decodeRound(const PackedMatrices& m, std::span<const PackedProductRows> products, Dtype source,
                 ThreadPool& pool) {
    std::vector<std::unique_ptr<PreparedActivations>> prepared;
    std::vector<const PreparedActivations*> activationsOf;
    activationsOf.reserve(products.size());
    for (const PackedProductRows& product : products) {
        const auto same = std::find_if(prepared.begin(), prepared.end(), [&](const auto& activations) {
            return activations->reads(product.x, product.rows);
        });
        if (same == prepared.end()) {
            prepared.push_back(std::make_unique<PreparedActivations>(m, product.x, product.rows, source));
            activationsOf.push_back(prepared.back().get());
        } else {
            activationsOf.push_back(same->get());
        }
    }
    const auto total = static_cast<std::size_t>(m.n) * products.size();
    // Blocks of about 1/32 of a thread's share, each thread's own in order: a thread the system holds back
    // near the end of a long product (an output head) leaves a block to the others, not a quarter of its share.
    const std::size_t unit = std::max<std::size_t>(
        blockRows, (total / (pool.threadCount() * 32) + blockRows - 1) / blockRows * blockRows);
    struct NoState {};
    forEachIndex<NoState>(pool, (total + unit - 1) / unit, [&](std::size_t index, NoState&) {
        const std::size_t begin = index * unit, end = std::min(total, begin + unit);
        for (auto at = static_cast<std::int64_t>(begin); at < static_cast<std::int64_t>(end);) {
            const std::int64_t product = at / m.n;
            const std::int64_t first = at % m.n;
            const std::int64_t last = std::min(m.n, first + static_cast<std::int64_t>(end) - at);
            const PackedProductRows& rows = products[static_cast<std::size_t>(product)];
            activationsOf[static_cast<std::size_t>(product)]->multiply(m, rows.index, first, last, rows.out);
            at += last - first;
        }
    });
}

// The prefill path on integer products: every activation row quantised once, on the pool, to int8 codes as the
// decode path rounds them (so a prompt's products round as its decoded tokens' do), then tiles of (weight
// rows, activation rows) small enough for the core's own caches multiplied with the stored codes. Each output is
// one tile's, whichever thread takes it, so results do not depend on the thread count. Several products of the
// same rows (matrices of one layout and width) share the quantised rows and one pass over the pool, their tiles
// numbered one after another. out holds outType (float32, bfloat16 or float16). False, having written nothing,
// when the format or a value that is not finite rules the int8 form out.
template <class T>
bool int8PrefillPath(std::span<const PrefillProduct> products, const T* x, std::int64_t rows, Dtype outType,
                     ThreadPool& pool) {
    const PackedMatrices& first = *products.front().matrices;
    const KernelFormat format = kernelFormat(first.layout);
    const std::int64_t k = first.k;
    for (const PrefillProduct& product : products) {
        const PackedMatrices& m = *product.matrices;
        if (!readsTablesInPlace(m.scales.dtype()) || (m.biases && m.biases->dtype() != m.scales.dtype())) {
            return false;
        }
    }
    if (decodeActivations() != DecodeActivations::int8 || !dotsInt8(format)) {
        return false;
    }
    const std::int64_t codeStride = int8RowLength(first.layout.bits, k, Int8Order::blocks);
    const std::int64_t scaleStride = (k >> int8BlockShift) + scalePadding;
    const std::int64_t groupSumStride = k / first.layout.groupSize + scalePadding;
    ScratchBuffer<std::int8_t> codes(static_cast<std::size_t>(rows * codeStride));
    ScratchBuffer<float> blockScales(static_cast<std::size_t>(rows * scaleStride));
    ScratchBuffer<float> groupSums(static_cast<std::size_t>(rows * groupSumStride));
    std::atomic<bool> finite = true;
    pool.parallelFor(static_cast<std::size_t>(rows), 16, [&](std::size_t begin, std::size_t end) {
        const auto firstRow = static_cast<std::int64_t>(begin);
        if (!quantizeRowsInt8(format, x + firstRow * k, k, static_cast<std::int64_t>(end) - firstRow, k,
                              codes.data() + firstRow * codeStride, codeStride,
                              blockScales.data() + firstRow * scaleStride, scaleStride,
                              groupSums.data() + firstRow * groupSumStride, groupSumStride, Int8Order::blocks)) {
            finite = false;
        }
    });
    if (!finite) {
        return false;
    }
    // A tile's weights and activation codes stay in a core's L2 cache while its activation rows pass the weights a
    // few at a time, each pass's codes in the L1 cache. Tiles hold as many codes at 8 bits as at 4: each tile
    // reads its activation rows from the shared cache, and 8-bit tiles of half the rows read them twice as often,
    // which on four cores took a fifth off the down projection's rate. For the same reason a down projection's
    // tiles take 64 rows (512 KiB at 8 bits) where 32 left its products a few per cent slower at either width.
    const auto rowsIn = [](std::int64_t bytes, std::int64_t rowBytes, std::int64_t most) {
        return std::clamp<std::int64_t>(bytes / std::max<std::int64_t>(rowBytes, 1) / 4 * 4, 4, most);
    };
    const std::int64_t weightTile = rowsIn(std::int64_t{256} << 10, k / 2, 64);
    const std::int64_t activationTile = rowsIn(std::int64_t{256} << 10, codeStride, 64);
    const std::int64_t activationTiles = (rows + activationTile - 1) / activationTile;
    // The first tile of each product, and past the last, the tile count.
    std::vector<std::int64_t> firstTiles{0};
    for (const PrefillProduct& product : products) {
        firstTiles.push_back(firstTiles.back() +
                             (product.matrices->n + weightTile - 1) / weightTile * activationTiles);
    }
    const bool floatOut = outType == Dtype::float32;
    const auto outItem = static_cast<std::int64_t>(sizeOf(outType));
    // What a thread keeps from tile to tile.
    struct TileState {
        Int8Tile weights;
        const PrefillProduct* laidOutProduct = nullptr;
        std::int64_t laidOut = -1; // the first weight row of the tile in `weights`
        // A narrower output takes each tile's totals in a float block that stays in the cache, converted as the
        // tile ends rather than in a pass over the whole product once it is done.
        std::optional<ScratchBuffer<float>> block;
    };
    forEachIndex<TileState>(pool, static_cast<std::size_t>(firstTiles.back()), [&](std::size_t index, TileState& state) {
        const auto tile = static_cast<std::int64_t>(index);
        const auto which = static_cast<std::size_t>(
            std::upper_bound(firstTiles.begin(), firstTiles.end(), tile) - firstTiles.begin() - 1);
        const PrefillProduct& product = products[which];
        const PackedMatrices& m = *product.matrices;
        const std::int64_t within = tile - firstTiles[which];
        // The tiles of one block of weight rows are numbered together, so that a thread's run of tiles lays each
        // block out once and finds it in its cache.
        const std::int64_t firstColumn = within / activationTiles * weightTile;
        const std::int64_t firstRow = within % activationTiles * activationTile;
        const std::int64_t columns = std::min(weightTile, m.n - firstColumn);
        const std::int64_t endRow = std::min(rows, firstRow + activationTile);
        if (firstColumn != state.laidOut || &product != state.laidOutProduct) {
            layOutInt8Tile(format, storedRows(m, product.index, firstColumn, columns), state.weights);
            state.laidOut = firstColumn;
            state.laidOutProduct = &product;
        }
        if (!floatOut && !state.block) {
            state.block.emplace(static_cast<std::size_t>(activationTile * weightTile));
        }
        float* const totals =
            floatOut ? static_cast<float*>(product.out) + firstRow * m.n + firstColumn : state.block->data();
        const std::int64_t totalStride = floatOut ? m.n : columns;
        for (std::int64_t r = firstRow; r < endRow; r += maxDecodeRows) {
            const Int8Rows activations{codes.data() + r * codeStride, codeStride,
                                       blockScales.data() + r * scaleStride, scaleStride};
            const auto passRows = static_cast<int>(std::min<std::int64_t>(maxDecodeRows, rows - r));
            dotTileInt8(format, state.weights, activations, passRows, groupSums.data() + r * groupSumStride,
                        groupSumStride, totals + (r - firstRow) * totalStride, totalStride);
        }
        if (!floatOut) {
            for (std::int64_t r = firstRow; r < endRow; ++r) {
                kernels::simd::fromFloat32(outType, totals + (r - firstRow) * totalStride,
                                           static_cast<std::byte*>(product.out) + (r * m.n + firstColumn) * outItem,
                                           static_cast<std::size_t>(columns));
            }
        }
    });
    return true;
}

void prefillPath(const PackedMatrices& m, std::int64_t index, const float* x, std::int64_t rows, float* out,
                 ThreadPool& pool) {
    const PrefillProduct product{&m, index, out};
    if (int8PrefillPath({&product, 1}, x, rows, Dtype::float32, pool)) {
        return;
    }
    const KernelFormat format = kernelFormat(m.layout);
    const std::int64_t paddedK = permutedLength(m.layout.bits, m.k);
    ScratchBuffer<float> permuted(static_cast<std::size_t>(rows * paddedK));
    permuteInParallel(m.layout.bits, x, rows, m.k, paddedK, permuted.data(), pool);
    const std::int64_t fit = tileBytes / static_cast<std::int64_t>(sizeof(float) * paddedK) / blockRows * blockRows;
    const std::int64_t tileRows = std::min(m.n, std::max(blockRows, fit));
    ScratchBuffer<float> tile(static_cast<std::size_t>(tileRows * paddedK));
    for (std::int64_t first = 0; first < m.n; first += tileRows) {
        const std::int64_t count = std::min(tileRows, m.n - first);
        // On one thread a tile's dequantisation took about a fifth of its sgemm's time, with BLAS's threads
        // idle; spread over the pool it is a few per cent.
        pool.parallelFor(static_cast<std::size_t>(count), blockRows, [&](std::size_t begin, std::size_t end) {
            BlockDecoder decoder(m, index, paddedK);
            for (auto row = static_cast<std::int64_t>(begin); row < static_cast<std::int64_t>(end); row += blockRows) {
                const std::int64_t blockCount = std::min(blockRows, static_cast<std::int64_t>(end) - row);
                dequantizeRows(format, decoder.decode(first + row, blockCount), tile.data() + row * paddedK, paddedK);
            }
        });
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(rows), static_cast<blasint>(count),
                    static_cast<blasint>(paddedK), 1.0f, permuted.data(), static_cast<blasint>(paddedK), tile.data(),
                    static_cast<blasint>(paddedK), 0.0f, out + first, static_cast<blasint>(m.n));
    }
}

} // namespace

bool multiplyPackedInt8(const PackedMatrices& matrices, std::int64_t index, const bfloat16_t* x, std::int64_t rows,
                        Dtype outType, void* out, ThreadPool& pool) {
    const PrefillProduct product{&matrices, index, out};
    return multiplyPackedInt8({&product, 1}, x, rows, outType, pool);
}

bool multiplyPackedInt8(std::span<const PrefillProduct> products, const bfloat16_t* x, std::int64_t rows,
                        Dtype outType, ThreadPool& pool) {
    const auto takes = [&](const PrefillProduct& product) {
        const PackedMatrices& m = *product.matrices;
        const PackedMatrices& first = *products.front().matrices;
        return m.n > 0 && m.k == first.k && m.layout.bits == first.layout.bits &&
               m.layout.groupSize == first.layout.groupSize && m.layout.mode == first.layout.mode;
    };
    return rows > decodePathRows && !products.empty() && products.front().matrices->k > 0 &&
           std::all_of(products.begin(), products.end(), takes) && int8PrefillPath(products, x, rows, outType, pool);
}

PackedMatrices packedMatrices(const Layout& layout, const Array& w, const Array& scales,
                              const std::optional<Array>& biases, std::int64_t k) {
    return {layout,
            contiguous(w),
            contiguous(scales),
            biases ? std::optional<Array>(contiguous(*biases)) : std::nullopt,
            w.dim(-2),
            k};
}

void multiplyPacked(const PackedMatrices& matrices, std::int64_t index, const float* x, std::int64_t rows,
                    Dtype source, float* out, ThreadPool& pool) {
    if (rows <= decodePathRows) {
        const PackedProductRows product{index, x, rows, out};
        multiplyPackedTogether(matrices, {&product, 1}, source, pool);
    } else if (matrices.n > 0) {
        if (matrices.k == 0) {
            std::fill(out, out + rows * matrices.n, 0.0f);
        } else {
            prefillPath(matrices, index, x, rows, out, pool);
        }
    }
}

void multiplyPackedTogether(const PackedMatrices& matrices, std::span<const PackedProductRows> products,
                            Dtype source, ThreadPool& pool) {
    std::vector<PackedProductRows> nonEmpty;
    for (const PackedProductRows& product : products) {
        if (product.rows == 0 || matrices.n == 0) {
            continue;
        }
        if (matrices.k == 0) {
            std::fill(product.out, product.out + product.rows * matrices.n, 0.0f);
            continue;
        }
        nonEmpty.push_back(product);
    }
    if (!nonEmpty.empty()) {
        decodeRound(matrices, nonEmpty, source, pool);
    }
}

} // namespace tensor::quantized
