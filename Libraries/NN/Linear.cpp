/*
 * Multiplies the last axis of its input by a weight matrix and adds an optional bias. The
 * constructor taking sizes makes placeholders and delegates to the one taking arrays, which checks
 * the shapes and registers both members.
 */
#include "Libraries/NN/Linear.hpp"

#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"


namespace nn {

Linear::Linear(std::int64_t inputDimensions, std::int64_t outputDimensions, bool bias)
    : Linear(placeholder({outputDimensions, inputDimensions}),
             bias ? std::optional<Array>(placeholder({outputDimensions})) : std::nullopt) {}

Linear::Linear(Array weight, std::optional<Array> bias) : weight_(std::move(weight)), bias_(std::move(bias)) {
    if (weight_.ndim() != 2) {
        throw tensor::InvalidArgument("[Linear] The weight must be a matrix, not of shape " +
                                      tensor::shapeText(weight_.shape()) + ".");
    }
    // A [3, 5] weight needs a bias of exactly [3]; a [1] or [1, 3] bias is refused here rather
    // than left to the addition.
    if (bias_ && bias_->shape() != tensor::Shape{weight_.dim(0)}) {
        throw tensor::InvalidArgument("[Linear] The bias of shape " + tensor::shapeText(bias_->shape()) +
                                      " does not match " + std::to_string(weight_.dim(0)) + " outputs.");
    }
    registerParameter("weight", weight_);
    registerParameter("bias", bias_);
}

Array Linear::operator()(const Array& x) const {
    // The weight is stored with outputs first, so it is transposed to take x [..., inputs] to
    // [..., outputs].
    Array y = tensor::matmul(x, tensor::transpose(weight_));
    return bias_ ? tensor::add(y, *bias_) : y;
}

std::pair<std::int64_t, std::int64_t> Linear::shape() const { return {weight_.dim(0), weight_.dim(1)}; }

std::shared_ptr<Module> Linear::toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const {
    return std::make_shared<QuantizedLinear>(weight_, bias_, groupSize, bits, mode);
}

} // namespace nn
