#pragma once

// Whole-module quantisation: every quantisable layer below a module (Linear, Embedding, SwitchLinear) that the
// caller selects is replaced in the tree by its quantised form; parameter names stay, the float weights become
// packed "weight", "scales" and (affine) "biases".

#include "Libraries/NN/Module.hpp"
#include "Libraries/NN/Quantized.hpp"

#include <functional>
#include <optional>

namespace nn {

struct QuantizationParameters {
    int groupSize = 64;
    int bits = 4;
    tensor::QuantizationMode mode = tensor::QuantizationMode::affine;

    friend bool operator==(const QuantizationParameters&, const QuantizationParameters&) = default;
};

// Per layer (dotted path, module): the packing to use, or nullopt to keep the layer as it is.
using QuantizationFilter =
    std::function<std::optional<QuantizationParameters>(const std::string& path, const Module& module)>;

// Quantises the layers whose weight rows are a whole number of groups and that `predicate` accepts (all of them
// without one). Layers quantised already are left alone.
void quantize(Module& model, int groupSize = 64, int bits = 4,
              tensor::QuantizationMode mode = tensor::QuantizationMode::affine,
              const std::function<bool(const std::string& path, const Module& module)>& predicate = {});

// Quantises each layer with the packing `filter` gives it; a layer whose weight rows do not split into the given
// groups is refused with tensor::InvalidArgument naming its path, and then nothing is replaced.
void quantize(Module& model, const QuantizationFilter& filter);

} // namespace nn
