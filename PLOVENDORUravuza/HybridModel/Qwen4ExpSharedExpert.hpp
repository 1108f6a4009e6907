/*
 * Declares the shared expert as a module that owns its three projections and exposes them, so that
 * a caller can work with their weights directly instead of calling the layer.
 */
#pragma once

// The always-active expert of the mixture: down(silu(gate(x)) · up(x)).

#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Module.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"

#include <memory>
#include <optional>

namespace ploven {

class Qwen4ExpSharedExpert : public nn::Module {
public:
    Qwen4ExpSharedExpert(std::int64_t inputDimensions, std::int64_t hiddenDimensions,
                         const std::optional<Qwen4ExpQuantizationSpec>& quantization);

    tensor::Array operator()(const tensor::Array& x) const;
    // A one-way switch, since nothing here sets the flag back. It selects the compiled activation
    // for later calls; the projections stay as they are.
    void prepareCompiledActivation() { useCompiledActivation_ = true; }

    const std::shared_ptr<nn::Linear>& gateProj() const { return gateProj_; }
    const std::shared_ptr<nn::Linear>& upProj() const { return upProj_; }
    const std::shared_ptr<nn::Linear>& downProj() const { return downProj_; }
    bool useCompiledActivation() const { return useCompiledActivation_; }

private:
    std::shared_ptr<nn::Linear> gateProj_;
    std::shared_ptr<nn::Linear> upProj_;
    std::shared_ptr<nn::Linear> downProj_;
    bool useCompiledActivation_ = false;
};

} // namespace ploven
