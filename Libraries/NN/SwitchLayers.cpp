/*
 * Multiplies each row block by the matrix of the expert its index names, in float or packed form,
 * and builds a gated MLP from three such layers. The float layer owns the weight and bias, and the
 * packed layer inherits both, replacing the product but sharing addBias. SwitchGLU passes one set
 * of indices to all its projections, so an expert's gate, up and down matrices are used together.
 * It returns the experts' outputs separately, without weighting or summing them.
 */
#include "Libraries/NN/SwitchLayers.hpp"

#include "Libraries/NN/Activations.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"


namespace nn {

SwitchLinear::SwitchLinear(std::int64_t inputDimensions, std::int64_t outputDimensions, std::int64_t numExperts,
                           bool bias)
    : SwitchLinear(placeholder({numExperts, outputDimensions, inputDimensions}),
                   bias ? std::optional<Array>(placeholder({numExperts, outputDimensions})) : std::nullopt) {}

SwitchLinear::SwitchLinear(Array weight, std::optional<Array> bias) : weight_(std::move(weight)), bias_(std::move(bias)) {
    if (weight_.ndim() != 3) {
        throw tensor::InvalidArgument("[SwitchLinear] The weight must be [experts, outputs, inputs], not " +
                                      tensor::shapeText(weight_.shape()) + ".");
    }
    // Just the first two axes are compared, so the check also holds for packed weights, whose last
    // axis counts 32-bit words instead of inputs.
    if (bias_ && bias_->shape() != tensor::Shape{weight_.dim(0), weight_.dim(1)}) {
        throw tensor::InvalidArgument("[SwitchLinear] The bias of shape " + tensor::shapeText(bias_->shape()) +
                                      " does not match the weight's experts and outputs.");
    }
    registerParameter("weight", weight_);
    registerParameter("bias", bias_);
}

// Picks each index's bias row to go with the product computed from the same indices. For indices
// [B, T, k] the rows are [B, T, k, outputs]; the added axis makes them [B, T, k, 1, outputs], to
// fit y of [B, T, k, M, outputs].
Array SwitchLinear::addBias(const Array& y, const Array& indices) const {
    if (!bias_) {
        return y;
    }
    // [..., outputs] per index, broadcast over the M rows of each product.
    return tensor::add(y, tensor::expandDims(tensor::take(*bias_, indices, 0), -2));
}

Array SwitchLinear::operator()(const Array& x, const Array& indices, bool sortedIndices) const {
    // Inputs are rows and each matrix is stored [outputs, inputs], so the product needs the
    // transpose. Only the experts are gathered by index; x is given no indices and its batch axes
    // broadcast.
    return addBias(tensor::gatherMm(x, tensor::swapAxes(weight_, -1, -2), std::nullopt, indices, sortedIndices), indices);
}

std::pair<std::int64_t, std::int64_t> SwitchLinear::shape() const { return {weight_.dim(1), weight_.dim(2)}; }

std::shared_ptr<Module> SwitchLinear::toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const {
    return std::make_shared<QuantizedSwitchLinear>(*this, groupSize, bits, mode);
}

// Packs the weight alone; the bias is carried over as it is and still added in float by addBias.
QuantizedSwitchLinear::QuantizedSwitchLinear(const SwitchLinear& other, int groupSize, int bits,
                                             tensor::QuantizationMode mode)
    : QuantizedSwitchLinear(quantizeWeights(other.weight(), groupSize, bits, mode), other.bias(), groupSize, bits, mode) {}

QuantizedSwitchLinear::QuantizedSwitchLinear(tensor::QuantizedArrays packed, std::optional<Array> bias, int groupSize,
                                             int bits, tensor::QuantizationMode mode)
    : QuantizedSwitchLinear(std::move(packed.weight), std::move(bias), std::move(packed.scales),
                            std::move(packed.biases), groupSize, bits, mode) {}

QuantizedSwitchLinear::QuantizedSwitchLinear(Array weight, std::optional<Array> bias, Array scales,
                                             std::optional<Array> biases, int groupSize, int bits,
                                             tensor::QuantizationMode mode)
    : SwitchLinear(std::move(weight), std::move(bias)),
      Quantized("QuantizedSwitchLinear", weight_, std::move(scales), std::move(biases), groupSize, bits, mode) {
    registerParameter("scales", scales_);
    registerParameter("biases", biases_);
    // Comes last, after the base constructor has registered weight and bias and this one scales
    // and biases.
    freeze();
}

Array QuantizedSwitchLinear::operator()(const Array& x, const Array& indices, bool sortedIndices) const {
    // The packed matrix is not transposed beforehand as in the float layer, since its words run
    // along the input axis; the `true` asks the product to do it.
    return addBias(tensor::gatherQmm(x, weight_, scales_, biases_, std::nullopt, indices, true, groupSize(), bits(),
                                     mode(), sortedIndices),
                   indices);
}

std::pair<std::int64_t, std::int64_t> QuantizedSwitchLinear::shape() const {
    // The last axis holds packed words, so the input width has to be worked back: at 4 bits, 64
    // words stand for 64 · 32 / 4 = 512 inputs.
    return {weight_.dim(1), unpackedLength(weight_)};
}

std::shared_ptr<Module> QuantizedSwitchLinear::toQuantized(int, int, tensor::QuantizationMode) const {
    throw tensor::InvalidArgument("[QuantizedSwitchLinear] The layer is quantised already.");
}

// An empty activation falls back to swiglu. The down projection swaps the two widths, so the
// output is as wide as the input.
SwitchGLU::SwitchGLU(std::int64_t inputDimensions, std::int64_t hiddenDimensions, std::int64_t numExperts,
                     Activation activation, bool bias)
    : gateProj_(std::make_shared<SwitchLinear>(inputDimensions, hiddenDimensions, numExperts, bias)),
      upProj_(std::make_shared<SwitchLinear>(inputDimensions, hiddenDimensions, numExperts, bias)),
      downProj_(std::make_shared<SwitchLinear>(hiddenDimensions, inputDimensions, numExperts, bias)),
      activation_(activation ? std::move(activation) : Activation(swiglu)) {
    registerModule("gate_proj", gateProj_);
    registerModule("up_proj", upProj_);
    registerModule("down_proj", downProj_);
}

Array SwitchGLU::operator()(const Array& x, const Array& indices) const {
    // [..., 1, 1, D]: one row per token, broadcast against its k experts.
    const Array rows = tensor::expandDims(x, {-2, -3});
    // For x [B, T, D] and indices [B, T, k], rows are [B, T, 1, 1, D] and hidden is [B, T, k, 1,
    // hiddenDimensions]. The gate must stay the first argument of the activation.
    const Array hidden = activation_((*gateProj_)(rows, indices), (*upProj_)(rows, indices));
    // hidden already has one block per chosen expert, so its batch axes match the indices
    // directly; squeezing the single-row axis leaves [B, T, k, D].
    return tensor::squeeze((*downProj_)(hidden, indices), {-2});
}

} // namespace nn
