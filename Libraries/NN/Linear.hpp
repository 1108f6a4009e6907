#pragma once

// y = x · weightᵀ + bias over the last axis. weight [outputDimensions, inputDimensions], bias [outputDimensions].

#include "Libraries/NN/Module.hpp"
#include "Libraries/NN/Quantized.hpp"

#include <optional>
#include <utility>

namespace nn {

class Linear : public Module, public Quantizable {
public:
    // Zero placeholders (float32).
    Linear(std::int64_t inputDimensions, std::int64_t outputDimensions, bool bias = true);
    explicit Linear(Array weight, std::optional<Array> bias = std::nullopt);

    virtual Array operator()(const Array& x) const;

    const Array& weight() const { return weight_; }
    const std::optional<Array>& bias() const { return bias_; }
    // (outputDimensions, inputDimensions) of the float matrix.
    virtual std::pair<std::int64_t, std::int64_t> shape() const;

    std::shared_ptr<Module> toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const override;

protected:
    Array weight_;
    std::optional<Array> bias_;
};

} // namespace nn
