/*
 * Encodes, decodes and hashes a reasoning request through one shared field table.
 */
#include "PLOVENCore/OutputFormats/RuntimeReasoningRequest.hpp"

namespace ploven {

// A field added to the struct belongs here too, or JSON and the hash leave it out while the
// defaulted equality still compares it.
constexpr auto runtimeReasoningRequestFields = jsonFields(
    jsonField("enabled", &RuntimeReasoningRequest::enabled),
    jsonField("contractVersion", &RuntimeReasoningRequest::contractVersion),
    jsonField("modelThinkingEnabled", &RuntimeReasoningRequest::modelThinkingEnabled));

Json RuntimeReasoningRequest::toJSON(JSONForm form) const {
    return runtimeReasoningRequestFields.encode(*this, form);
}

RuntimeReasoningRequest RuntimeReasoningRequest::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return runtimeReasoningRequestFields.decode(json, context);
}

void RuntimeReasoningRequest::hash(Hasher& hasher) const { runtimeReasoningRequestFields.hash(*this, hasher); }

}  // namespace ploven
