#include "Libraries/NN/Activations.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"

namespace nn {

Array silu(const Array& x) { return tensor::silu(x); }

Array gelu(const Array& x) { return tensor::gelu(x); }

Array geluApproximate(const Array& x) { return tensor::geluApproximate(x); }

Array relu(const Array& x) { return tensor::maximum(x, tensor::scalarLike(0.0, x)); }

Array reluSquared(const Array& x) { return tensor::square(relu(x)); }

Array swiglu(const Array& gate, const Array& x) { return tensor::multiply(tensor::silu(gate), x); }

Array geglu(const Array& gate, const Array& x) { return tensor::multiply(tensor::geluApproximate(gate), x); }

} // namespace nn
