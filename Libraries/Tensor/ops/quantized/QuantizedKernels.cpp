// Compiles the per-target kernels of QuantizedKernels-inl.h and Int8DotKernels-inl.h for every SIMD target and
// dispatches each call to the best one the machine supports.

#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedKernels.hpp"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each further enabled target,
// so the path must lead back to this very file. It has to be set before that include, and the
// -inl.h headers have to follow it, or their kernels would not be compiled anew in each pass.
#define HWY_TARGET_INCLUDE "Libraries/Tensor/ops/quantized/QuantizedKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include "Libraries/Tensor/ops/quantized/Int8DotKernels-inl.h"
#include "Libraries/Tensor/ops/quantized/QuantizedKernels-inl.h"

#if HWY_ONCE
#include <atomic>

namespace tensor::quantized {
namespace {
// One flag for the whole process. It sits under HWY_ONCE because the file is compiled several
// times and must define it only once. The wrappers below dispatch without looking at it.
std::atomic<bool> nativeInt8DotSetting{true};
} // namespace

void allowNativeInt8Dot(bool allowed) { nativeInt8DotSetting.store(allowed); }

// Relaxed is enough because the flag guards no other data; a thread may still see the old value
// shortly after a change.
bool nativeInt8DotAllowed() { return nativeInt8DotSetting.load(std::memory_order_relaxed); }

// Each export builds a table with one function pointer per compiled target, so a kernel of that
// name must exist in every target's namespace.
HWY_EXPORT(PermutedLength);
HWY_EXPORT(PermuteRows);
HWY_EXPORT(DotRows);
HWY_EXPORT(DequantizeRows);
HWY_EXPORT(GroupSums);
HWY_EXPORT(DotsBfloat16Natively);
HWY_EXPORT(PermuteRowsBfloat16);
HWY_EXPORT(DotRowsBfloat16);
HWY_EXPORT(DotsInt8);
HWY_EXPORT(Int8RowLength);
HWY_EXPORT(QuantizeRowsInt8);
// The bfloat16 kernel has a name of its own because an export table is made from a bare name and
// cannot hold two overloads.
HWY_EXPORT(QuantizeBfloat16RowsInt8);
HWY_EXPORT(DotRowsInt8);
HWY_EXPORT(LayOutInt8Tile);
HWY_EXPORT(DotTileInt8);

// The result depends on the target chosen at run time, so buffer sizes must come from this call
// and not from a constant.
std::int64_t permutedLength(int bits, std::int64_t k) { return HWY_DYNAMIC_DISPATCH(PermutedLength)(bits, k); }

void permuteRows(int bits, const float* x, std::int64_t stride, std::int64_t rows, std::int64_t k, float* out) {
    HWY_DYNAMIC_DISPATCH(PermuteRows)(bits, x, stride, rows, k, out);
}

// The limit of maxDecodeRows on xRows is not checked at this level; callers must split larger
// counts.
void dotRows(const KernelFormat& format, const PackedRows& weights, const float* x, std::int64_t xStride, int xRows,
             const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    HWY_DYNAMIC_DISPATCH(DotRows)(format, weights, x, xStride, xRows, groupSums, groupSumStride, out, outStride);
}

// With groupShift 6 a group is 64 values, so k = 256 gives four sums.
void groupSums(const float* x, std::int64_t k, int groupShift, float* out) {
    HWY_DYNAMIC_DISPATCH(GroupSums)(x, k, groupShift, out);
}

bool dotsBfloat16Natively(const KernelFormat& format) { return HWY_DYNAMIC_DISPATCH(DotsBfloat16Natively)(format); }

// The output takes rows * terms planes. With two terms, plane 1 of row 1 starts (1 * 2 + 1) = 3
// permuted lengths into out.
void permuteRowsBfloat16(int bits, int terms, const float* x, std::int64_t stride, std::int64_t rows, std::int64_t k,
                         std::uint16_t* out) {
    HWY_DYNAMIC_DISPATCH(PermuteRowsBfloat16)(bits, terms, x, stride, rows, k, out);
}

void dotRowsBfloat16(const KernelFormat& format, const PackedRows& weights, int terms, const std::uint16_t* x,
                     std::int64_t xStride, int xRows, const float* groupSums, std::int64_t groupSumStride, float* out,
                     std::int64_t outStride) {
    HWY_DYNAMIC_DISPATCH(DotRowsBfloat16)(format, weights, terms, x, xStride, xRows, groupSums, groupSumStride, out,
                                          outStride);
}

bool dotsInt8(const KernelFormat& format) { return HWY_DYNAMIC_DISPATCH(DotsInt8)(format); }

std::int64_t int8RowLength(int bits, std::int64_t k, Int8Order order) {
    return HWY_DYNAMIC_DISPATCH(Int8RowLength)(bits, k, order);
}

bool quantizeRowsInt8(const KernelFormat& format, const float* x, std::int64_t stride, std::int64_t rows,
                      std::int64_t k, std::int8_t* codes, std::int64_t codeStride, float* blockScales,
                      std::int64_t scaleStride, float* groupSums, std::int64_t groupSumStride, Int8Order order) {
    return HWY_DYNAMIC_DISPATCH(QuantizeRowsInt8)(format, x, stride, rows, k, codes, codeStride, blockScales,
                                                  scaleStride, groupSums, groupSumStride, order);
}

bool quantizeRowsInt8(const KernelFormat& format, const bfloat16_t* x, std::int64_t stride, std::int64_t rows,
                      std::int64_t k, std::int8_t* codes, std::int64_t codeStride, float* blockScales,
                      std::int64_t scaleStride, float* groupSums, std::int64_t groupSumStride, Int8Order order) {
    return HWY_DYNAMIC_DISPATCH(QuantizeBfloat16RowsInt8)(format, x, stride, rows, k, codes, codeStride, blockScales,
                                                          scaleStride, groupSums, groupSumStride, order);
}

// Decided by type alone, without dispatch, so the answer is the same on every target.
bool readsTablesInPlace(Dtype tableType) {
    return tableType == Dtype::float32 || tableType == Dtype::bfloat16 || tableType == Dtype::float16;
}

void dotRowsInt8(const KernelFormat& format, const StoredRows& weights, const Int8Rows& x, int xRows,
                 const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    HWY_DYNAMIC_DISPATCH(DotRowsInt8)(format, weights, x, xRows, groupSums, groupSumStride, out, outStride);
}

// Writing the tile and reading it in dotTileInt8 go through the same dispatch, so both use one
// target's idea of the layout.
void layOutInt8Tile(const KernelFormat& format, const StoredRows& weights, Int8Tile& tile) {
    HWY_DYNAMIC_DISPATCH(LayOutInt8Tile)(format, weights, tile);
}

void dotTileInt8(const KernelFormat& format, const Int8Tile& tile, const Int8Rows& x, int xRows,
                 const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    HWY_DYNAMIC_DISPATCH(DotTileInt8)(format, tile, x, xRows, groupSums, groupSumStride, out, outStride);
}

// Column j of out is not column j of the weights, as the values stay in the permuted order.
void dequantizeRows(const KernelFormat& format, const PackedRows& weights, float* out, std::int64_t outStride) {
    HWY_DYNAMIC_DISPATCH(DequantizeRows)(format, weights, out, outStride);
}

} // namespace tensor::quantized
#endif
