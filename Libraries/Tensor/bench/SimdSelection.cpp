// TENSOR_BENCH_SIMD picks the kernels this run measures, so one machine shows what machines with less run:
//   avx2      no AVX-512 kernels (and so byte pairs summed in 16 bits: AVX2's own int8 dot product is rare)
//   no-vnni   the AVX-512 kernels, without the byte dot-product instruction
// Unset, every run takes the best this machine has.

#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"

#include <hwy/targets.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

const bool selected = [] {
    const char* choice = std::getenv("TENSOR_BENCH_SIMD");
    const std::string_view name = choice ? choice : "";
    if (name == "avx2") {
        // Not DisableTargets: this Highway's SupportedTargets() hands every detected target back to the dispatch
        // each time it is called (the benches call it), and the kernels ran AVX-512 again. A fixed set of
        // targets (AVX2 and below, lower bits being better ones) leaves SupportedTargets() without that effect.
        hwy::SetSupportedTargetsForTest(hwy::SupportedTargets() & ~(HWY_AVX2 - 1));
        tensor::quantized::allowNativeInt8Dot(false);
    } else if (name == "no-vnni") {
        tensor::quantized::allowNativeInt8Dot(false);
    } else if (!name.empty()) {
        std::fprintf(stderr, "TENSOR_BENCH_SIMD: unknown choice \"%s\" (avx2 or no-vnni)\n", choice);
        std::exit(2);
    }
    if (!name.empty()) {
        std::fprintf(stderr, "Bench kernels: %s%s\n", hwy::TargetName(hwy::SupportedTargets() & -hwy::SupportedTargets()),
                     tensor::quantized::nativeInt8DotAllowed() ? "" : ", byte pairs summed in 16 bits");
    }
    return true;
}();

} // namespace
