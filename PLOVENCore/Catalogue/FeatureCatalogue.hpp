#pragma once

#include "PLOVENCore/Catalogue/FeatureRecord.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ploven {

// The packaged list of switchable features ("PublicFeatureCatalogue.json").
struct FeatureCatalogue {
    std::int64_t schemaVersion = 0;
    std::int64_t policyVersion = 0;
    std::vector<FeatureRecord> features;

    // Throws the first `FeaturePolicyError`: schema, duplicates, each record's fields and
    // dependencies in catalogue order, then dependency cycles.
    void validate() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static FeatureCatalogue fromJSON(const Json& json, const JSONDecodingContext& context = {});

    friend bool operator==(const FeatureCatalogue&, const FeatureCatalogue&) = default;

private:
    // Depth first; `path` is the chain from the starting record, passed by value so that two
    // branches meeting at one record form no cycle.
    static bool hasDependencyCycle(const FeatureID& from, std::vector<FeatureID> path,
                                   const std::unordered_map<FeatureID, const FeatureRecord*>& records);
};

}  // namespace ploven
