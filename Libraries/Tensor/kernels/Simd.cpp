// Compiles the per-target loops of Elementwise-inl.h, Reduce-inl.h, StateSpace-inl.h and Sampling-inl.h for every SIMD target and
// dispatches each call to the best one the machine supports.

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each enabled target but the last, which
// the normal pass through this file compiles. The path must therefore keep naming this very file,
// relative to the include root. The four -inl headers are compiled in each pass, while the part
// under HWY_ONCE is compiled a single time.
#define HWY_TARGET_INCLUDE "Libraries/Tensor/kernels/Simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "Libraries/Tensor/kernels/Elementwise-inl.h"
#include "Libraries/Tensor/kernels/Reduce-inl.h"
#include "Libraries/Tensor/kernels/StateSpace-inl.h"
#include "Libraries/Tensor/kernels/Sampling-inl.h"

#if HWY_ONCE
namespace tensor::kernels {

// Each export defines a table of pointers to the kernel's per-target copies. It has to stand in
// the namespace that encloses those targets' namespaces, and ahead of the first dispatch by that
// name; a new kernel needs its line here before a wrapper below can call it.
HWY_EXPORT(BinaryKernel);
HWY_EXPORT(UnaryKernel);
HWY_EXPORT(SelectKernel);
HWY_EXPORT(ReduceKernel);
HWY_EXPORT(DotKernel);
HWY_EXPORT(ToFloatKernel);
HWY_EXPORT(FromFloatKernel);
HWY_EXPORT(StateStepKernel);
HWY_EXPORT(ExpBandsKernel);
HWY_EXPORT(ExpScaledSumKernel);
HWY_EXPORT(IndicesAtLeastKernel);
HWY_EXPORT(ExpSumBelowKernel);
HWY_EXPORT(ThreefryWordsKernel);
HWY_EXPORT(GumbelContendersKernel);
HWY_EXPORT(RowGumbelContendersKernel);
HWY_EXPORT(BandMassKernel);

namespace simd {
namespace {
// Follows supportsReduce, so a dtype added there is at once reported as supported for unary and
// binary operations too, and their kernels must then handle it.
bool isVectorFloat(Dtype dtype) { return supportsReduce(dtype); }
} // namespace

// int32 passes for maximum but not for divide; a caller that gets false has to take another path,
// because binary() forwards its arguments without asking.
bool supportsBinary(BinaryOp op, Dtype dtype) {
    return isVectorFloat(dtype) || (dtype == Dtype::int32 && op != BinaryOp::divide);
}

// The operation is ignored: a value added to UnaryOp counts as supported for the three floating
// types straight away.
bool supportsUnary(UnaryOp, Dtype dtype) { return isVectorFloat(dtype); }

void binary(BinaryOp op, Dtype dtype, const void* a, bool aScalar, const void* b, bool bScalar, void* out,
            std::size_t count) {
    // The dispatch picks the table entry for the running machine; the first dispatch in a process
    // also detects what the CPU supports.
    HWY_DYNAMIC_DISPATCH(BinaryKernel)(op, dtype, a, aScalar, b, bScalar, out, count);
}

void unary(UnaryOp op, Dtype dtype, const void* a, void* out, std::size_t count) {
    HWY_DYNAMIC_DISPATCH(UnaryKernel)(op, dtype, a, out, count);
}

void select(std::size_t itemSize, const bool* condition, const void* x, const void* y, void* out,
            std::size_t count) {
    HWY_DYNAMIC_DISPATCH(SelectKernel)(itemSize, condition, x, y, out, count);
}

float reduce(ReduceOp op, Dtype dtype, const void* a, std::size_t count) {
    return HWY_DYNAMIC_DISPATCH(ReduceKernel)(op, dtype, a, count);
}

float dot(Dtype dtype, const float* a, const void* b, std::size_t count) {
    return HWY_DYNAMIC_DISPATCH(DotKernel)(dtype, a, b, count);
}

void toFloat32(Dtype dtype, const void* in, float* out, std::size_t count) {
    // A single run is the row form with rows = 1, so both conversions share one kernel.
    HWY_DYNAMIC_DISPATCH(ToFloatKernel)(dtype, in, count, 1, out, count);
}

void toFloat32Rows(Dtype dtype, const void* in, std::size_t count, std::size_t rows, float* out, std::size_t outStride) {
    // The input rows are packed while the output rows may have gaps: with count 3 and outStride 8,
    // row 1 is read from element 3 and written from float 8.
    HWY_DYNAMIC_DISPATCH(ToFloatKernel)(dtype, in, count, rows, out, outStride);
}

void fromFloat32(Dtype dtype, const float* in, void* out, std::size_t count) {
    HWY_DYNAMIC_DISPATCH(FromFloatKernel)(dtype, in, out, count);
}

void stateStep(const float* in, float* out, std::size_t rows, std::size_t n, float decay, const float* x,
               float inputScale, const float* b, const float* c, float* y, bool streamOut) {
    HWY_DYNAMIC_DISPATCH(StateStepKernel)(in, out, rows, n, decay, x, inputScale, b, c, y, streamOut);
}

double expSum(const float* x, std::size_t count, float top, float bandsPerUnit, double* bands, std::size_t bandCount,
              std::size_t bandsEvery) {
    // With top 5 and bandsPerUnit 2, an entry of 3.9 lies 1.1 below the top and falls in band
    // floor(2.2) = 2.
    return HWY_DYNAMIC_DISPATCH(ExpBandsKernel)(x, count, top, bandsPerUnit, bands, bandCount, bandsEvery);
}

double expScaledSum(const float* x, std::size_t count, float top, double temperature, double floor, std::size_t blockSize,
                    double* blockSums, std::size_t* nearFloor) {
    return HWY_DYNAMIC_DISPATCH(ExpScaledSumKernel)(x, count, top, temperature, floor, blockSize, blockSums, nearFloor);
}

std::size_t indicesAtLeast(const float* x, std::size_t count, float floor, std::uint32_t* out) {
    return HWY_DYNAMIC_DISPATCH(IndicesAtLeastKernel)(x, count, floor, out);
}

TailSum expSumBelow(const float* x, std::size_t count, float top, double scale, float floor, std::uint32_t* out,
                    std::size_t* kept) {
    return HWY_DYNAMIC_DISPATCH(ExpSumBelowKernel)(x, count, top, scale, floor, out, kept);
}

void threefryWords(std::uint32_t key0, std::uint32_t key1, const std::int64_t* positions, std::uint32_t* words,
                   std::size_t count) {
    HWY_DYNAMIC_DISPATCH(ThreefryWordsKernel)(key0, key1, positions, words, count);
}

BandMass bandMass(const float* values, const float* weights, std::size_t count, float top, float bandsPerUnit,
                  float lastBand, float band, std::uint32_t* aboveOut, std::uint32_t* inBandOut) {
    // With top 5, bandsPerUnit 2 and band 2, an entry of 4.2 is in band 1 and counts towards the
    // mass, while 3.9 is in band 2 and can appear only in inBandOut.
    return HWY_DYNAMIC_DISPATCH(BandMassKernel)(values, weights, count, top, bandsPerUnit, lastBand, band, aboveOut,
                                                inBandOut);
}

std::size_t gumbelContenders(const float* logits, const std::uint32_t* words, std::size_t count, float* upper,
                             std::uint32_t* out) {
    return HWY_DYNAMIC_DISPATCH(GumbelContendersKernel)(logits, words, count, upper, out);
}

std::size_t rowGumbelContenders(const float* x, std::size_t count, float shift, float divisor, std::uint32_t key0,
                                std::uint32_t key1, float* upper, std::uint32_t* out) {
    return HWY_DYNAMIC_DISPATCH(RowGumbelContendersKernel)(x, count, shift, divisor, key0, key1, upper, out);
}

} // namespace simd
} // namespace tensor::kernels
#endif
