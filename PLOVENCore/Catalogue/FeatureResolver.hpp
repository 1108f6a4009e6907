#pragma once

#include "PLOVENCore/Catalogue/FeatureCatalogue.hpp"
#include "PLOVENCore/Catalogue/FeatureDecisionReason.hpp"

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ploven {

// Answers whether a feature is enabled for a program holding a set of capabilities, and if not,
// the first reason found. Immutable; resolution only reads and may run on any thread.
class FeatureResolver {
public:
    // Validates the catalogue again; its `FeaturePolicyError` passes unchanged.
    explicit FeatureResolver(const FeatureCatalogue& catalogue);

    // Master switch, then availability, then capabilities (exact, case-sensitive), then each
    // dependency in list order; a failing dependency is named, its own reason is not passed on.
    FeatureResolution resolve(const FeatureID& featureID, const std::set<std::string>& availableCapabilities) const;

    const std::unordered_map<FeatureID, FeatureRecord>& records() const { return records_; }

private:
    FeatureResolution resolve(const FeatureID& featureID, const std::set<std::string>& availableCapabilities,
                              const std::unordered_set<FeatureID>& visited) const;

    std::unordered_map<FeatureID, FeatureRecord> records_;
};

}  // namespace ploven
