#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendation.hpp"

namespace ploven {

Json CuratedModelMemoryRecommendation::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("recommendedSystemMemoryGiB", recommendedSystemMemoryGiB)
        .set("recommendedLocalBudgetGiB", recommendedLocalBudgetGiB)
        .set("estimatedModelBytes", estimatedModelBytes)
        .set("basis", basis)
        .take();
}

CuratedModelMemoryRecommendation CuratedModelMemoryRecommendation::fromJSON(const Json& json,
                                                                            const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return CuratedModelMemoryRecommendation{
        .recommendedSystemMemoryGiB = reader.required<std::int64_t>("recommendedSystemMemoryGiB"),
        .recommendedLocalBudgetGiB = reader.required<std::int64_t>("recommendedLocalBudgetGiB"),
        .estimatedModelBytes = reader.required<std::uint64_t>("estimatedModelBytes"),
        .basis = reader.required<std::string>("basis"),
    };
}

void CuratedModelMemoryRecommendation::hash(Hasher& hasher) const {
    hasher.combine(recommendedSystemMemoryGiB)
        .combine(recommendedLocalBudgetGiB)
        .combine(estimatedModelBytes)
        .combine(basis);
}

}  // namespace ploven
