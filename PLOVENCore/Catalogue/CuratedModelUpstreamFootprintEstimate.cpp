/*
 * Converts the estimate to and from JSON and hashes it through one shared field table, without
 * checking the figures.
 */
#include "PLOVENCore/Catalogue/CuratedModelUpstreamFootprintEstimate.hpp"

namespace ploven {

// Covers all three members, the same ones `==` compares, so a new member belongs here as well to
// reach the JSON and the hash.
constexpr auto curatedModelUpstreamFootprintEstimateFields = jsonFields(
    jsonField("q4InferenceMemoryGB", &CuratedModelUpstreamFootprintEstimate::q4InferenceMemoryGB),
    jsonField("mlxRepositorySizeGB", &CuratedModelUpstreamFootprintEstimate::mlxRepositorySizeGB),
    jsonField("basis", &CuratedModelUpstreamFootprintEstimate::basis));

Json CuratedModelUpstreamFootprintEstimate::toJSON(JSONForm form) const {
    return curatedModelUpstreamFootprintEstimateFields.encode(*this, form);
}

CuratedModelUpstreamFootprintEstimate CuratedModelUpstreamFootprintEstimate::fromJSON(
    const Json& json, const JSONDecodingContext& context) {
    return curatedModelUpstreamFootprintEstimateFields.decode(json, context);
}

void CuratedModelUpstreamFootprintEstimate::hash(Hasher& hasher) const {
    curatedModelUpstreamFootprintEstimateFields.hash(*this, hasher);
}

}  // namespace ploven
