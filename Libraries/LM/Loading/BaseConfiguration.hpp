#pragma once

// The part of a model folder's config.json that every family shares: the model type that picks the family, and
// the quantisation block of checkpoints whose linear layers are stored packed.

#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lm {

struct QuantizationParameters {
    int groupSize = 64;
    int bits = 4;
    tensor::QuantizationMode mode = tensor::QuantizationMode::affine;

    bool operator==(const QuantizationParameters&) const = default;
};

// The "quantization" block (or "quantization_config", its copy for other readers): defaults for every packed
// layer and overrides by module path, where `false` keeps that layer in float.
struct QuantizationConfiguration {
    QuantizationParameters defaults;
    std::map<std::string, std::optional<QuantizationParameters>> perLayer;

    // The parameters the layer at `path` is stored with; nullopt when it is kept in float.
    std::optional<QuantizationParameters> forLayer(const std::string& path) const;
};

struct BaseConfiguration {
    std::string modelType;
    std::optional<QuantizationConfiguration> quantization;

    // Throws ModelLoadingError naming `fileName` and the bad key.
    static BaseConfiguration fromJSON(const nlohmann::json& configuration, const std::string& fileName);
};

} // namespace lm
