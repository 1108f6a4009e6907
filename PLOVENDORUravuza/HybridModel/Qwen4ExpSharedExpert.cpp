/*
 * Runs the shared expert's forward pass: the gate and up projections each take the input, their
 * gated product goes through the down projection, and the result has the input's width again. All
 * three layers are built without bias and from the same optional packing.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSharedExpert.hpp"

#include "Libraries/NN/Activations.hpp"
#include "Libraries/Tensor/Compile.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"

namespace ploven {

Qwen4ExpSharedExpert::Qwen4ExpSharedExpert(std::int64_t inputDimensions, std::int64_t hiddenDimensions,
                                           const std::optional<Qwen4ExpQuantizationSpec>& quantization)
    : gateProj_(qwen4ExpLinear(inputDimensions, hiddenDimensions, false, quantization)),
      upProj_(qwen4ExpLinear(inputDimensions, hiddenDimensions, false, quantization)),
      downProj_(qwen4ExpLinear(hiddenDimensions, inputDimensions, false, quantization)) {
    registerModule("gate_proj", gateProj_);
    registerModule("up_proj", upProj_);
    registerModule("down_proj", downProj_);
}

tensor::Array Qwen4ExpSharedExpert::operator()(const tensor::Array& x) const {
    const tensor::Array gate = (*gateProj_)(x);
    const tensor::Array up = (*upProj_)(x);
    // Made once, on the first call of any instance, and shared by all of them; C++ makes that
    // initialisation safe between threads.
    static const auto compiledSwiglu = tensor::compile(nn::swiglu);
    const tensor::Array activated = useCompiledActivation_ ? compiledSwiglu(gate, up) : nn::silu(gate) * up;
    return (*downProj_)(activated);
}

} // namespace ploven
