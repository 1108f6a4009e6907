#include "Libraries/Tensor/ops/quantized/PackedProduct.hpp"

#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedKernels.hpp"

#include <cblas.h>

#include <algorithm>
#include <bit>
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

void decodePath(const PackedMatrices& m, std::int64_t index, const float* x, std::int64_t rows, Dtype source,
                float* out, ThreadPool& pool) {
    const KernelFormat format = kernelFormat(m.layout);
    const std::int64_t paddedK = permutedLength(m.layout.bits, m.k);
    // Sums of x over each group, which integer codes' biases and value offsets are multiplied with.
    const std::int64_t groups = m.k / m.layout.groupSize;
    const std::int64_t groupSumStride = groups + scalePadding;
    const bool integerCodes = format.values == ValueCodec::integer;
    ScratchBuffer<float> groupSums(integerCodes ? static_cast<std::size_t>(rows * groupSumStride) : 0);
    const Int8Activations int8(format, x, rows, m.k, groupSums.data(), groupSumStride);
    if (integerCodes && !int8.usable()) {
        std::fill_n(groupSums.data(), groupSums.size(), 0.0f);
        for (std::int64_t r = 0; r < rows; ++r) {
            quantized::groupSums(x + r * m.k, m.k, format.groupShift, groupSums.data() + r * groupSumStride);
        }
    }
    const int terms = bfloat16Terms(source);
    const bool pairs = !int8.usable() && terms > 0 && dotsBfloat16Natively(format);
    const bool floats = !int8.usable() && !pairs;
    const std::int64_t pairStride = terms * paddedK;
    ScratchBuffer<float> permuted(floats ? static_cast<std::size_t>(rows * paddedK) : 0);
    ScratchBuffer<std::uint16_t> permutedPairs(pairs ? static_cast<std::size_t>(rows * pairStride) : 0);
    if (pairs) {
        permuteRowsBfloat16(m.layout.bits, terms, x, m.k, rows, m.k, permutedPairs.data());
    } else if (floats) {
        permuteRows(m.layout.bits, x, m.k, rows, m.k, permuted.data());
    }
    // The int8 form reads the stored tables in place where it can; other tables are decoded a block at a time.
    const bool tablesInPlace = int8.usable() && readsTablesInPlace(m.scales.dtype()) &&
                               (!m.biases || m.biases->dtype() == m.scales.dtype());
    // One activation pass reads each weight row once: a task's rows go in one call. More passes take a block at a
    // time, so that each pass after the first finds the block's words in the cache.
    const std::int64_t callRows = rows <= maxDecodeRows ? m.n : blockRows;
    pool.parallelFor(static_cast<std::size_t>(m.n), blockRows, [&](std::size_t begin, std::size_t end) {
        if (tablesInPlace) {
            for (auto first = static_cast<std::int64_t>(begin); first < static_cast<std::int64_t>(end); first += callRows) {
                const std::int64_t count = std::min<std::int64_t>(callRows, static_cast<std::int64_t>(end) - first);
                const StoredRows stored = storedRows(m, index, first, count);
                for (std::int64_t r = 0; r < rows; r += maxDecodeRows) {
                    const int passRows = static_cast<int>(std::min<std::int64_t>(maxDecodeRows, rows - r));
                    dotRowsInt8(format, stored, int8.rows(r), passRows, groupSums.data() + r * groupSumStride,
                                groupSumStride, out + r * m.n + first, m.n);
                }
            }
            return;
        }
        BlockDecoder decoder(m, index, paddedK);
        for (auto first = static_cast<std::int64_t>(begin); first < static_cast<std::int64_t>(end); first += blockRows) {
            const std::int64_t count = std::min<std::int64_t>(blockRows, static_cast<std::int64_t>(end) - first);
            const PackedRows block = decoder.decode(first, count);
            for (std::int64_t r = 0; r < rows; r += maxDecodeRows) {
                const int passRows = static_cast<int>(std::min<std::int64_t>(maxDecodeRows, rows - r));
                const float* sums = integerCodes ? groupSums.data() + r * groupSumStride : nullptr;
                if (int8.usable()) {
                    const StoredRows decoded{block.words, block.wordStride, block.rows, block.k,
                                             block.scales, block.biases, Dtype::float32, block.scaleStride};
                    dotRowsInt8(format, decoded, int8.rows(r), passRows, sums, groupSumStride, out + r * m.n + first,
                                m.n);
                } else if (pairs) {
                    dotRowsBfloat16(format, block, terms, permutedPairs.data() + r * pairStride, pairStride, passRows,
                                    sums, groupSumStride, out + r * m.n + first, m.n);
                } else {
                    dotRows(format, block, permuted.data() + r * paddedK, paddedK, passRows, sums, groupSumStride,
                            out + r * m.n + first, m.n);
                }
            }
        }
    });
}

void prefillPath(const PackedMatrices& m, std::int64_t index, const float* x, std::int64_t rows, float* out,
                 ThreadPool& pool) {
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
    if (rows == 0 || matrices.n == 0) {
        return;
    }
    if (matrices.k == 0) {
        std::fill(out, out + rows * matrices.n, 0.0f);
        return;
    }
    if (rows <= decodePathRows) {
        decodePath(matrices, index, x, rows, source, out, pool);
    } else {
        prefillPath(matrices, index, x, rows, out, pool);
    }
}

} // namespace tensor::quantized
