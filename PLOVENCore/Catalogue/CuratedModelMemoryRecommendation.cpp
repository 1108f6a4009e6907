/*
 * Converts the recommendation to and from JSON and hashes it, all through one field table. The
 * figures are not checked here; catalogue validation does that.
 */
#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendation.hpp"

namespace ploven {

// Lists all four members. A member added to the struct but not here would count in `==` yet be
// missing from the JSON and the hash.
constexpr auto curatedModelMemoryRecommendationFields = jsonFields(
    jsonField("recommendedSystemMemoryGiB", &CuratedModelMemoryRecommendation::recommendedSystemMemoryGiB),
    jsonField("recommendedLocalBudgetGiB", &CuratedModelMemoryRecommendation::recommendedLocalBudgetGiB),
    jsonField("estimatedModelBytes", &CuratedModelMemoryRecommendation::estimatedModelBytes),
    jsonField("basis", &CuratedModelMemoryRecommendation::basis));

Json CuratedModelMemoryRecommendation::toJSON(JSONForm form) const {
    return curatedModelMemoryRecommendationFields.encode(*this, form);
}

CuratedModelMemoryRecommendation CuratedModelMemoryRecommendation::fromJSON(const Json& json,
                                                                            const JSONDecodingContext& context) {
    return curatedModelMemoryRecommendationFields.decode(json, context);
}

void CuratedModelMemoryRecommendation::hash(Hasher& hasher) const {
    curatedModelMemoryRecommendationFields.hash(*this, hasher);
}

}  // namespace ploven
