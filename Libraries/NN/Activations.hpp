#pragma once

// Activation functions of model blocks, keeping the input's dtype.

#include "Libraries/Tensor/Array.hpp"

#include <string_view>

namespace nn {

using tensor::Array;

// x · sigmoid(x)
Array silu(const Array& x);
// 0.5 · x · (1 + erf(x / √2))
Array gelu(const Array& x);
// The tanh form: 0.5 · x · (1 + tanh(√(2/π) · (x + 0.044715 · x³)))
Array geluApproximate(const Array& x);
Array relu(const Array& x);
Array sigmoid(const Array& x);
// relu(x)²
Array reluSquared(const Array& x);
// Gated feed-forward products: silu(gate) · x and geluApproximate(gate) · x.
Array swiglu(const Array& gate, const Array& x);
Array geglu(const Array& gate, const Array& x);

using ActivationFunction = Array (*)(const Array&);
// The function a configuration names ("hidden_act" and the like): "silu" or "swish", "gelu", "gelu_pytorch_tanh",
// "gelu_new" or "gelu_fast" (the tanh form), "relu", "relu2", "sigmoid". Throws tensor::InvalidArgument naming any
// other name.
ActivationFunction activation(std::string_view name);

} // namespace nn
