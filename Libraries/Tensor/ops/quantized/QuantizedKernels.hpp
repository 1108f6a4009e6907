#pragma once

// SIMD kernels of the quantised products, compiled for every target Highway supports and chosen at run time.
//
// The kernels read a packed row in chunks of vector width: lane i of a chunk owns one run of consecutive codes
// (the codes of one word at 2, 4 and 8 bits, of `bits` words otherwise), so decoding needs only lane-wise shifts
// and masks. Decoded values therefore come out in a lane-interleaved order. Activations are permuted once into
// the same order (permuteRows), and a product over K is the same in either order, so the decode path dots
// permuted activations with decoded registers and the prefill path hands permuted tiles to sgemm.

#include "Libraries/Tensor/ops/quantized/QuantizedFormat.hpp"

#include <cstdint>

namespace tensor::quantized {

struct KernelFormat {
    int bits;
    ValueCodec values;
    int groupShift; // log2 of the group size

    friend bool operator==(const KernelFormat&, const KernelFormat&) = default;
};

// A block of packed rows with their decoded scales and (affine) biases.
struct PackedRows {
    const std::uint32_t* words;
    std::int64_t wordStride;
    std::int64_t rows;
    std::int64_t k;
    const float* scales; // rows x scaleStride floats
    const float* biases; // like scales, or null
    std::int64_t scaleStride;
};

// Scale rows handed to the kernels are read this many floats past the row's last group; pad them with zeros.
inline constexpr std::int64_t scalePadding = 64;
// The decode path handles at most this many activation rows per pass over the weights.
inline constexpr int maxDecodeRows = 4;

// Length of a row of k values in the permuted order of the current target, zero padded to whole chunks.
std::int64_t permutedLength(int bits, std::int64_t k);

// Permutes `rows` rows of k floats (row stride `stride`) into `out` (row stride permutedLength).
void permuteRows(int bits, const float* x, std::int64_t stride, std::int64_t rows, std::int64_t k, float* out);

// out[r * outStride + n] = sum over k of x[r] (permuted, row stride xStride) times the dequantised row n, for
// xRows <= maxDecodeRows. Integer codes also read groupSums: per activation row (stride groupSumStride) the sums
// of x over each group in the natural order, zero padded like the scale rows.
void dotRows(const KernelFormat& format, const PackedRows& weights, const float* x, std::int64_t xStride, int xRows,
             const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride);

// out[g] = the sum of x over group g of a row of k values, for groups of 2^groupShift.
void groupSums(const float* x, std::int64_t k, int groupShift, float* out);

// The bfloat16 pair form of the decode path, for activations that are the sum of `terms` bfloat16 values each
// (bfloat16 activations: one term; float16: two, exactly): integer codes of 2 or 4 bits only, read in the same
// chunks as the float form but with each lane's word split into two halves whose codes are multiplied in pairs.
// The results agree with dotRows to float32 summation error on every target; dotsBfloat16Natively says whether
// the current one multiplies such pairs in one instruction for this format, where this form does half the work
// of the float one per weight and term.
bool dotsBfloat16Natively(const KernelFormat& format);

// Permutes `rows` rows of k activations, given as floats, into `terms` planes of pairs each: row r's plane p at
// out + (r * terms + p) * permutedLength. Plane 0 holds the upper halves of the values, plane 1 the upper halves
// of what is left; the planes sum to the values exactly when they are bfloat16 (one term) or float16 (two).
void permuteRowsBfloat16(int bits, int terms, const float* x, std::int64_t stride, std::int64_t rows, std::int64_t k,
                         std::uint16_t* out);

// dotRows over activations permuted by permuteRowsBfloat16 (xStride = terms * permutedLength per row).
void dotRowsBfloat16(const KernelFormat& format, const PackedRows& weights, int terms, const std::uint16_t* x,
                     std::int64_t xStride, int xRows, const float* groupSums, std::int64_t groupSumStride, float* out,
                     std::int64_t outStride);

// Dequantises the rows into out (row stride permutedLength), in the permuted order, biases applied.
void dequantizeRows(const KernelFormat& format, const PackedRows& weights, float* out, std::int64_t outStride);

} // namespace tensor::quantized
