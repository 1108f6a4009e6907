#include "PLOVENCore/SessionData/PLOVENGenerationParameters.hpp"

namespace ploven {

Json PLOVENGenerationParameters::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("requestedMaxOutputTokens", requestedMaxOutputTokens)
        .set("effectiveMaxOutputTokens", effectiveMaxOutputTokens)
        .set("temperature", temperature)
        .set("topP", topP)
        .set("seed", seed)
        .take();
}

PLOVENGenerationParameters PLOVENGenerationParameters::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .requestedMaxOutputTokens = reader.required<std::int64_t>("requestedMaxOutputTokens"),
        .effectiveMaxOutputTokens = reader.required<std::int64_t>("effectiveMaxOutputTokens"),
        .temperature = reader.optional<double>("temperature"),
        .topP = reader.optional<double>("topP"),
        .seed = reader.optional<std::uint64_t>("seed"),
    };
}

void PLOVENGenerationParameters::hash(Hasher& hasher) const {
    hasher.combine(requestedMaxOutputTokens).combine(effectiveMaxOutputTokens).combine(temperature).combine(topP).combine(seed);
}

}  // namespace ploven
