#include "Libraries/NN/QuantizedLinear.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"

#include <typeinfo>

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

std::vector<Array> applyLinears(const Array& x, const std::vector<const Linear*>& layers) {
    std::vector<std::size_t> shared;
    std::vector<tensor::QuantizedMatrix> matrices;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (typeid(*layers[i]) == typeid(QuantizedLinear)) {
            const auto& layer = static_cast<const QuantizedLinear&>(*layers[i]);
            shared.push_back(i);
            matrices.push_back({layer.weight(), layer.scales(), layer.biases(), layer.groupSize(), layer.bits(),
                                layer.mode()});
        }
    }
    std::vector<std::optional<Array>> shareds(layers.size());
    if (shared.size() > 1) {
        std::vector<Array> products = tensor::quantizedMatmuls(x, matrices);
        for (std::size_t j = 0; j < shared.size(); ++j) {
            const auto& bias = layers[shared[j]]->bias();
            shareds[shared[j]] = bias ? tensor::add(products[j], *bias) : std::move(products[j]);
        }
    }
    std::vector<Array> outputs;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        outputs.push_back(shareds[i] ? std::move(*shareds[i]) : (*layers[i])(x));
    }
    return outputs;
}

} // namespace nn
