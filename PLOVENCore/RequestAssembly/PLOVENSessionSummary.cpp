/*
 * Encodes, decodes and hashes a session summary through one shared table of its five fields, so
 * all three operations cover the same fields.
 */
#include "PLOVENCore/RequestAssembly/PLOVENSessionSummary.hpp"

namespace ploven {

// A member missing here would be left out of the JSON and the hash, though the defaulted == would
// still compare it.
constexpr auto plovenSessionSummaryFields = jsonFields(
    jsonField("id", &PLOVENSessionSummary::id),
    jsonField("text", &PLOVENSessionSummary::text),
    jsonField("sourceTurnIDs", &PLOVENSessionSummary::sourceTurnIDs),
    jsonField("createdAt", &PLOVENSessionSummary::createdAt),
    jsonField("provenance", &PLOVENSessionSummary::provenance));

void PLOVENSessionSummary::hash(Hasher& hasher) const { plovenSessionSummaryFields.hash(*this, hasher); }

Json PLOVENSessionSummary::toJSON(JSONForm form) const {
    return plovenSessionSummaryFields.encode(*this, form);
}

PLOVENSessionSummary PLOVENSessionSummary::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenSessionSummaryFields.decode(json, context);
}

}  // namespace ploven
