#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <string>

namespace ploven {

// The machine memory and local budget recommended for a model; validation holds both figures to
// what `CuratedModelMemoryRecommendationPolicy::derive` gives for the model's runtime profile.
struct CuratedModelMemoryRecommendation {
    std::int64_t recommendedSystemMemoryGiB = 0;
    std::int64_t recommendedLocalBudgetGiB = 0;
    std::uint64_t estimatedModelBytes = 0;
    std::string basis;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static CuratedModelMemoryRecommendation fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const CuratedModelMemoryRecommendation&, const CuratedModelMemoryRecommendation&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::CuratedModelMemoryRecommendation>
    : ploven::RecordHash<ploven::CuratedModelMemoryRecommendation> {};
