/*
 * Normalizes an array along its last axis with kernels built once per Highway target and chosen at
 * run time. Both array entry points go through one helper, which checks arguments, widens the
 * optional per-channel vectors to float32, allocates the result and hands the kernel a job of raw
 * pointers. The single-row scale function calls its kernel directly, without a job.
 */
#include "Libraries/Tensor/fast/Normalization.hpp"

#undef HWY_TARGET_INCLUDE
// Names the kernel header rather than this source, so foreach_target.h recompiles just the kernels
// for each further target.
#define HWY_TARGET_INCLUDE "Libraries/Tensor/fast/NormalizationKernels-inl.h"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include "Libraries/Tensor/fast/NormalizationKernels-inl.h"

#if HWY_ONCE

#include "Libraries/Tensor/fast/KernelArguments.hpp"

#include <string>
#include <vector>

namespace tensor::fast {

// These tables of per-target function pointers must be declared before the HWY_DYNAMIC_DISPATCH
// calls that read them.
HWY_EXPORT(normalizeRows);
HWY_EXPORT(rmsScale);

namespace {

// A per-channel vector as float32, padded with zeros so that kernels may read whole vectors past its end.
std::vector<float> channelVector(const std::optional<Array>& vector, std::int64_t width, const char* operation,
                                 const char* name) {
    if (!vector) {
        return {};
    }
    requireKernelFloat(*vector, operation, name);
    // An exact match is required: a one-element vector is not broadcast over the channels.
    if (vector->ndim() != 1 || vector->dim(0) != width) {
        throw InvalidArgument(std::string("[") + operation + "] " + name + " must have shape (" +
                              std::to_string(width) + "), not " + shapeText(vector->shape()) + ".");
    }
    std::vector<float> values = vector->toVector<float>();
    // 64 floats fill the widest vector of any target (256 bytes).
    constexpr std::size_t lanes = 64;
    // Rounds up to a multiple of 64: 100 values become (100 + 63) / 64 * 64 = 128, while 64 stay
    // 64.
    values.resize((values.size() + lanes - 1) / lanes * lanes, 0.0f);
    return values;
}

Array normalize(const char* operation, const Array& x, const std::optional<Array>& weight,
                const std::optional<Array>& bias, float eps, bool centre, const StreamOrDevice& stream) {
    requireKernelFloat(x, operation, "The input");
    if (x.ndim() == 0) {
        throw InvalidArgument(std::string("[") + operation + "] The input must have at least one axis.");
    }
    const std::int64_t width = x.dim(-1);
    const std::vector<float> scale = channelVector(weight, width, operation, "The weight");
    const std::vector<float> shift = channelVector(bias, width, operation, "The bias");
    Array out = Array::empty(x.shape(), x.dtype());
    // Comes after the checks, so a misshapen weight or bias throws even when the input is empty.
    if (x.size() == 0) {
        return out;
    }
    // Kept in a local, like scale and shift, because the job holds bare pointers into all three
    // until the kernel returns.
    const Array input = withDenseRows(x, stream);
    const NormalizationJob job{&resolveStream(stream).threadPool(),
                               x.dtype(),
                               input.rawData(),
                               RowOffsets(input),
                               width,
                               centre,
                               weight ? scale.data() : nullptr,
                               bias ? shift.data() : nullptr,
                               eps,
                               out.mutableRawData()};
    HWY_DYNAMIC_DISPATCH(normalizeRows)(job);
    return out;
}

} // namespace

Array rmsNorm(const Array& x, const std::optional<Array>& weight, float eps, StreamOrDevice stream) {
    return normalize("rms_norm", x, weight, std::nullopt, eps, false, stream);
}

float rmsScale(const float* x, std::int64_t width, float eps) {
    return HWY_DYNAMIC_DISPATCH(rmsScale)(x, width, eps);
}

Array layerNorm(const Array& x, const std::optional<Array>& weight, const std::optional<Array>& bias, float eps,
                StreamOrDevice stream) {
    return normalize("layer_norm", x, weight, bias, eps, true, stream);
}

} // namespace tensor::fast

#endif
