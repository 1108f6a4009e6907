#pragma once

// The int8 form of the decode path, for integer codes of 4 and 8 bits. Activation rows are quantised once per
// product to int8 in blocks of 32 values (a float scale each, the block's largest magnitude mapped to 127);
// weight codes and activation codes are multiplied in 32-bit integer dot products of four byte pairs, and each
// lane's sum is scaled once by its group's scale times its block's. The biases need only the sums of the
// rounded activations over each group, so a product is exactly that of the weights with the rounded activations
// (to float32 summation error): see dotsInt8 for the rounding.
//
// A 32-bit lane of a chunk holds the codes of one packed word (8 codes at 4 bits, 4 at 8 bits), so lanes never
// straddle a group or a block. At 4 bits the activation codes of a chunk are stored as its even codes followed
// by its odd codes, matching the low and high nibbles of the packed bytes; at 8 bits in their natural order.

#include "Libraries/Tensor/HalfTypes.hpp"
#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedKernels.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tensor::quantized {

inline constexpr int int8BlockShift = 5; // blocks of 32 activations, which divide every group size it takes

// Whether the int8 form takes the format: integer codes of 4 or 8 bits in groups of at least a block. Each
// activation then carries a rounding error of at most half its block's scale (1/254 of the block's largest
// magnitude).
bool dotsInt8(const KernelFormat& format);

// The order of a row's codes. `chunks`: the lane order above, which the decode path multiplies with the packed
// words in place. `blocks`: the order of weights laid out by layOutInt8Tile, in spans of one block per lane
// (vector length x 32 codes); within a span, 4-byte piece t of every block, t = 0 .. 7, one vector of the lanes'
// pieces after another.
enum class Int8Order { chunks, blocks };

// Activation rows quantised by quantizeRowsInt8.
struct Int8Rows {
    const std::int8_t* codes;  // row r at codes + r * codeStride, in the order its product takes, zero padded
    std::int64_t codeStride;   // int8RowLength
    const float* blockScales;  // row r at blockScales + r * scaleStride, zero padded by scalePadding
    std::int64_t scaleStride;
};

// Codes of a row of k values on the current target, zero padded to whole chunks (spans in block order).
std::int64_t int8RowLength(int bits, std::int64_t k, Int8Order order = Int8Order::chunks);

// Quantises `rows` rows of k floats (k a multiple of 32, row stride `stride`) into codes and block scales laid
// out as Int8Rows with the given strides, and writes the sums of the rounded values over each group of the
// format into groupSums (row stride groupSumStride, zero padded). Returns false, leaving the outputs undefined,
// when a value is not finite: the caller then takes the float form, which carries infinities and NaN through.
bool quantizeRowsInt8(const KernelFormat& format, const float* x, std::int64_t stride, std::int64_t rows,
                      std::int64_t k, std::int8_t* codes, std::int64_t codeStride, float* blockScales,
                      std::int64_t scaleStride, float* groupSums, std::int64_t groupSumStride,
                      Int8Order order = Int8Order::chunks);
// The same from bfloat16 rows, which prompts' activations mostly are: a float copy of them costs the prefill path
// as much as their quantisation.
bool quantizeRowsInt8(const KernelFormat& format, const bfloat16_t* x, std::int64_t stride, std::int64_t rows,
                      std::int64_t k, std::int8_t* codes, std::int64_t codeStride, float* blockScales,
                      std::int64_t scaleStride, float* groupSums, std::int64_t groupSumStride,
                      Int8Order order = Int8Order::chunks);

// Whether the int8 form may use a byte dot-product instruction where the machine has one (the default). Off,
// it sums byte pairs in 16 bits as every AVX2 and AVX-512 machine can, so one machine tests both ways.
void allowNativeInt8Dot(bool allowed);
bool nativeInt8DotAllowed();

// Packed rows with their scales and biases as the weights store them: float32, bfloat16 or float16 entries (both
// tables of one type), row r's groups at r * tableStride. The int8 form converts them in registers and reads no
// entry past a row's last group, so the tables need no padding and no float copy.
struct StoredRows {
    const std::uint32_t* words;
    std::int64_t wordStride;
    std::int64_t rows;
    std::int64_t k;
    const void* scales;
    const void* biases; // or null
    Dtype tableType;
    std::int64_t tableStride;
};

// Whether the int8 form reads tables of this type in place.
bool readsTablesInPlace(Dtype tableType);

// dotRows over int8 activation rows (xRows <= maxDecodeRows) with the group sums quantizeRowsInt8 wrote.
void dotRowsInt8(const KernelFormat& format, const StoredRows& weights, const Int8Rows& x, int xRows,
                 const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride);

// Weight rows copied for the prefill path's tiles, which multiply each weight row with many activation rows.
// In block order every lane of a span's integer dot products sums one block of 32 codes, so its sum is scaled
// once per block rather than once per word. Each row is zero padded to whole spans, and its words' codes are
// reordered so that the low nibbles of a word's bytes are its first four codes and the high nibbles its last
// four, the pieces of the activations' block order. Where a span's byte pairs are summed in 16 bits (no dot
// instruction, 4 bits) each chunk is two vectors instead: its words' low nibbles, then their high nibbles, as
// bytes; without the instruction on AVX2, 8-bit codes are stored less 128, as signed bytes.
struct Int8Tile {
    std::optional<ScratchBuffer<std::byte>> storage; // kept from layout to layout while large enough
    std::uint32_t* words = nullptr;                  // row j at j * wordStride
    float* blockScales = nullptr;                    // row j at j * scaleStride: the scale of each block's group
    float* biases = nullptr; // row j at j * biasStride, zero padded to whole vectors, or null
    std::int64_t rows = 0;
    std::int64_t wordStride = 0;
    std::int64_t scaleStride = 0;
    std::int64_t biasStride = 0;
};

// Lays the weights out into `tile`, reusing its storage.
void layOutInt8Tile(const KernelFormat& format, const StoredRows& weights, Int8Tile& tile);

// dotRowsInt8 over a tile and activation rows in block order (xRows <= maxDecodeRows).
void dotTileInt8(const KernelFormat& format, const Int8Tile& tile, const Int8Rows& x, int xRows,
                 const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride);

} // namespace tensor::quantized
