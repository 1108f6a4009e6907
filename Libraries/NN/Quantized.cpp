#include "Libraries/NN/Quantized.hpp"

#include "Libraries/Tensor/ops/quantized/QuantizedFormat.hpp"

namespace nn {

Quantized::Quantized(const char* layer, const tensor::Array& weight, tensor::Array scales,
                     std::optional<tensor::Array> biases, int groupSize,
                     int bits, tensor::QuantizationMode mode)
    : scales_(std::move(scales)), biases_(std::move(biases)), groupSize_(groupSize), bits_(bits), mode_(mode) {
    const tensor::quantized::Layout layout = tensor::quantized::resolveLayout(layer, groupSize, bits, mode);
    tensor::quantized::checkPackedOperands(layer, layout, weight, scales_, biases_);
}

} // namespace nn
