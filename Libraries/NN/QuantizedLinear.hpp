#pragma once

// A linear layer over packed weights (see tensor::quantize): weight uint32 [outputDimensions, inputDimensions ·
// bits / 32], scales and (affine) biases [outputDimensions, inputDimensions / groupSize], optional float bias.
// Its parameters are frozen when built. Subclasses may change the call (for example convert the input first).

#include "Libraries/NN/Linear.hpp"

#include <memory>
#include <span>
#include <vector>

namespace nn {

class QuantizedLinear : public Linear, public Quantized {
public:
    // Quantised zero placeholders.
    QuantizedLinear(std::int64_t inputDimensions, std::int64_t outputDimensions, bool bias = true, int groupSize = 64,
                    int bits = 4, tensor::QuantizationMode mode = tensor::QuantizationMode::affine);
    // Quantises the float matrix `weight` [outputDimensions, inputDimensions].
    QuantizedLinear(const Array& weight, std::optional<Array> bias, int groupSize = 64, int bits = 4,
                    tensor::QuantizationMode mode = tensor::QuantizationMode::affine);
    // Takes packed weights as they are (checked against the packing).
    QuantizedLinear(Array weight, std::optional<Array> bias, Array scales, std::optional<Array> biases,
                    int groupSize, int bits, tensor::QuantizationMode mode);

    Array operator()(const Array& x) const override;
    std::pair<std::int64_t, std::int64_t> shape() const override;
    // Refuses: the layer is quantised already.
    std::shared_ptr<Module> toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const override;

private:
    QuantizedLinear(tensor::QuantizedArrays packed, std::optional<Array> bias, int groupSize, int bits,
                    tensor::QuantizationMode mode);
};

// Each layer's product with the one input x, as its own call gives it. Packed layers alike (of this class, one
// group size, bits and mode, one input width) multiply x's rows quantised once for all of them, in one pass over
// the pool (tensor::quantizedMatmuls); any other mix takes the layers' own calls.
std::vector<Array> productsOfOneInput(const Array& x, std::span<const std::shared_ptr<Linear>> layers);

} // namespace nn
