/*
 * Packs float weights, with a short cut for a weight that repeats one row, and checks that packed
 * arrays agree with their group size, bits and mode before a layer is built on them.
 */
#include "Libraries/NN/Quantized.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedFormat.hpp"

#include <algorithm>

namespace nn {

tensor::QuantizedArrays quantizeWeights(const tensor::Array& weight, int groupSize, int bits,
                                        tensor::QuantizationMode mode) {
    const auto& strides = weight.strides();
    // A stride of 0 on every axis but the last means all rows read the same memory. The ndim test
    // comes first because end() - 1 needs at least one stride.
    const bool rowsRepeat = weight.ndim() >= 2 && std::all_of(strides.begin(), strides.end() - 1,
                                                              [](std::int64_t stride) { return stride == 0; });
    if (!rowsRepeat) {
        return tensor::quantize(weight, groupSize, bits, mode);
    }
    tensor::Shape one(weight.shape().size(), 1);
    one.back() = weight.dim(-1);
    const tensor::QuantizedArrays row =
        tensor::quantize(tensor::slice(weight, tensor::Shape(one.size(), 0), one), groupSize, bits, mode);
    const auto spread = [&](const tensor::Array& packed) {
        tensor::Shape shape = weight.shape();
        // Only the last extent differs from the float weight: a row of 512 values at 4 bits in
        // groups of 64 packs into 64 words and has 8 scales.
        shape.back() = packed.dim(-1);
        return tensor::broadcastTo(packed, shape);
    };
    return {spread(row.weight), spread(row.scales),
            row.biases ? std::optional<tensor::Array>(spread(*row.biases)) : std::nullopt};
}

Quantized::Quantized(const char* layer, const tensor::Array& weight, tensor::Array scales,
                     std::optional<tensor::Array> biases, int groupSize,
                     int bits, tensor::QuantizationMode mode)
    : scales_(std::move(scales)), biases_(std::move(biases)), groupSize_(groupSize), bits_(bits), mode_(mode) {
    const tensor::quantized::Layout layout = tensor::quantized::resolveLayout(layer, groupSize, bits, mode);
    // Reads the members, since the scales and biases parameters have been moved from by now.
    tensor::quantized::checkPackedOperands(layer, layout, weight, scales_, biases_);
}

} // namespace nn
