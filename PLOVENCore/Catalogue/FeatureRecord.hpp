/*
 * Holds one feature's description, switch and requirements as plain data. It checks nothing
 * itself: FeatureCatalogue::validate() judges the values, and FeatureResolver acts on them.
 */
#pragma once

#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// One switchable feature of the feature catalogue.
struct FeatureRecord {
    // Only `implemented` lets FeatureResolver enable the feature; the other states are reported
    // back in the refusal. EnumNames below follows this order.
    enum class Availability { implemented, planned, blocked, unavailable };

    FeatureID id;
    bool enabled = false;
    std::string displayName;
    std::string category;
    std::string description;
    // Ids of other records in the same catalogue; validate() refuses repeats, unknown ids and
    // cycles.
    std::vector<FeatureID> dependencies;
    std::vector<std::string> requiredCapabilities;
    Availability availability = Availability::unavailable;
    std::string introducedVersion;
    // Must equal the policyVersion of the catalogue that holds the record.
    std::int64_t policyVersion = 0;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static FeatureRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const FeatureRecord&, const FeatureRecord&) = default;
};

template <>
struct EnumNames<FeatureRecord::Availability> {
    static constexpr std::array<std::string_view, 4> names{"implemented", "planned", "blocked", "unavailable"};
};

}  // namespace ploven

template <>
struct std::hash<ploven::FeatureRecord> : ploven::RecordHash<ploven::FeatureRecord> {};
