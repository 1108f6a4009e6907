#include "PLOVENCore/OutputFormats/RuntimeReasoningRequest.hpp"

namespace ploven {

Json RuntimeReasoningRequest::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("enabled", enabled)
        .set("contractVersion", contractVersion)
        .set("modelThinkingEnabled", modelThinkingEnabled)
        .take();
}

RuntimeReasoningRequest RuntimeReasoningRequest::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {reader.required<bool>("enabled"), reader.optional<std::int64_t>("contractVersion"),
            reader.optional<bool>("modelThinkingEnabled")};
}

void RuntimeReasoningRequest::hash(Hasher& hasher) const {
    hasher.combine(enabled).combine(contractVersion).combine(modelThinkingEnabled);
}

}  // namespace ploven
