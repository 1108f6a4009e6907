#include "Libraries/LM/Loading/BaseConfiguration.hpp"

#include "Libraries/LM/Loading/ModelLoadingError.hpp"

namespace lm {
namespace {

using Json = nlohmann::json;

[[noreturn]] void failKey(const std::string& fileName, const std::string& key, const std::string& problem) {
    throw ModelLoadingError(fileName + ": \"" + key + "\" " + problem + ".");
}

int positiveIntegerField(const Json& block, const char* key, int fallback, const std::string& fileName,
                         const std::string& where) {
    if (!block.contains(key)) {
        return fallback;
    }
    const Json& value = block.at(key);
    if (!value.is_number_integer() || value.get<std::int64_t>() <= 0 || value.get<std::int64_t>() > 1024) {
        failKey(fileName, where + "." + key, "must be a positive integer");
    }
    return value.get<int>();
}

QuantizationParameters parametersFrom(const Json& block, const QuantizationParameters& fallback,
                                      const std::string& fileName, const std::string& where) {
    QuantizationParameters parameters;
    parameters.groupSize = positiveIntegerField(block, "group_size", fallback.groupSize, fileName, where);
    parameters.bits = positiveIntegerField(block, "bits", fallback.bits, fileName, where);
    parameters.mode = fallback.mode;
    if (block.contains("mode")) {
        const Json& mode = block.at("mode");
        const auto parsed = mode.is_string() ? tensor::quantizationModeFromName(mode.get<std::string>()) : std::nullopt;
        if (!parsed) {
            failKey(fileName, where + ".mode", "must be \"affine\", \"mxfp4\", \"mxfp8\" or \"nvfp4\"");
        }
        parameters.mode = *parsed;
    }
    return parameters;
}

QuantizationConfiguration quantizationFrom(const Json& block, const std::string& fileName, const std::string& key) {
    if (!block.is_object()) {
        failKey(fileName, key, "must be an object");
    }
    if (!block.contains("group_size") || !block.contains("bits")) {
        failKey(fileName, key, "needs \"group_size\" and \"bits\"");
    }
    QuantizationConfiguration configuration;
    configuration.defaults = parametersFrom(block, QuantizationParameters{}, fileName, key);
    for (const auto& [name, value] : block.items()) {
        // Scalars are the block's own settings; objects and flags override one layer.
        if (value.is_object()) {
            configuration.perLayer[name] = parametersFrom(value, configuration.defaults, fileName, key + "." + name);
        } else if (value.is_boolean()) {
            configuration.perLayer[name] =
                value.get<bool>() ? std::optional(configuration.defaults) : std::nullopt;
        }
    }
    return configuration;
}

} // namespace

std::optional<QuantizationParameters> QuantizationConfiguration::forLayer(const std::string& path) const {
    const auto found = perLayer.find(path);
    return found == perLayer.end() ? std::optional(defaults) : found->second;
}

BaseConfiguration BaseConfiguration::fromJSON(const Json& configuration, const std::string& fileName) {
    if (!configuration.is_object()) {
        throw ModelLoadingError(fileName + " does not hold a JSON object.");
    }
    BaseConfiguration base;
    const auto modelType = configuration.find("model_type");
    if (modelType == configuration.end()) {
        failKey(fileName, "model_type", "is missing");
    }
    if (!modelType->is_string() || modelType->get<std::string>().empty()) {
        failKey(fileName, "model_type", "must be a non-empty text");
    }
    base.modelType = modelType->get<std::string>();
    for (const char* key : {"quantization", "quantization_config"}) {
        if (configuration.contains(key) && !configuration.at(key).is_null()) {
            base.quantization = quantizationFrom(configuration.at(key), fileName, key);
            break;
        }
    }
    return base;
}

} // namespace lm
