#pragma once

// Quantised weights in the packed layout model checkpoints store: a matrix [..., N, K] is quantised along its
// last axis in groups of `groupSize` values. Each value takes `bits` bits of a little-endian bit stream per row,
// stored as uint32 words (K * bits / 32 words a row; 3-, 5- and 6-bit values straddle word boundaries).
// Every group has a scale, and in affine mode a bias, of shape [..., N, K / groupSize]:
// - affine: w = scale * q + bias, q an unsigned integer of `bits` bits; scales and biases in the weights' float
//   type; groups of 32, 64 or 128 and 2, 3, 4, 5, 6 or 8 bits.
// - mxfp4: 4-bit E2M1 values in groups of 32 under a uint8 E8M0 (power-of-two) scale, no biases.
// - mxfp8: 8-bit E4M3 values in groups of 32 under a uint8 E8M0 scale, no biases.
// - nvfp4: 4-bit E2M1 values in groups of 16 under a uint8 E4M3 scale, no biases.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tensor {

enum class QuantizationMode : std::uint8_t { affine, mxfp4, mxfp8, nvfp4 };

// "affine", "mxfp4", "mxfp8", "nvfp4".
std::string_view quantizationModeName(QuantizationMode mode);
std::optional<QuantizationMode> quantizationModeFromName(std::string_view name);

struct QuantizedArrays {
    Array weight;                // uint32 [..., N, K * bits / 32]
    Array scales;                // [..., N, K / groupSize]
    std::optional<Array> biases; // affine mode only, like scales
};

// Group size and bits default per mode: affine 64 and 4, mxfp4 32 and 4, mxfp8 32 and 8, nvfp4 16 and 4; the
// fp modes accept only their own values. w must be floating with at least two axes and its last axis a whole
// number of groups.
QuantizedArrays quantize(const Array& w, std::optional<int> groupSize = std::nullopt,
                         std::optional<int> bits = std::nullopt, QuantizationMode mode = QuantizationMode::affine,
                         StreamOrDevice stream = {});

// The float values of packed weights, [..., N, K]. Without `dtype` the result has the scales' type in affine mode
// and bfloat16 in the fp modes.
Array dequantize(const Array& w, const Array& scales, const std::optional<Array>& biases,
                 std::optional<int> groupSize = std::nullopt, std::optional<int> bits = std::nullopt,
                 QuantizationMode mode = QuantizationMode::affine, std::optional<Dtype> dtype = std::nullopt,
                 StreamOrDevice stream = {});

// x [..., M, K] times the dequantised weights: with `transpose` w holds [..., N, K] and the result is
// x @ dequantize(w).T of shape [..., M, N]; without it w holds [..., K, N] and the result is x @ dequantize(w).
// Batch axes broadcast. The result has the common type of x and the (float) scales.
Array quantizedMatmul(const Array& x, const Array& w, const Array& scales, const std::optional<Array>& biases,
                      bool transpose = true, std::optional<int> groupSize = std::nullopt,
                      std::optional<int> bits = std::nullopt, QuantizationMode mode = QuantizationMode::affine,
                      StreamOrDevice stream = {});

// quantizedMatmul(x, w, scales, biases, true, ...) of one x with several matrices [N, K] packed alike, the results
// as those calls give them. A prompt's rows are quantised once for all the matrices and their products share one
// pass over the pool, which is what a layer's projections of one input (queries, keys and values; gate and up)
// gain from.
std::vector<Array> quantizedMatmuls(const Array& x, std::span<const QuantizedArrays> weights,
                                    std::optional<int> groupSize = std::nullopt, std::optional<int> bits = std::nullopt,
                                    QuantizationMode mode = QuantizationMode::affine, StreamOrDevice stream = {});

// How products multiply activation rows with 4- and 8-bit affine weights in groups of 32 or more: quantised to
// int8 in blocks of 32 values and multiplied in integer dot products (the default), or in float32 (the reference
// the int8 form is measured against). A few rows (a decoding step) take one code a value, each activation rounded
// by at most 1/254 of its block's largest magnitude; more rows (a prompt) take two, rounded by at most 1/65024 of
// it. Process-wide, read at the start of every product; other formats always multiply in float32.
enum class DecodeActivations : std::uint8_t { int8, float32 };
void setDecodeActivations(DecodeActivations activations);
DecodeActivations decodeActivations();

// Gathered products for mixtures of experts. lhsIndices select matrices of x's flattened batch axes and
// rhsIndices matrices of w's; absent indices stand for every batch matrix in order, shaped like the batch axes.
// The two index arrays broadcast together to the result's batch shape: out[i] = x[lhs[i]] @ w[rhs[i]] (with the
// quantised weights as in quantizedMatmul), of shape broadcast(lhs, rhs) + [M, N]. sortedIndices says that
// rhsIndices are grouped by matrix already; results do not depend on it.
Array gatherQmm(const Array& x, const Array& w, const Array& scales, const std::optional<Array>& biases,
                const std::optional<Array>& lhsIndices = std::nullopt,
                const std::optional<Array>& rhsIndices = std::nullopt, bool transpose = true,
                std::optional<int> groupSize = std::nullopt, std::optional<int> bits = std::nullopt,
                QuantizationMode mode = QuantizationMode::affine, bool sortedIndices = false,
                StreamOrDevice stream = {});

// The same gathering for float matrices: a [..., M, K], b [..., K, N].
Array gatherMm(const Array& a, const Array& b, const std::optional<Array>& lhsIndices = std::nullopt,
               const std::optional<Array>& rhsIndices = std::nullopt, bool sortedIndices = false,
               StreamOrDevice stream = {});

} // namespace tensor
