#pragma once

// Activation functions of model blocks, keeping the input's dtype.

#include "Libraries/Tensor/Array.hpp"

namespace nn {

using tensor::Array;

// x · sigmoid(x)
Array silu(const Array& x);
// 0.5 · x · (1 + erf(x / √2))
Array gelu(const Array& x);
// The tanh form: 0.5 · x · (1 + tanh(√(2/π) · (x + 0.044715 · x³)))
Array geluApproximate(const Array& x);
Array relu(const Array& x);
// relu(x)²
Array reluSquared(const Array& x);
// Gated feed-forward products: silu(gate) · x and geluApproximate(gate) · x.
Array swiglu(const Array& gate, const Array& x);
Array geglu(const Array& gate, const Array& x);

} // namespace nn
