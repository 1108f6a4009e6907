/*
 * Carries the outcome of a feature question as values that can be compared and hashed. The reason
 * is a variant built through the static factories; three of its cases hold the value that caused
 * the refusal, and the others need none. A resolution pairs such a reason with the feature asked
 * about.
 */
#pragma once

#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENCore/Catalogue/FeatureRecord.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"

#include <string>
#include <variant>

namespace ploven {

// Why a feature resolved as it did; compared and hashed by case and payload.
struct FeatureDecisionReason {
    // Even the empty cases define ==, because std::variant compares the held alternatives with it.
    struct Enabled {
        friend bool operator==(const Enabled&, const Enabled&) = default;
    };
    struct FeatureMissing {
        friend bool operator==(const FeatureMissing&, const FeatureMissing&) = default;
    };
    struct MasterDisabled {
        friend bool operator==(const MasterDisabled&, const MasterDisabled&) = default;
    };
    struct NotImplemented {
        // The state found in the record; FeatureResolver does not pass `implemented` here.
        FeatureRecord::Availability availability;
        friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
    };
    struct DependencyUnavailable {
        // The direct dependency that failed, not one further down: if A needs B, B needs C and C
        // is switched off, A's reason names B, and B's own resolution names C.
        FeatureID dependency;
        friend bool operator==(const DependencyUnavailable&, const DependencyUnavailable&) = default;
    };
    struct CapabilityUnavailable {
        // The first entry of the record's requiredCapabilities that the available set lacks.
        std::string capability;
        friend bool operator==(const CapabilityUnavailable&, const CapabilityUnavailable&) = default;
    };

    using Value =
        std::variant<Enabled, FeatureMissing, MasterDisabled, NotImplemented, DependencyUnavailable, CapabilityUnavailable>;
    // hash() feeds in the position of the held case, so reordering the alternatives changes the
    // hash values.
    Value value;

    static FeatureDecisionReason enabled() { return {Enabled{}}; }
    // FeatureResolver gives this for an unknown id and also for a feature met again on its own
    // dependency path.
    static FeatureDecisionReason featureMissing() { return {FeatureMissing{}}; }
    static FeatureDecisionReason masterDisabled() { return {MasterDisabled{}}; }
    static FeatureDecisionReason notImplemented(FeatureRecord::Availability availability) {
        return {NotImplemented{availability}};
    }
    static FeatureDecisionReason dependencyUnavailable(FeatureID dependency) {
        return {DependencyUnavailable{std::move(dependency)}};
    }
    static FeatureDecisionReason capabilityUnavailable(std::string capability) {
        return {CapabilityUnavailable{std::move(capability)}};
    }

    void hash(Hasher& hasher) const;
    friend bool operator==(const FeatureDecisionReason&, const FeatureDecisionReason&) = default;
};

// The answer to one feature question; `reason` is `enabled` exactly when `isEnabled`.
struct FeatureResolution {
    FeatureID featureID;
    bool isEnabled = false;
    FeatureDecisionReason reason;

    void hash(Hasher& hasher) const;
    friend bool operator==(const FeatureResolution&, const FeatureResolution&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::FeatureDecisionReason> : ploven::RecordHash<ploven::FeatureDecisionReason> {};
template <>
struct std::hash<ploven::FeatureResolution> : ploven::RecordHash<ploven::FeatureResolution> {};
