#include "Libraries/NN/QuantizedLinear.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"

namespace nn {

QuantizedLinear::QuantizedLinear(std::int64_t inputDimensions, std::int64_t outputDimensions, bool bias,
                                 int groupSize, int bits, tensor::QuantizationMode mode)
    : QuantizedLinear(Linear(inputDimensions, outputDimensions, false).weight(),
                      bias ? std::optional<Array>(placeholder({outputDimensions})) : std::nullopt, groupSize, bits,
                      mode) {}

QuantizedLinear::QuantizedLinear(const Array& weight, std::optional<Array> bias, int groupSize, int bits,
                                 tensor::QuantizationMode mode)
    : QuantizedLinear(quantizeWeights(weight, groupSize, bits, mode), std::move(bias), groupSize, bits, mode) {}

QuantizedLinear::QuantizedLinear(tensor::QuantizedArrays packed, std::optional<Array> bias, int groupSize, int bits,
                                 tensor::QuantizationMode mode)
    : QuantizedLinear(std::move(packed.weight), std::move(bias), std::move(packed.scales), std::move(packed.biases),
                      groupSize, bits, mode) {}

QuantizedLinear::QuantizedLinear(Array weight, std::optional<Array> bias, Array scales, std::optional<Array> biases,
                                 int groupSize, int bits, tensor::QuantizationMode mode)
    : Linear(std::move(weight), std::move(bias)),
      Quantized("QuantizedLinear", weight_, std::move(scales), std::move(biases), groupSize, bits, mode) {
    registerParameter("scales", scales_);
    registerParameter("biases", biases_);
    freeze();
}

Array QuantizedLinear::operator()(const Array& x) const {
    Array y = tensor::quantizedMatmul(x, weight_, scales_, biases_, true, groupSize(), bits(), mode());
    return bias_ ? tensor::add(y, *bias_) : y;
}

std::pair<std::int64_t, std::int64_t> QuantizedLinear::shape() const {
    return {weight_.dim(0), unpackedLength(weight_)};
}

std::shared_ptr<Module> QuantizedLinear::toQuantized(int, int, tensor::QuantizationMode) const {
    throw tensor::InvalidArgument("[QuantizedLinear] The layer is quantised already.");
}

} // namespace nn
