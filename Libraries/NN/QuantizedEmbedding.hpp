#pragma once

// An embedding table kept packed (weight uint32 [embeddingCount, dimensions · bits / 32], scales and affine
// biases [embeddingCount, dimensions / groupSize]): looked-up rows are dequantised, and asLinear is a quantised
// matrix product. Its parameters are frozen when built.

#include "Libraries/NN/Embedding.hpp"

#include <optional>

namespace nn {

class QuantizedEmbedding : public Embedding, public Quantized {
public:
    QuantizedEmbedding(std::int64_t embeddingCount, std::int64_t dimensions, int groupSize = 64, int bits = 4,
                       tensor::QuantizationMode mode = tensor::QuantizationMode::affine);
    // Quantises the float table.
    QuantizedEmbedding(const Array& weight, int groupSize, int bits, tensor::QuantizationMode mode);
    // Takes a packed table as it is (checked against the packing).
    QuantizedEmbedding(Array weight, Array scales, std::optional<Array> biases, int groupSize, int bits,
                       tensor::QuantizationMode mode);

    Array operator()(const Array& ids) const override;
    Array asLinear(const Array& x) const override;
    // Refuses: the table is quantised already.
    std::shared_ptr<Module> toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const override;

private:
    QuantizedEmbedding(tensor::QuantizedArrays packed, int groupSize, int bits, tensor::QuantizationMode mode);
};

} // namespace nn
