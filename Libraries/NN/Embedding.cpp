/*
 * Looks up rows of a weight matrix by id and reuses the same matrix, transposed, as an output
 * projection. Both constructors end in the one taking an array, so the rank check and the
 * registration are written once.
 */
#include "Libraries/NN/Embedding.hpp"

#include "Libraries/NN/QuantizedEmbedding.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"


namespace nn {

Embedding::Embedding(std::int64_t embeddingCount, std::int64_t dimensions)
    : Embedding(placeholder({embeddingCount, dimensions})) {}

Embedding::Embedding(Array weight) : weight_(std::move(weight)) {
    // Reads the member, because the argument has already been moved from.
    if (weight_.ndim() != 2) {
        throw tensor::InvalidArgument("[Embedding] The table must be a matrix, not of shape " +
                                      tensor::shapeText(weight_.shape()) + ".");
    }
    registerParameter("weight", weight_);
}

Array Embedding::operator()(const Array& ids) const { return tensor::take(weight_, ids, 0); }

Array Embedding::asLinear(const Array& x) const { return tensor::matmul(x, tensor::transpose(weight_)); }

// Returns a new module and leaves this one unchanged; swapping it in is up to the caller.
std::shared_ptr<Module> Embedding::toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const {
    return std::make_shared<QuantizedEmbedding>(weight_, groupSize, bits, mode);
}

} // namespace nn
