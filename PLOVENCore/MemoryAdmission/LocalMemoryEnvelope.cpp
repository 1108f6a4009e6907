/*
 * Converts a model's memory envelope to and from JSON and feeds its five fields to a hasher.
 */
#include "PLOVENCore/MemoryAdmission/LocalMemoryEnvelope.hpp"

namespace ploven {

Json LocalMemoryEnvelope::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("modelID", modelID)
        .set("revision", revision)
        .set("requiredBytes", requiredBytes)
        .set("evidenceID", evidenceID)
        .set("protectsFallback", protectsFallback)
        .take();
}

LocalMemoryEnvelope LocalMemoryEnvelope::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    // Each key is read as required, with no default supplied here. Designated initialisers must
    // keep the declaration order of the members.
    return LocalMemoryEnvelope{
        .modelID = reader.required<std::string>("modelID"),
        .revision = reader.required<std::string>("revision"),
        .requiredBytes = reader.required<std::uint64_t>("requiredBytes"),
        .evidenceID = reader.required<std::string>("evidenceID"),
        .protectsFallback = reader.required<bool>("protectsFallback"),
    };
}

void LocalMemoryEnvelope::hash(Hasher& hasher) const {
    // Covers the same fields as the JSON form; one that takes part in equality may be left out,
    // but never the reverse.
    hasher.combine(modelID).combine(revision).combine(requiredBytes).combine(evidenceID).combine(protectsFallback);
}

}  // namespace ploven
