#pragma once

// The two faces of quantisation in the layer library: a layer that can give a quantised form of itself, and a
// quantised layer's packing (group size, bits, mode, scales and affine biases), both read by whole-module
// quantisation.

#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <memory>
#include <optional>

namespace nn {

class Module;

// tensor::quantize, except that a weight whose rows are all one row (a placeholder) is quantised once per row
// and broadcast, so that quantising a model of placeholders takes no memory.
tensor::QuantizedArrays quantizeWeights(const tensor::Array& weight, int groupSize, int bits,
                                        tensor::QuantizationMode mode);

class Quantizable {
public:
    virtual ~Quantizable() = default;
    // A new module holding this layer's weights quantised, sharing nothing it could change.
    virtual std::shared_ptr<Module> toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const = 0;
};

// The packing of a layer's uint32 weight [..., N, K · bits / 32]: scales and (affine) biases [..., N, K / groupSize].
// A layer registers scales_ and biases_ as its parameters "scales" and "biases".
class Quantized {
public:
    // Checks the arrays against the packing; throws tensor::InvalidArgument naming `layer`.
    Quantized(const char* layer, const tensor::Array& weight, tensor::Array scales, std::optional<tensor::Array> biases,
              int groupSize, int bits, tensor::QuantizationMode mode);
    virtual ~Quantized() = default;

    int groupSize() const { return groupSize_; }
    int bits() const { return bits_; }
    tensor::QuantizationMode mode() const { return mode_; }
    const tensor::Array& scales() const { return scales_; }
    const std::optional<tensor::Array>& biases() const { return biases_; }
    // K, the float values of a weight row.
    std::int64_t unpackedLength(const tensor::Array& weight) const { return weight.dim(-1) * 32 / bits_; }

protected:
    tensor::Array scales_;
    std::optional<tensor::Array> biases_;

private:
    int groupSize_;
    int bits_;
    tensor::QuantizationMode mode_;
};

} // namespace nn
