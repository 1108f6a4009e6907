/*
 * Checks the generation settings one by one and throws at the first that breaks its rule, naming
 * the field. Unset optional fields mostly pass, and the key-value quantisation rules depend on the
 * chosen mode.
 */
#include "Libraries/LM/GenerateParameters.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace lm {

namespace {

// Builds messages such as "GenerateParameters.topK must not be negative."; the rule text is
// therefore a phrase that follows the field name, without a full stop.
void requireField(bool condition, const char* field, const std::string& rule) {
    if (!condition) {
        throw std::invalid_argument(std::string("GenerateParameters.") + field + " " + rule + ".");
    }
}

} // namespace

void GenerateParameters::validate() const {
    // An unset limit passes, and so does 0.
    requireField(!maxTokens || *maxTokens >= 0, "maxTokens", "must not be negative");
    requireField(!maxKVSize || *maxKVSize >= 1, "maxKVSize", "must be at least 1");
    // An unset mode is checked as affine. In that mode the group size must be valid even when
    // kvBits is unset.
    const tensor::QuantizationMode mode = kvQuantizationMode.value_or(tensor::QuantizationMode::affine);
    if (mode == tensor::QuantizationMode::affine) {
        requireField(!kvBits || (*kvBits >= 2 && *kvBits <= 8 && *kvBits != 7), "kvBits", "must be 2, 3, 4, 5, 6 or 8");
        requireField(kvGroupSize == 32 || kvGroupSize == 64 || kvGroupSize == 128, "kvGroupSize",
                     "must be 32, 64 or 128");
    } else if (kvBits) {
        // The fp formats fix both: a cache would otherwise fail at its first quantisation, mid-generation.
        const int bits = mode == tensor::QuantizationMode::mxfp8 ? 8 : 4;
        // nvfp4 needs 4 bits with groups of 16, and mxfp8 needs 8 bits with groups of 32. The
        // default group size of 64 fits neither, so choosing bits with an fp mode means setting
        // kvGroupSize as well. A mismatch in either value is reported under kvBits.
        const int groupSize = mode == tensor::QuantizationMode::nvfp4 ? 16 : 32;
        requireField(*kvBits == bits && kvGroupSize == groupSize, "kvBits",
                     std::string("and kvGroupSize must be ") + std::to_string(bits) + " and " +
                         std::to_string(groupSize) + " for " + std::string(tensor::quantizationModeName(mode)));
    }
    requireField(quantizedKVStart >= 0, "quantizedKVStart", "must not be negative");
    // The finite check is needed for infinity, which would pass the comparison with 0.
    requireField(std::isfinite(temperature) && temperature >= 0, "temperature", "must be finite and not negative");
    // NaN fails these comparisons, so the range alone rejects it; 0 is refused and 1 accepted.
    requireField(topP > 0 && topP <= 1, "topP", "must lie in (0, 1]");
    requireField(topK >= 0, "topK", "must not be negative");
    requireField(minP >= 0 && minP <= 1, "minP", "must lie in [0, 1]");
    requireField(!repetitionPenalty || (std::isfinite(*repetitionPenalty) && *repetitionPenalty > 0), "repetitionPenalty",
            "must be finite and positive");
    // Unlike the repetition penalty, this one and the frequency penalty may be zero or negative.
    requireField(!presencePenalty || std::isfinite(*presencePenalty), "presencePenalty", "must be finite");
    requireField(!frequencyPenalty || std::isfinite(*frequencyPenalty), "frequencyPenalty", "must be finite");
    // The context sizes are checked even when their penalties are off.
    requireField(repetitionContextSize >= 1, "repetitionContextSize", "must be at least 1");
    requireField(presenceContextSize >= 1, "presenceContextSize", "must be at least 1");
    requireField(frequencyContextSize >= 1, "frequencyContextSize", "must be at least 1");
    requireField(prefillStepSize >= 1, "prefillStepSize", "must be at least 1");
}

} // namespace lm
