/*
 * Projects queries, keys and values, cuts each into heads, runs scaled dot-product attention on
 * the three and projects the joined heads to the output width. splitHeads and mergeHeads undo each
 * other, so the projections see [B, L, width] and only the attention call sees a heads axis.
 * createAdditiveCausalMask stands apart: operator() applies whatever mask its caller passes and
 * builds none itself.
 */
#include "Libraries/NN/MultiHeadAttention.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cmath>

namespace nn {

Array splitHeads(const Array& x, std::int64_t heads) {
    // heads <= 0 is tested before the remainder, so nothing is divided by zero.
    if (x.ndim() != 3 || heads <= 0 || x.dim(2) % heads != 0) {
        throw tensor::InvalidArgument("[splitHeads] Shape " + tensor::shapeText(x.shape()) + " does not split into " +
                                      std::to_string(heads) + " heads.");
    }
    // The order matters: with 8 heads [2, 10, 512] becomes [2, 10, 8, 64], then [2, 8, 10, 64].
    // Reshaping straight to the last shape would mix values of different positions.
    return tensor::transpose(tensor::reshape(x, {x.dim(0), x.dim(1), heads, x.dim(2) / heads}), {0, 2, 1, 3});
}

Array mergeHeads(const Array& x) {
    if (x.ndim() != 4) {
        throw tensor::InvalidArgument("[mergeHeads] Expected [B, heads, L, D], not " + tensor::shapeText(x.shape()) + ".");
    }
    return tensor::reshape(tensor::transpose(x, {0, 2, 1, 3}), {x.dim(0), x.dim(2), x.dim(1) * x.dim(3)});
}

Array createAdditiveCausalMask(std::int64_t n, std::int64_t offset, tensor::Dtype dtype) {
    const Array queries = tensor::expandDims(tensor::arange(static_cast<double>(offset), static_cast<double>(offset + n), 1,
                                                            tensor::Dtype::int32),
                                             1);
    // For n = 2 and offset = 3 the queries are the column 3, 4 and the keys the row 0 to 4; only
    // key 4 lies after query 3, so one element of the [2, 5] result is masked.
    const Array keys = tensor::expandDims(tensor::arange(0, static_cast<double>(offset + n), 1, tensor::Dtype::int32), 0);
    // Large but finite, so a row of masked scores still has a defined softmax.
    const Array masked = tensor::astype(tensor::less(queries, keys), dtype);
    return tensor::multiply(masked, tensor::scalarLike(-1e9, masked));
}

MultiHeadAttention::MultiHeadAttention(std::int64_t dimensions, std::int64_t numHeads, const Dimensions& sizes, bool bias)
    : numHeads_(numHeads) {
    const std::int64_t values = sizes.values.value_or(dimensions);
    // Only the two widths that are split into heads must divide; the input and output widths are
    // free.
    if (numHeads <= 0 || dimensions % numHeads != 0 || values % numHeads != 0) {
        throw tensor::InvalidArgument("[MultiHeadAttention] The widths must divide into " + std::to_string(numHeads) +
                                      " heads.");
    }
    const std::int64_t keyInput = sizes.keyInput.value_or(dimensions);
    queryProj_ = std::make_shared<Linear>(sizes.queryInput.value_or(dimensions), dimensions, bias);
    keyProj_ = std::make_shared<Linear>(keyInput, dimensions, bias);
    valueProj_ = std::make_shared<Linear>(sizes.valueInput.value_or(keyInput), values, bias);
    outProj_ = std::make_shared<Linear>(values, sizes.output.value_or(dimensions), bias);
    registerModule("query_proj", queryProj_);
    registerModule("key_proj", keyProj_);
    registerModule("value_proj", valueProj_);
    registerModule("out_proj", outProj_);
}

Array MultiHeadAttention::operator()(const Array& queries, const Array& keys, const Array& values,
                                     const tensor::fast::AttentionMask& mask) const {
    const Array q = splitHeads((*queryProj_)(queries), numHeads_);
    const Array k = splitHeads((*keyProj_)(keys), numHeads_);
    const Array v = splitHeads((*valueProj_)(values), numHeads_);
    // q is already split, so its last axis is the width of one head: 64 gives a scale of 0.125.
    const float scale = static_cast<float>(1 / std::sqrt(static_cast<double>(q.dim(-1))));
    return (*outProj_)(mergeHeads(tensor::fast::scaledDotProductAttention(q, k, v, scale, mask)));
}

} // namespace nn
