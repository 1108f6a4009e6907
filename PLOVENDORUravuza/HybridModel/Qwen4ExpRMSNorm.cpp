/*
 * Scales RMS-normalised values by 1 + weight. Each call takes its scale from scaleInUse(): the
 * frozen array once precomputeEffectiveWeight() has run, else the float32 sum that scale() caches
 * under a mutex. An ungrouped call hands that scale to the fused kernel, while a grouped call
 * normalises without one and multiplies afterwards.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRMSNorm.hpp"

#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

namespace ploven {

using tensor::Array;
using tensor::Dtype;

Qwen4ExpRMSNorm::Qwen4ExpRMSNorm(std::int64_t dimensions, std::optional<std::int64_t> groupSize, float eps)
    : eps_(eps), groupSize_(groupSize), weight_(tensor::zeros({dimensions})) {
    qwen4ExpPrecondition(!groupSize || (*groupSize > 0 && dimensions % *groupSize == 0),
                         "Qwen4ExpRMSNorm: the group size must divide the dimensions");
    registerParameter("weight", weight_);
}

Array Qwen4ExpRMSNorm::scale() const {
    // Kept, since a decode step would otherwise make it twice per array for every norm of every layer.
    const std::lock_guard lock(scaleMutex_);
    // The address of the weight's buffer is the cache key, so a weight that was replaced by
    // another array gets a new sum.
    if (!scale_ || scaleSource_ != weight_.rawData()) {
        scale_ = tensor::add(tensor::astype(weight_, Dtype::float32), 1.0);
        scale_->eval();
        scaleSource_ = weight_.rawData();
    }
    return *scale_;
}

Array Qwen4ExpRMSNorm::operator()(const Array& x) const {
    const Array scale = scaleInUse();
    if (!groupSize_) {
        // The fused kernel accumulates in float32 whatever the input's dtype.
        if (effectiveWeight_) {
            return tensor::fast::rmsNorm(x, scale, eps_);
        }
        return tensor::astype(tensor::fast::rmsNorm(tensor::astype(x, Dtype::float32), scale, eps_), x.dtype());
    }
    const std::int64_t dimensions = x.dim(-1), group = *groupSize_;
    // For x of [2, 8] and groups of 4 this is [2, 2, 4]: the kernel's last axis is then one group,
    // and the scale of 8 values, reshaped to [2, 4], broadcasts over the rows.
    const Array grouped = tensor::reshape(tensor::astype(x, Dtype::float32), {-1, dimensions / group, group});
    const Array normalised =
        tensor::multiply(tensor::fast::rmsNorm(grouped, std::nullopt, eps_),
                         tensor::astype(tensor::reshape(scale, {dimensions / group, group}), Dtype::float32));
    return tensor::astype(tensor::reshape(normalised, x.shape()), x.dtype());
}

void Qwen4ExpRMSNorm::precomputeEffectiveWeight() {
    if (effectiveWeight_) {
        return;
    }
    // Added in float32 and rounded once, when the sum is narrowed to the weight's dtype.
    effectiveWeight_ = tensor::astype(tensor::add(tensor::astype(weight_, Dtype::float32), 1.0), weight_.dtype());
    effectiveWeight_->eval();
}

}  // namespace ploven
