/*
 * Feeds decision reasons and resolutions into a hasher, so that equal values hash alike.
 */
#include "PLOVENCore/Catalogue/FeatureDecisionReason.hpp"

namespace ploven {

void FeatureDecisionReason::hash(Hasher& hasher) const {
    // The index tells apart the cases that have no payload; at most one of the lines below adds a
    // payload.
    hasher.combine(value.index());
    if (const auto* reason = std::get_if<NotImplemented>(&value)) hasher.combine(reason->availability);
    if (const auto* reason = std::get_if<DependencyUnavailable>(&value)) hasher.combine(reason->dependency);
    if (const auto* reason = std::get_if<CapabilityUnavailable>(&value)) hasher.combine(reason->capability);
}

void FeatureResolution::hash(Hasher& hasher) const { hasher.combine(featureID).combine(isEnabled).combine(reason); }

}  // namespace ploven
