#include "Libraries/Tensor/ops/quantized/QuantizedKernels.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Libraries/Tensor/ops/quantized/QuantizedKernels-inl.h"
#include <hwy/foreach_target.h>

#include "Libraries/Tensor/ops/quantized/QuantizedKernels-inl.h"

#if HWY_ONCE
namespace tensor::quantized {

HWY_EXPORT(PermutedLength);
HWY_EXPORT(PermuteRows);
HWY_EXPORT(DotRows);
HWY_EXPORT(DequantizeRows);
HWY_EXPORT(GroupSums);
HWY_EXPORT(DotsBfloat16Natively);
HWY_EXPORT(PermuteRowsBfloat16);
HWY_EXPORT(DotRowsBfloat16);

std::int64_t permutedLength(int bits, std::int64_t k) { return HWY_DYNAMIC_DISPATCH(PermutedLength)(bits, k); }

void permuteRows(int bits, const float* x, std::int64_t stride, std::int64_t rows, std::int64_t k, float* out) {
    HWY_DYNAMIC_DISPATCH(PermuteRows)(bits, x, stride, rows, k, out);
}

void dotRows(const KernelFormat& format, const PackedRows& weights, const float* x, std::int64_t xStride, int xRows,
             const float* groupSums, std::int64_t groupSumStride, float* out, std::int64_t outStride) {
    HWY_DYNAMIC_DISPATCH(DotRows)(format, weights, x, xStride, xRows, groupSums, groupSumStride, out, outStride);
}

void groupSums(const float* x, std::int64_t k, int groupShift, float* out) {
    HWY_DYNAMIC_DISPATCH(GroupSums)(x, k, groupShift, out);
}

bool dotsBfloat16Natively(const KernelFormat& format) { return HWY_DYNAMIC_DISPATCH(DotsBfloat16Natively)(format); }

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

void dequantizeRows(const KernelFormat& format, const PackedRows& weights, float* out, std::int64_t outStride) {
    HWY_DYNAMIC_DISPATCH(DequantizeRows)(format, weights, out, outStride);
}

} // namespace tensor::quantized
#endif
