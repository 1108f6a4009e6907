#pragma once

// The gated normalisation of the gated delta network's output: RMS norm with a direct scale (not 1 + weight),
// times a sigmoid or SiLU gate, computed in float32.

#include "Libraries/NN/Module.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"

#include <cstdint>
#include <string>

namespace ploven {

class Qwen4ExpRMSNormGated : public nn::Module {
public:
    // "sigmoid" selects the sigmoid gate; any other activation the SiLU gate.
    Qwen4ExpRMSNormGated(std::int64_t dimensions, float eps, std::string activation);

    // x and gate of one shape → that shape, in x's dtype.
    tensor::Array operator()(const tensor::Array& x, const tensor::Array& gate) const;

    const tensor::Array& weight() const { return weight_; }
    float eps() const { return eps_; }
    const std::string& activation() const { return activation_; }
    // The gate's activation on the vector kernels.
    tensor::kernels::simd::UnaryOp gateActivation() const;

private:
    tensor::Array weight_;
    float eps_;
    std::string activation_;
};

}  // namespace ploven
