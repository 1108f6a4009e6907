/*
 * A linear layer whose weight stays packed while its bias stays float, and a helper that applies
 * several such layers to one input in a single joint product. The constructors delegate step by
 * step to the one taking packed arrays, which checks, registers and freezes. productsOfOneInput
 * gives its results in the order of the layers, whether or not they could be joined.
 */
#include "Libraries/NN/QuantizedLinear.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"

#include <typeinfo>

namespace nn {

// The temporary Linear only supplies a weight, so it is built without a bias; the bias is made
// here and passed down the chain unquantised.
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

// Linear is built before Quantized, which reads the finished weight_ rather than the moved-from
// parameter.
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
    // The last axis of weight_ counts uint32 words, so the input width has to be worked out: 128
    // words at 4 bits hold 128 · 32 / 4 = 1024 values.
    return {weight_.dim(0), unpackedLength(weight_)};
}

std::shared_ptr<Module> QuantizedLinear::toQuantized(int, int, tensor::QuantizationMode) const {
    throw tensor::InvalidArgument("[QuantizedLinear] The layer is quantised already.");
}

std::vector<Array> productsOfOneInput(const Array& x, std::span<const std::shared_ptr<Linear>> layers) {
    std::vector<const QuantizedLinear*> packed;
    for (const std::shared_ptr<Linear>& layer : layers) {
        // A subclass may change the call, so only this class's own is shared.
        if (layer && typeid(*layer) == typeid(QuantizedLinear)) {
            const auto* quantized = static_cast<const QuantizedLinear*>(layer.get());
            // The first eligible layer is compared with itself and so gets in; it then sets the
            // packing that later ones must match.
            const QuantizedLinear* first = packed.empty() ? quantized : packed.front();
            // The input widths must agree because x is shared; the output widths may differ.
            if (quantized->groupSize() == first->groupSize() && quantized->bits() == first->bits() &&
                quantized->mode() == first->mode() && quantized->shape().second == first->shape().second) {
                packed.push_back(quantized);
            }
        }
    }
    std::vector<Array> products;
    // All or nothing: a single layer that does not match sends the whole list through separate
    // calls, as does a list of fewer than two.
    if (packed.size() < 2 || packed.size() != layers.size()) {
        for (const std::shared_ptr<Linear>& layer : layers) {
            products.push_back((*layer)(x));
        }
        return products;
    }
    std::vector<tensor::QuantizedArrays> weights;
    for (const QuantizedLinear* layer : packed) {
        // No layer was left out at this point, so index i means the same layer in packed, weights
        // and products.
        weights.push_back({layer->weight(), layer->scales(), layer->biases()});
    }
    const QuantizedLinear& first = *packed.front();
    products = tensor::quantizedMatmuls(x, weights, first.groupSize(), first.bits(), first.mode());
    for (std::size_t i = 0; i < packed.size(); ++i) {
        // The joint product covers the weights alone, and some layers may have a bias while others
        // have none.
        if (const std::optional<Array>& bias = packed[i]->bias()) {
            products[i] = tensor::add(products[i], *bias);
        }
    }
    return products;
}

} // namespace nn
