/*
 * Encodes, decodes and hashes a segment through one field table.
 */
#include "PLOVENCore/OutputFormats/PLOVENReasoningSegment.hpp"

namespace ploven {

// Both members are listed, so the hash covers exactly what the defaulted equality compares.
constexpr auto plovenReasoningSegmentFields = jsonFields(
    jsonField("kind", &PLOVENReasoningSegment::kind),
    jsonField("text", &PLOVENReasoningSegment::text));

Json PLOVENReasoningSegment::toJSON(JSONForm form) const {
    return plovenReasoningSegmentFields.encode(*this, form);
}

PLOVENReasoningSegment PLOVENReasoningSegment::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenReasoningSegmentFields.decode(json, context);
}

void PLOVENReasoningSegment::hash(Hasher& hasher) const { plovenReasoningSegmentFields.hash(*this, hasher); }

}  // namespace ploven
