/*
 * Accepts or rejects a checkpoint by comparing its configuration with fixed values and throwing at
 * the first mismatch; returning normally is the only sign of acceptance. One flag picks the value
 * set in pinned() and, passed again to check(), the branch of extra tests, so both calls need the
 * same flag. The shared fields are compared on the parsed configuration, while the per-layer gate
 * packing is looked up in the JSON text itself, and only for the alternative checkpoint.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorCheckpointRules42.hpp"

#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntimeError42.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string>
#include <system_error>

namespace ploven {

namespace {

// Every mismatch ends in the same code, so a caller learns that the checkpoint was refused but not
// which value differed.
void requireAccepted(bool holds) {
    if (!holds) throw VoviduZuvozEvorRuntimeError42(VoviduZuvozEvorRuntimeError42::Code::unsupportedCheckpoint);
}

// The type test comes first because get() on a string or null would throw a JSON type error
// instead of leading to unsupportedCheckpoint. A value written as 8.0 or "8" is not an integer
// here and fails.
bool isIntegerEqual(const nlohmann::json& value, std::int64_t expected) {
    return value.is_number_integer() && value.get<std::int64_t>() == expected;
}

// The alternative checkpoint's router gates are packed apart from the model-wide packing; only
// config.json's per-layer quantisation entries say so.
void checkGateQuantization(const Qwen4ExpModelFiles& files, std::int64_t layers) {
    const std::optional<std::string> text = files.read(Qwen4ExpConfiguration::fileName);
    if (!text) {
        throw std::system_error(errno, std::generic_category(),
                                files.location(Qwen4ExpConfiguration::fileName).string());
    }
    const nlohmann::json root = nlohmann::json::parse(*text);
    // Each key is tested before it is read: operator[] on a const JSON object has undefined
    // behaviour for a missing key, and does not insert one.
    requireAccepted(root.is_object() && root.contains("quantization") && root["quantization"].is_object());
    const nlohmann::json& quantization = root["quantization"];
    // Layer keys count from zero. With 48 layers the loop looks up 96 entries, from
    // "language_model.model.layers.0.mlp.gate" to
    // "language_model.model.layers.47.mlp.shared_expert_gate", and one absent entry is enough to
    // refuse.
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        for (const char* suffix : {"gate", "shared_expert_gate"}) {
            const std::string key = "language_model.model.layers." + std::to_string(layer) + ".mlp." + suffix;
            requireAccepted(quantization.contains(key));
            const nlohmann::json& entry = quantization[key];
            requireAccepted(entry.is_object() && entry.contains("bits") && isIntegerEqual(entry["bits"], 8) &&
                    entry.contains("group_size") && isIntegerEqual(entry["group_size"], 64) && entry.contains("mode") &&
                    entry["mode"].is_string() && entry["mode"].get<std::string>() == "affine");
        }
    }
}

}  // namespace

VoviduZuvozEvorCheckpointRules42 VoviduZuvozEvorCheckpointRules42::standard() {
    return {.numHiddenLayers = 40,
            .hiddenSize = 2048,
            .numExperts = 256,
            .numExpertsPerToken = 8,
            .pleLayerIDs = {2},
            .headsPerNgram = 8,
            .vocabSize = 248320,
            .quantizationBits = 4,
            .quantizationGroupSize = 64};
}

// headsPerNgram is left unset, which makes check() skip that comparison, so this checkpoint passes
// whatever value its configuration holds there.
VoviduZuvozEvorCheckpointRules42 VoviduZuvozEvorCheckpointRules42::alternative() {
    return {.numHiddenLayers = 48,
            .hiddenSize = 2560,
            .numExperts = 512,
            .numExpertsPerToken = 10,
            .pleLayerIDs = {2},
            .headsPerNgram = std::nullopt,
            .vocabSize = 248320,
            .quantizationBits = 4,
            .quantizationGroupSize = 32};
}

VoviduZuvozEvorCheckpointRules42 VoviduZuvozEvorCheckpointRules42::pinned(bool standardQwen4) {
    return standardQwen4 ? standard() : alternative();
}

void VoviduZuvozEvorCheckpointRules42::check(const Qwen4ExpConfiguration& configuration, bool standardQwen4,
                                             const Qwen4ExpModelFiles& files) const {
    const Qwen4ExpTextConfiguration& text = configuration.textConfiguration;
    if (standardQwen4) {
        // Whole-vector equality: an empty list, or this name followed by a second one, fails.
        requireAccepted(configuration.architectures == std::vector<std::string>{"Qwen4MoeForConditionalGeneration"});
    }
    requireAccepted(text.numHiddenLayers == numHiddenLayers);
    requireAccepted(text.hiddenSize == hiddenSize);
    requireAccepted(text.numExperts == numExperts);
    requireAccepted(text.numExpertsPerToken == numExpertsPerToken);
    // Order and length count too, so {2} matches only a list holding the single entry 2.
    requireAccepted(text.pleLayerIDs == pleLayerIDs);
    if (headsPerNgram) requireAccepted(text.headsPerNgram == headsPerNgram);
    requireAccepted(text.vocabSize == vocabSize);
    // Must precede the dereference below; a configuration without quantization is refused here.
    requireAccepted(configuration.quantization.has_value());
    const Qwen4ExpQuantization& quantization = *configuration.quantization;
    requireAccepted(quantization.bits == quantizationBits);
    requireAccepted(quantization.groupSize == quantizationGroupSize);
    requireAccepted(quantization.mode == std::optional<std::string>("affine"));
    if (standardQwen4) {
        requireAccepted(!quantization.experts.has_value());
    } else {
        // The layer count comes from the rules, but it already equals the configuration's count,
        // since a difference would have thrown above.
        checkGateQuantization(files, numHiddenLayers);
    }
}

}  // namespace ploven
