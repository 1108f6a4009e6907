/*
 * Turns the decoded quantisation section into a checked packing and builds the layers that use it.
 * modelWide() and experts() pick the values and pass them through specOf(), whose empty result
 * means no quantisation. The two layer builders take that optional: empty gives a plain layer,
 * otherwise a quantized one made from placeholder arrays of the packed shapes.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"

#include "Libraries/NN/QuantizedLinear.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizedPlaceholders.hpp"

namespace ploven {

namespace {

std::optional<Qwen4ExpQuantizationSpec> specOf(std::int64_t groupSize, std::int64_t bits,
                                               const std::optional<std::string>& modeText) {
    // Without a mode, or with a name the tensor library does not know, the layers are built
    // unquantized and no default mode is assumed. Group size and bits are checked only once the
    // mode is known, so 7 bits stops the process with a known mode and goes unnoticed without one.
    if (!modeText) return std::nullopt;
    const std::optional<tensor::QuantizationMode> mode = tensor::quantizationModeFromName(*modeText);
    if (!mode) return std::nullopt;
    return Qwen4ExpQuantizationSpec(groupSize, bits, *mode);
}

}  // namespace

Qwen4ExpQuantizationSpec::Qwen4ExpQuantizationSpec(std::int64_t groupSize, std::int64_t bits,
                                                   tensor::QuantizationMode mode)
    : groupSize(groupSize), bits(bits), mode(mode) {
    // A spec that exists has passed this check at construction, which the layer builders rely on,
    // as they do not repeat it.
    qwen4ExpPrecondition(isValid(groupSize, bits), "quantization group size > 0 and bits in {2, 3, 4, 5, 6, 8}");
}

const std::set<std::int64_t>& Qwen4ExpQuantizationSpec::supportedBits() {
    // Built once, on first use, so the returned reference stays valid between calls.
    static const std::set<std::int64_t> bits{2, 3, 4, 5, 6, 8};
    return bits;
}

bool Qwen4ExpQuantizationSpec::isValid(std::int64_t groupSize, std::int64_t bits) {
    return groupSize > 0 && supportedBits().count(bits) != 0;
}

std::optional<Qwen4ExpQuantizationSpec> Qwen4ExpQuantizationSpec::modelWide(
    const std::optional<Qwen4ExpQuantization>& section) {
    if (!section) return std::nullopt;
    return specOf(section->groupSize, section->bits, section->mode);
}

std::optional<Qwen4ExpQuantizationSpec> Qwen4ExpQuantizationSpec::experts(
    const std::optional<Qwen4ExpQuantization>& section) {
    if (!section) return std::nullopt;
    // An override replaces the model's packing whole: nothing is inherited field by field, so an
    // override without a mode leaves the experts unquantized even when the rest of the model is
    // packed.
    if (section->experts) return specOf(section->experts->groupSize, section->experts->bits, section->experts->mode);
    return modelWide(section);
}

std::shared_ptr<nn::Linear> qwen4ExpLinear(std::int64_t inputDimensions, std::int64_t outputDimensions, bool bias,
                                           const std::optional<Qwen4ExpQuantizationSpec>& quantization) {
    if (!quantization) return std::make_shared<nn::Linear>(inputDimensions, outputDimensions, bias);
    // The placeholders take outputs before inputs, the reverse of this function's own parameters.
    const Qwen4ExpQuantizedPlaceholders packed(outputDimensions, inputDimensions, *quantization);
    std::optional<tensor::Array> additive;
    // This is the layer's additive bias, one value per output, and is separate from packed.biases,
    // which belong to the quantisation along with the scales.
    if (bias) additive = nn::placeholder({outputDimensions}, 0, tensor::Dtype::bfloat16);
    return std::make_shared<nn::QuantizedLinear>(packed.weight, std::move(additive), packed.scales, packed.biases,
                                                 static_cast<int>(quantization->groupSize),
                                                 static_cast<int>(quantization->bits), quantization->mode);
}

std::shared_ptr<nn::SwitchLinear> qwen4ExpSwitchLinear(std::int64_t inputDimensions, std::int64_t outputDimensions,
                                                       std::int64_t numExperts,
                                                       const std::optional<Qwen4ExpQuantizationSpec>& quantization) {
    if (!quantization) {
        return std::make_shared<nn::SwitchLinear>(inputDimensions, outputDimensions, numExperts, false);
    }
    // The extra argument gives the placeholders their expert count; the quantized layer is not
    // told it separately. Neither branch has an additive bias.
    const Qwen4ExpQuantizedPlaceholders packed(outputDimensions, inputDimensions, *quantization, numExperts);
    return std::make_shared<nn::QuantizedSwitchLinear>(packed.weight, std::nullopt, packed.scales, packed.biases,
                                                       static_cast<int>(quantization->groupSize),
                                                       static_cast<int>(quantization->bits), quantization->mode);
}

}  // namespace ploven
