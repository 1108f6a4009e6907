/*
 * Encodes, decodes and hashes memory envelopes through one shared list of fields, so the three
 * cover the same members.
 */
#include "PLOVENCore/Catalogue/LocalMemoryEnvelope.hpp"

namespace ploven {

// A member added to the struct needs an entry here, or two envelopes that differ only in it would
// encode alike and yet compare unequal.
constexpr auto localMemoryEnvelopeFields = jsonFields(
    jsonField("modelID", &LocalMemoryEnvelope::modelID),
    jsonField("revision", &LocalMemoryEnvelope::revision),
    jsonField("requiredBytes", &LocalMemoryEnvelope::requiredBytes),
    jsonField("evidenceID", &LocalMemoryEnvelope::evidenceID),
    jsonField("protectsFallback", &LocalMemoryEnvelope::protectsFallback));

Json LocalMemoryEnvelope::toJSON(JSONForm form) const {
    return localMemoryEnvelopeFields.encode(*this, form);
}

LocalMemoryEnvelope LocalMemoryEnvelope::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return localMemoryEnvelopeFields.decode(json, context);
}

void LocalMemoryEnvelope::hash(Hasher& hasher) const { localMemoryEnvelopeFields.hash(*this, hasher); }

}  // namespace ploven
