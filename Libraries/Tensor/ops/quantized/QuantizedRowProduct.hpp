#pragma once

// Products of activation rows with packed weight matrices, in pieces that the threads of a parallel region
// take for themselves: each thread quantises its part of a row to int8, and after the region's sync each
// multiplies its share of the weight rows. This is the decode path's int8 form without its hand-off to the
// pool, for model steps that run several products and the work between them in one region. Several rows
// multiplied in one call read each weight once for all of them and give each row the bits of its own call.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"

#include <cstdint>
#include <optional>

namespace tensor {

// One activation row of k values, or several side by side, in the int8 form of a weight format, in buffers made
// once and reused. Thread safety: parts may be quantised at once from several threads when they do not overlap;
// multiplying reads whole rows, so it must follow every part's quantisation (a region's sync).
class QuantizedRow {
public:
    QuantizedRow(const quantized::KernelFormat& format, std::int64_t k, std::int64_t rows = 1);
    QuantizedRow(const QuantizedRow&) = delete;
    QuantizedRow& operator=(const QuantizedRow&) = delete;

    const quantized::KernelFormat& format() const { return format_; }
    std::int64_t length() const { return k_; }
    std::int64_t rowCount() const { return rows_; }
    // Parts start at multiples of this many values.
    std::int64_t partUnit() const { return unit_; }

    // Quantises x[begin, end) into row `row` (x is the whole row), begin a multiple of partUnit() and end one or
    // k. Returns false, leaving the part undefined, when a value is not finite.
    bool quantizePart(const float* x, std::int64_t begin, std::int64_t end, std::int64_t row = 0);

    // The rows from `first` on.
    quantized::Int8Rows rows(std::int64_t first = 0) const;
    const float* groupSums(std::int64_t first = 0) const { return groupSums_.data() + first * groupSumStride_; }
    std::int64_t groupSumStride() const { return groupSumStride_; }

private:
    quantized::KernelFormat format_;
    std::int64_t k_;
    std::int64_t rows_;
    std::int64_t unit_;
    std::int64_t codeStride_;
    std::int64_t scaleStride_;
    std::int64_t groupSumStride_;
    ScratchBuffer<std::int8_t> codes_;
    ScratchBuffer<float> blockScales_;
    ScratchBuffer<float> groupSums_;
};

// A packed weight matrix [n, k] (uint32 words, scales and affine biases as a quantised layer stores them) that
// the int8 form takes with its tables read in place. Holds the arrays, so it stays valid while it lives.
class QuantizedRowProduct {
public:
    // Nothing when the format, the tables' types or the decode setting rule the int8 form out, or when the
    // arrays are not one contiguous matrix.
    static std::optional<QuantizedRowProduct> make(const Array& w, const Array& scales,
                                                   const std::optional<Array>& biases, int groupSize, int bits,
                                                   QuantizationMode mode);

    const quantized::KernelFormat& format() const { return format_; }
    std::int64_t outputs() const { return n_; }
    std::int64_t inputs() const { return k_; }

    // Whether these are the arrays the product was made from (a layer whose weights were replaced is not).
    bool holds(const Array& w, const Array& scales) const;

    // out[i - first] = the product of weight row i with x's first row, for rows first .. end - 1.
    void multiply(const QuantizedRow& x, std::int64_t first, std::int64_t end, float* out) const;
    // out[r * outStride + i - first] = the product of weight row i with row firstRow + r of x, for r < count and
    // weight rows first .. end - 1: each weight row read once for every row of x, each product with the bits of
    // that row's own call.
    void multiply(const QuantizedRow& x, std::int64_t firstRow, std::int64_t count, std::int64_t first,
                  std::int64_t end, float* out, std::int64_t outStride) const;

private:
    QuantizedRowProduct(quantized::KernelFormat format, Array words, Array scales, std::optional<Array> biases,
                        std::int64_t n, std::int64_t k);

    quantized::KernelFormat format_;
    Array words_;
    Array scales_;
    std::optional<Array> biases_;
    std::int64_t n_;
    std::int64_t k_;
};

} // namespace tensor
