/*
 * Looks up and multiplies with an embedding table that stays packed. The constructors delegate in
 * a chain, from sizes to float table to packed arrays, and end in the one that checks, registers
 * and freezes, so each way of building gives the same state. Lookup unpacks just the rows it
 * needs, while asLinear passes the packed arrays on whole.
 */
#include "Libraries/NN/QuantizedEmbedding.hpp"

#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

namespace nn {

QuantizedEmbedding::QuantizedEmbedding(std::int64_t embeddingCount, std::int64_t dimensions, int groupSize, int bits,
                                       tensor::QuantizationMode mode)
    : QuantizedEmbedding(Embedding(embeddingCount, dimensions).weight(), groupSize, bits, mode) {}

QuantizedEmbedding::QuantizedEmbedding(const Array& weight, int groupSize, int bits, tensor::QuantizationMode mode)
    : QuantizedEmbedding(quantizeWeights(weight, groupSize, bits, mode), groupSize, bits, mode) {}

QuantizedEmbedding::QuantizedEmbedding(tensor::QuantizedArrays packed, int groupSize, int bits,
                                       tensor::QuantizationMode mode)
    : QuantizedEmbedding(std::move(packed.weight), std::move(packed.scales), std::move(packed.biases), groupSize, bits,
                         mode) {}

// Embedding is the first base and fills weight_, which Quantized then checks; the weight parameter
// is already moved from at that point.
QuantizedEmbedding::QuantizedEmbedding(Array weight, Array scales, std::optional<Array> biases, int groupSize,
                                       int bits, tensor::QuantizationMode mode)
    : Embedding(std::move(weight)),
      Quantized("QuantizedEmbedding", weight_, std::move(scales), std::move(biases), groupSize, bits, mode) {
    registerParameter("scales", scales_);
    registerParameter("biases", biases_);
    // Comes after the registrations so that scales and biases are frozen along with the weight.
    freeze();
}

Array QuantizedEmbedding::operator()(const Array& ids) const {
    // Only the looked-up rows are dequantised.
    const Array flat = tensor::flatten(ids);
    // The same flat ids index all three arrays, so each row stays with its own scales and biases.
    const Array rows = tensor::take(weight_, flat, 0);
    const Array rowScales = tensor::take(scales_, flat, 0);
    const std::optional<Array> rowBiases =
        biases_ ? std::optional<Array>(tensor::take(*biases_, flat, 0)) : std::nullopt;
    const Array values = tensor::dequantize(rows, rowScales, rowBiases, groupSize(), bits(), mode());
    tensor::Shape shape = ids.shape();
    // The width comes from the dequantised values, as weight_ counts packed words. Ids of shape
    // [2, 5] give 10 rows, returned as [2, 5, dimensions].
    shape.push_back(values.dim(-1));
    return tensor::reshape(values, shape);
}

Array QuantizedEmbedding::asLinear(const Array& x) const {
    return tensor::quantizedMatmul(x, weight_, scales_, biases_, true, groupSize(), bits(), mode());
}

// Throws whatever the arguments; quantize skips Quantized layers, so only a direct call gets here.
std::shared_ptr<Module> QuantizedEmbedding::toQuantized(int, int, tensor::QuantizationMode) const {
    throw tensor::InvalidArgument("[QuantizedEmbedding] The table is quantised already.");
}

} // namespace nn
