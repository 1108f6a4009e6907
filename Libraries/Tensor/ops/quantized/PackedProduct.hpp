#pragma once

// Products of float rows with packed weight matrices. A few rows take the decode path: every weight row is
// decoded in registers once for all the activation rows and the work is split over the pool by weight rows, so
// the weights stream through memory once. Many rows take the prefill path: with 4- and 8-bit integer codes the
// rows are quantised to int8 once and multiplied with the codes as stored in cache-sized tiles; other formats
// have tiles of weights dequantised into bounded scratch and multiplied with sgemm.

#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedFormat.hpp"

#include <optional>
#include <span>

namespace tensor::quantized {

// Contiguous packed matrices [B, N, K * bits / 32] with scales (and biases) [B, N, K / groupSize].
struct PackedMatrices {
    Layout layout;
    Array words;
    Array scales;
    std::optional<Array> biases;
    std::int64_t n;
    std::int64_t k;
};

PackedMatrices packedMatrices(const Layout& layout, const Array& w, const Array& scales,
                              const std::optional<Array>& biases, std::int64_t k);

// Activation rows up to this count take the decode path.
inline constexpr std::int64_t decodePathRows = 8;

// out (rows x n, row-major) = x (rows x k, row-major) times the transpose of matrix `index`, dequantised.
// source: the type x was widened from; the decode path multiplies bfloat16 and float16 values in bfloat16 pairs.
void multiplyPacked(const PackedMatrices& matrices, std::int64_t index, const float* x, std::int64_t rows,
                    Dtype source, float* out, ThreadPool& pool);

// multiplyPacked's prefill path from bfloat16 rows (more than decodePathRows of them), where it takes integer
// products, into out of outType (float32, bfloat16 or float16; the narrower ones rounded as astype rounds):
// false, having written nothing, for a format or tables it does not take, a value that is not finite, or fewer
// rows, where the caller widens x and calls multiplyPacked.
bool multiplyPackedInt8(const PackedMatrices& matrices, std::int64_t index, const bfloat16_t* x, std::int64_t rows,
                        Dtype outType, void* out, ThreadPool& pool);

// One product of the shared form below: matrix `index` of `matrices` into out (rows x n of the outType).
struct PrefillProduct {
    const PackedMatrices* matrices;
    std::int64_t index;
    void* out;
};

// multiplyPackedInt8 of the same rows with several matrices of one layout and width, each output as the single
// product would give it: the rows are quantised once and every product's tiles share one pass over the pool.
// False, having written nothing, where one of them would be refused, or the matrices differ in layout or width.
bool multiplyPackedInt8(std::span<const PrefillProduct> products, const bfloat16_t* x, std::int64_t rows,
                        Dtype outType, ThreadPool& pool);

// One product of multiplyPackedTogether: out (rows x n) = x (rows x k) times the transpose of matrix `index`.
struct PackedProductRows {
    std::int64_t index;
    const float* x;
    std::int64_t rows; // at most decodePathRows
    float* out;
};

// The decode-path products in one pass over the pool, as if their weight rows were those of one matrix, so that
// a mixture's small expert matrices share one hand-off and one wait; products that read the same rows of x
// (the same pointer and count) quantise them once.
void multiplyPackedTogether(const PackedMatrices& matrices, std::span<const PackedProductRows> products,
                            Dtype source, ThreadPool& pool);

} // namespace tensor::quantized
