#pragma once

// Products of one activation row with packed weight matrices, in pieces that the threads of a parallel region
// take for themselves: each thread quantises its part of the row to int8, and after the region's sync each
// multiplies its share of the weight rows. This is the decode path's int8 form without its hand-off to the
// pool, for model steps that run several products and the work between them in one region.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"

#include <cstdint>
#include <optional>

namespace tensor {

// One activation row of k values in the int8 form of a weight format, in buffers made once and reused.
// Thread safety: parts may be quantised at once from several threads when they do not overlap; multiplying
// reads the whole row, so it must follow every part's quantisation (a region's sync).
class QuantizedRow {
public:
    QuantizedRow(const quantized::KernelFormat& format, std::int64_t k);
    QuantizedRow(const QuantizedRow&) = delete;
    QuantizedRow& operator=(const QuantizedRow&) = delete;

    const quantized::KernelFormat& format() const { return format_; }
    std::int64_t length() const { return k_; }
    // Parts start at multiples of this many values.
    std::int64_t partUnit() const { return unit_; }

    // Quantises x[begin, end) (x is the whole row), begin a multiple of partUnit() and end one or k. Returns
    // false, leaving the part undefined, when a value is not finite.
    bool quantizePart(const float* x, std::int64_t begin, std::int64_t end);

    quantized::Int8Rows rows() const;
    const float* groupSums() const { return groupSums_.data(); }
    std::int64_t groupSumStride() const { return groupSumStride_; }

private:
    quantized::KernelFormat format_;
    std::int64_t k_;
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

    // out[i - first] = the product of weight row i with x, for rows first .. end - 1.
    void multiply(const QuantizedRow& x, std::int64_t first, std::int64_t end, float* out) const;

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
