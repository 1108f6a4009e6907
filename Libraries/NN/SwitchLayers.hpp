#pragma once

// Expert layers of mixtures of experts: one weight matrix per expert, each token multiplied by the matrices of the
// experts chosen for it, as one gathered product (no loop over experts).

#include "Libraries/NN/Module.hpp"
#include "Libraries/NN/Quantized.hpp"

#include <functional>
#include <optional>

namespace nn {

// weight [numExperts, outputDimensions, inputDimensions], bias [numExperts, outputDimensions].
class SwitchLinear : public Module, public Quantizable {
public:
    // Zero placeholders (float32).
    SwitchLinear(std::int64_t inputDimensions, std::int64_t outputDimensions, std::int64_t numExperts, bool bias = true);
    SwitchLinear(Array weight, std::optional<Array> bias);

    // x [..., M, inputDimensions] with batch axes that broadcast against indices [...] (expert numbers) →
    // broadcast batch + [M, outputDimensions]: row block i uses expert indices[i]. `sortedIndices` says the
    // indices are grouped by expert already.
    virtual Array operator()(const Array& x, const Array& indices, bool sortedIndices = false) const;

    const Array& weight() const { return weight_; }
    const std::optional<Array>& bias() const { return bias_; }
    std::int64_t numExperts() const { return weight_.dim(0); }
    // (outputDimensions, inputDimensions) of one expert's float matrix.
    virtual std::pair<std::int64_t, std::int64_t> shape() const;

    std::shared_ptr<Module> toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const override;

protected:
    Array addBias(const Array& y, const Array& indices) const;

    Array weight_;
    std::optional<Array> bias_;
};

// Packed expert matrices: weight uint32 [numExperts, outputDimensions, inputDimensions · bits / 32], scales and
// (affine) biases [numExperts, outputDimensions, inputDimensions / groupSize]. Frozen when built.
class QuantizedSwitchLinear : public SwitchLinear, public Quantized {
public:
    // Quantises a float expert layer's matrices.
    QuantizedSwitchLinear(const SwitchLinear& other, int groupSize = 64, int bits = 4,
                          tensor::QuantizationMode mode = tensor::QuantizationMode::affine);
    // Takes packed matrices as they are (checked against the packing).
    QuantizedSwitchLinear(Array weight, std::optional<Array> bias, Array scales, std::optional<Array> biases,
                          int groupSize, int bits, tensor::QuantizationMode mode);

    Array operator()(const Array& x, const Array& indices, bool sortedIndices = false) const override;
    std::pair<std::int64_t, std::int64_t> shape() const override;
    // Refuses: the layer is quantised already.
    std::shared_ptr<Module> toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const override;

private:
    QuantizedSwitchLinear(tensor::QuantizedArrays packed, std::optional<Array> bias, int groupSize, int bits,
                          tensor::QuantizationMode mode);
};

// The gated expert MLP: "gate_proj" and "up_proj" (inputDimensions → hiddenDimensions) and "down_proj" (back),
// combined as down(activation(gate(x), up(x))) per chosen expert.
class SwitchGLU : public Module {
public:
    using Activation = std::function<Array(const Array& gate, const Array& x)>;

    // The activation defaults to swiglu.
    SwitchGLU(std::int64_t inputDimensions, std::int64_t hiddenDimensions, std::int64_t numExperts,
              Activation activation = {}, bool bias = false);

    // x [..., inputDimensions], indices [..., k] → [..., k, inputDimensions]: the output of each of the k experts.
    Array operator()(const Array& x, const Array& indices) const;

    const std::shared_ptr<SwitchLinear>& gateProj() const { return gateProj_; }
    const std::shared_ptr<SwitchLinear>& upProj() const { return upProj_; }
    const std::shared_ptr<SwitchLinear>& downProj() const { return downProj_; }

private:
    std::shared_ptr<SwitchLinear> gateProj_;
    std::shared_ptr<SwitchLinear> upProj_;
    std::shared_ptr<SwitchLinear> downProj_;
    Activation activation_;
};

} // namespace nn
