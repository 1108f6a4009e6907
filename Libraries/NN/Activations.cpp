/*
 * Thin activation functions over the tensor operations, plus a lookup that turns a configuration's
 * activation name into one of them.
 */
#include "Libraries/NN/Activations.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"

#include <string>
#include <utility>

namespace nn {

Array silu(const Array& x) { return tensor::silu(x); }

Array gelu(const Array& x) { return tensor::gelu(x); }

Array geluApproximate(const Array& x) { return tensor::geluApproximate(x); }

Array relu(const Array& x) { return tensor::maximum(x, tensor::scalarLike(0.0, x)); }

Array reluSquared(const Array& x) { return tensor::square(relu(x)); }

// The activation applies to the gate alone, so swapping the two arguments changes the result.
Array swiglu(const Array& gate, const Array& x) { return tensor::multiply(tensor::silu(gate), x); }

// Uses the approximate GELU, unlike gelu above, so the two differ slightly.
Array geglu(const Array& gate, const Array& x) { return tensor::multiply(tensor::geluApproximate(gate), x); }

Array sigmoid(const Array& x) { return tensor::sigmoid(x); }

ActivationFunction activation(std::string_view name) {
    static constexpr std::pair<std::string_view, ActivationFunction> named[] = {
        {"silu", silu},
        {"swish", silu},
        {"gelu", gelu},
        {"gelu_pytorch_tanh", geluApproximate},
        {"gelu_new", geluApproximate},
        {"gelu_fast", geluApproximate},
        {"relu", relu},
        {"relu2", reluSquared},
        {"sigmoid", sigmoid},
    };
    // Names must match exactly, including case. Several names share a function: "swish" gives
    // silu, and "gelu_new" gives geluApproximate.
    for (const auto& [key, function] : named) {
        if (key == name) {
            return function;
        }
    }
    // An unknown name throws, so a caller never receives a null function.
    throw tensor::InvalidArgument("[activation] Unknown activation \"" + std::string(name) + "\".");
}

} // namespace nn
