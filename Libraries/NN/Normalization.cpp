/*
 * Holds the weights of the two normalisation layers and hands them, with eps, to the fused
 * tensor::fast kernels on each call.
 */
#include "Libraries/NN/Normalization.hpp"

#include "Libraries/Tensor/fast/Normalization.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"

namespace nn {

RMSNorm::RMSNorm(std::int64_t dimensions, float eps) : weight_(tensor::ones({dimensions})), eps_(eps) {
    registerParameter("weight", weight_);
}

Array RMSNorm::operator()(const Array& x) const { return tensor::fast::rmsNorm(x, weight_, eps_); }

LayerNorm::LayerNorm(std::int64_t dimensions, float eps, bool affine, bool bias) : eps_(eps) {
    if (affine) {
        weight_ = tensor::ones({dimensions});
        if (bias) {
            bias_ = tensor::zeros({dimensions});
        }
    }
    // Both names are registered whether or not an array was made, and only after the optionals
    // have their final state.
    registerParameter("weight", weight_);
    registerParameter("bias", bias_);
}

Array LayerNorm::operator()(const Array& x) const { return tensor::fast::layerNorm(x, weight_, bias_, eps_); }

} // namespace nn
