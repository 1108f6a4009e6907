/*
 * Encodes, decodes and hashes generation parameters through one constant field table, so the three
 * operations share a single list of members. Equality is defaulted in the header and compares
 * members directly, so a member added there but not to the table would be left out of both the
 * JSON and the hash.
 */
#include "PLOVENCore/SessionData/PLOVENGenerationParameters.hpp"

namespace ploven {

constexpr auto plovenGenerationParametersFields = jsonFields(
    jsonField("requestedMaxOutputTokens", &PLOVENGenerationParameters::requestedMaxOutputTokens),
    jsonField("effectiveMaxOutputTokens", &PLOVENGenerationParameters::effectiveMaxOutputTokens),
    jsonField("temperature", &PLOVENGenerationParameters::temperature),
    jsonField("topP", &PLOVENGenerationParameters::topP),
    jsonField("seed", &PLOVENGenerationParameters::seed));

Json PLOVENGenerationParameters::toJSON(JSONForm form) const {
    return plovenGenerationParametersFields.encode(*this, form);
}

PLOVENGenerationParameters PLOVENGenerationParameters::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenGenerationParametersFields.decode(json, context);
}

void PLOVENGenerationParameters::hash(Hasher& hasher) const { plovenGenerationParametersFields.hash(*this, hasher); }

}  // namespace ploven
