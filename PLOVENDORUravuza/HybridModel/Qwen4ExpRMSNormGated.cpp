#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRMSNormGated.hpp"

#include "Libraries/Tensor/Tensor.hpp"

namespace ploven {

using tensor::Array;
using tensor::Dtype;

Qwen4ExpRMSNormGated::Qwen4ExpRMSNormGated(std::int64_t dimensions, float eps, std::string activation)
    : weight_(tensor::ones({dimensions})), eps_(eps), activation_(std::move(activation)) {
    registerParameter("weight", weight_);
}

Array Qwen4ExpRMSNormGated::operator()(const Array& x, const Array& gate) const {
    const Array normalised = tensor::astype(tensor::fast::rmsNorm(x, weight_, eps_), Dtype::float32);
    const Array g = tensor::astype(gate, Dtype::float32);
    const Array activated = activation_ == "sigmoid" ? tensor::sigmoid(g) : tensor::silu(g);
    return tensor::astype(tensor::multiply(normalised, activated), x.dtype());
}

}  // namespace ploven
