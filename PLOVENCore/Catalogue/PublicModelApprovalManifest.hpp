/*
 * Defines the data model of the approval manifest: a root record with a distribution flag and a
 * list of per-model review outcomes. These types only carry values; the manifest loader enforces
 * the rules on them, and the profile loader then weighs the flag and the dispositions against the
 * build profile.
 */
#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// The licence review's outcome for one curated model revision.
struct PublicModelApproval {
    // The order matches the `EnumNames` list below; change both together.
    enum class Disposition {
        engineeringCandidate,
        engineeringCandidateWithObligations,
        commerciallyApproved,
        commerciallyApprovedWithObligations
    };

    // Must equal a catalogue model's id, and may occur only once in an accepted manifest.
    std::string id;
    std::string revision;
    // Defaults to an outcome that does not authorise distribution, so an unfilled record grants
    // nothing.
    Disposition disposition = Disposition::engineeringCandidate;
    std::string licenceFamily;
    // The loader requires at least one non-blank entry, even for the dispositions without
    // obligations in their name.
    std::vector<std::string> obligations;

    static bool authorizesCommercialDistribution(Disposition disposition);

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PublicModelApproval fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PublicModelApproval&, const PublicModelApproval&) = default;
};

// "PublicModelApprovals.json": one licence review of every curated model the build offers.
struct PublicModelApprovalManifest {
    // The loader accepts only 1, so the default 0 marks a manifest that was not filled in.
    std::int64_t schemaVersion = 0;
    std::string reviewVersion;
    // Must equal the build profile's `distributionAuthorized` for the configuration to be
    // accepted.
    bool commercialDistributionAuthorized = false;
    // Order counts for `==`: the same approvals listed in another order compare unequal.
    std::vector<PublicModelApproval> models;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PublicModelApprovalManifest fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PublicModelApprovalManifest&, const PublicModelApprovalManifest&) = default;
};

template <>
struct EnumNames<PublicModelApproval::Disposition> {
    static constexpr std::array<std::string_view, 4> names{"engineeringCandidate",
                                                           "engineeringCandidateWithObligations",
                                                           "commerciallyApproved",
                                                           "commerciallyApprovedWithObligations"};
};

}  // namespace ploven

template <>
struct std::hash<ploven::PublicModelApproval> : ploven::RecordHash<ploven::PublicModelApproval> {};
template <>
struct std::hash<ploven::PublicModelApprovalManifest> : ploven::RecordHash<ploven::PublicModelApprovalManifest> {};
