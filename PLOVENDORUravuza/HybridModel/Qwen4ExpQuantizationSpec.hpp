#pragma once

// The packing a quantised layer of the hybrid model is built in, and the factories of the model's
// projections. A quantised layer is built straight in the checkpoint's storage layout from zero
// placeholders that take no memory, and the loaders replace them with the stored tensors, so no
// full-precision weight is ever allocated for it.

#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/SwitchLayers.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantization.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace ploven {

struct Qwen4ExpQuantizationSpec {
    // Values along the input axis that share one scale (and, affine, one bias); positive.
    std::int64_t groupSize;
    // One of supportedBits().
    std::int64_t bits;
    tensor::QuantizationMode mode;

    // The values must be valid (isValid); anything else stops the process.
    Qwen4ExpQuantizationSpec(std::int64_t groupSize, std::int64_t bits, tensor::QuantizationMode mode);

    // The model-wide packing of a section: none without a section, without a mode or with a mode other
    // than "affine", "mxfp4", "mxfp8", "nvfp4".
    static std::optional<Qwen4ExpQuantizationSpec> modelWide(const std::optional<Qwen4ExpQuantization>& section);
    // The routed experts' packing: the override alone when the section has one (none when the override's
    // mode is absent or unknown), else the model-wide packing.
    static std::optional<Qwen4ExpQuantizationSpec> experts(const std::optional<Qwen4ExpQuantization>& section);

    // {2, 3, 4, 5, 6, 8}.
    static const std::set<std::int64_t>& supportedBits();
    static bool isValid(std::int64_t groupSize, std::int64_t bits);

    friend bool operator==(const Qwen4ExpQuantizationSpec&, const Qwen4ExpQuantizationSpec&) = default;
};

// A linear layer inputDimensions → outputDimensions. Without a spec the library's float layer; with
// one a quantised layer of zero placeholders: packed weight uint32 [out, in · bits / 32], scales
// [out, in / groupSize] (bfloat16; uint8 in the fp modes, whose scales are exponents), biases like
// the scales in affine mode only, and with `bias` a bfloat16 bias [out]. With a spec, in · bits must be
// a whole number of 32-bit words and in a whole number of groups; anything else stops the process.
std::shared_ptr<nn::Linear> qwen4ExpLinear(std::int64_t inputDimensions, std::int64_t outputDimensions, bool bias,
                                           const std::optional<Qwen4ExpQuantizationSpec>& quantization);

// One inputDimensions → outputDimensions matrix per expert, without bias; with a spec in the packed
// layout above with a leading expert axis. With a spec, in must be a whole number of groups.
std::shared_ptr<nn::SwitchLinear> qwen4ExpSwitchLinear(std::int64_t inputDimensions, std::int64_t outputDimensions,
                                                       std::int64_t numExperts,
                                                       const std::optional<Qwen4ExpQuantizationSpec>& quantization);

}  // namespace ploven
