/*
 * Builds the errors for a config.json that is absent, undecodable or breaks a rule. Each factory
 * composes the French sentence shown to callers and, where the kind has details, also stores them
 * as separate fields, so that code can examine them without parsing the sentence.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfigurationError.hpp"

namespace ploven {

Qwen4ExpConfigurationError Qwen4ExpConfigurationError::missingConfig(const std::filesystem::path& location) {
    Qwen4ExpConfigurationError error(Kind::missingConfig, "config.json absent : " + location.string());
    error.location_ = location;
    return error;
}

Qwen4ExpConfigurationError Qwen4ExpConfigurationError::invalidJSON(const std::filesystem::path& location) {
    Qwen4ExpConfigurationError error(Kind::invalidJSON, "config.json invalide : " + location.string());
    error.location_ = location;
    return error;
}

// The rejected value goes into the same text field that invariant uses for its rule, so the kind
// decides how to read it.
Qwen4ExpConfigurationError Qwen4ExpConfigurationError::unsupportedModelType(const std::string& modelType) {
    Qwen4ExpConfigurationError error(Kind::unsupportedModelType, "model_type Zuvoz-Evor inattendu : " + modelType);
    error.text_ = modelType;
    return error;
}

// A configuration announcing 48 layers but listing 47 types yields expected 48 and actual 47.
Qwen4ExpConfigurationError Qwen4ExpConfigurationError::layerTypeCount(std::int64_t expected, std::int64_t actual) {
    Qwen4ExpConfigurationError error(Kind::layerTypeCount, "Nombre de layer_types invalide : attendu " +
                                                               std::to_string(expected) + ", obtenu " +
                                                               std::to_string(actual));
    error.expected_ = expected;
    error.actual_ = actual;
    return error;
}

// The field keeps the bare rule, without the prefix that the sentence carries.
Qwen4ExpConfigurationError Qwen4ExpConfigurationError::invariant(const std::string& text) {
    Qwen4ExpConfigurationError error(Kind::invariant, "Invariant Zuvoz-Evor invalide : " + text);
    error.text_ = text;
    return error;
}

Qwen4ExpConfigurationError Qwen4ExpConfigurationError::missingFullAttention() {
    // No details to store, so the braces construct the returned error directly.
    return {Kind::missingFullAttention, "La configuration Zuvoz-Evor ne contient aucune couche full_attention."};
}

Qwen4ExpConfigurationError Qwen4ExpConfigurationError::unknownLayerType() {
    return {Kind::unknownLayerType, "La configuration contient un type de couche inconnu."};
}

}  // namespace ploven
