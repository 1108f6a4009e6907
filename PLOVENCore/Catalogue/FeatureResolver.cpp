/*
 * Decides whether a feature is enabled by walking its record and, recursively, the records it
 * depends on. The constructor copies the catalogue's records into a map by id, and the public
 * resolve() starts the private one with nothing visited. The first failed check ends the walk.
 */
#include "PLOVENCore/Catalogue/FeatureResolver.hpp"

namespace ploven {

FeatureResolver::FeatureResolver(const FeatureCatalogue& catalogue) {
    // Comes first because emplace() keeps the earlier record of two with one id and would drop the
    // later one silently.
    catalogue.validate();
    for (const FeatureRecord& record : catalogue.features) records_.emplace(record.id, record);
}

FeatureResolution FeatureResolver::resolve(const FeatureID& featureID,
                                           const std::set<std::string>& availableCapabilities) const {
    return resolve(featureID, availableCapabilities, {});
}

FeatureResolution FeatureResolver::resolve(const FeatureID& featureID,
                                           const std::set<std::string>& availableCapabilities,
                                           const std::unordered_set<FeatureID>& visited) const {
    const auto refused = [&featureID](FeatureDecisionReason reason) {
        return FeatureResolution{featureID, false, std::move(reason)};
    };
    const auto found = records_.find(featureID);
    // `visited` holds the features between the one asked about and this one; following one of them
    // again would recurse without end.
    if (found == records_.end() || visited.contains(featureID)) return refused(FeatureDecisionReason::featureMissing());
    const FeatureRecord& record = found->second;
    if (!record.enabled) return refused(FeatureDecisionReason::masterDisabled());
    if (record.availability != FeatureRecord::Availability::implemented) {
        return refused(FeatureDecisionReason::notImplemented(record.availability));
    }
    for (const std::string& capability : record.requiredCapabilities) {
        if (!availableCapabilities.contains(capability)) {
            return refused(FeatureDecisionReason::capabilityUnavailable(capability));
        }
    }
    // Each level extends its own copy, so siblings do not see each other's path: when A needs B
    // and C and both need D, D is resolved under each and not taken for a repeat.
    std::unordered_set<FeatureID> path = visited;
    path.insert(featureID);
    for (const FeatureID& dependency : record.dependencies) {
        if (!resolve(dependency, availableCapabilities, path).isEnabled) {
            return refused(FeatureDecisionReason::dependencyUnavailable(dependency));
        }
    }
    return FeatureResolution{featureID, true, FeatureDecisionReason::enabled()};
}

}  // namespace ploven
