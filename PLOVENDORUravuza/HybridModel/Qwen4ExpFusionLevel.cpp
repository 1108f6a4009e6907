/*
 * Joins several linear layers into one by stacking their parameters along axis 0, and turns an
 * integer into a checked fusion level. The join runs in two passes: the first settles that the
 * list is uniformly plain or uniformly quantised and gathers the weights, the second compares
 * quantisation settings and gathers scales and biases. List order fixes the output order, so a
 * caller splits the joined result at the running sums of the layers' output sizes.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpFusionLevel.hpp"

#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

namespace ploven {
namespace {

using tensor::Array;

// The joined bias, with zeros for the parts of layers without one; nothing when no layer has a bias.
std::optional<Array> fusedLinearBias(const std::vector<std::shared_ptr<nn::Linear>>& linears) {
    bool any = false;
    for (const auto& linear : linears) {
        any = any || linear->bias().has_value();
    }
    if (!any) {
        return std::nullopt;
    }
    std::vector<Array> parts;
    for (const auto& linear : linears) {
        // Zeros keep each bias entry on its own output row: with 4 and 3 outputs and a bias only
        // on the second layer, the result is 4 zeros, then its 3 values.
        parts.push_back(linear->bias() ? *linear->bias() : tensor::zeros({linear->shape().first}));
    }
    return tensor::concatenate(parts, 0);
}

}  // namespace

std::optional<Qwen4ExpFusionLevel> qwen4ExpFusionLevel(int rawValue) {
    // The bounds must follow the enum's first and last values; the cast itself would accept 10 and
    // yield an unnamed level.
    if (rawValue < 0 || rawValue > 9) {
        return std::nullopt;
    }
    return static_cast<Qwen4ExpFusionLevel>(rawValue);
}

std::shared_ptr<nn::Linear> qwen4ExpFuseLinear(const std::vector<std::shared_ptr<nn::Linear>>& linears) {
    qwen4ExpPrecondition(linears.size() >= 2, "qwen4ExpFuseLinear: at least two layers are needed");
    // Null here means a plain list; the size check above must come first, since front() needs a
    // non-empty vector.
    const auto first = std::dynamic_pointer_cast<nn::QuantizedLinear>(linears.front());
    std::vector<Array> weights;
    for (const auto& linear : linears) {
        const auto quantized = std::dynamic_pointer_cast<nn::QuantizedLinear>(linear);
        qwen4ExpPrecondition((quantized != nullptr) == (first != nullptr),
                             "qwen4ExpFuseLinear: plain and quantised layers cannot be joined");
        weights.push_back(linear->weight());
    }
    const auto bias = fusedLinearBias(linears);
    if (!first) {
        return std::make_shared<nn::Linear>(tensor::concatenate(weights, 0), bias);
    }
    std::vector<Array> scales, biases;
    for (const auto& linear : linears) {
        const auto quantized = std::dynamic_pointer_cast<nn::QuantizedLinear>(linear);
        // The first pass has established that every layer is quantised here, so the cast is not
        // null.
        qwen4ExpPrecondition(quantized->groupSize() == first->groupSize() && quantized->bits() == first->bits() &&
                                 quantized->mode() == first->mode(),
                             "qwen4ExpFuseLinear: the layers are quantised differently");
        // These are the quantisation offsets, not the additive bias, and have no zero filling: a
        // gap would leave fewer bias rows than weight rows.
        qwen4ExpPrecondition(quantized->biases().has_value() == first->biases().has_value(),
                             "qwen4ExpFuseLinear: quantisation biases on some layers only");
        scales.push_back(quantized->scales());
        if (quantized->biases()) {
            biases.push_back(*quantized->biases());
        }
    }
    return std::make_shared<nn::QuantizedLinear>(
        tensor::concatenate(weights, 0), bias, tensor::concatenate(scales, 0),
        biases.empty() ? std::nullopt : std::optional<Array>(tensor::concatenate(biases, 0)), first->groupSize(),
        first->bits(), first->mode());
}

}  // namespace ploven
