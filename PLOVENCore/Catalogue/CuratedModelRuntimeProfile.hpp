#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// The measured memory facts of one curated model; the model's memory envelope and its request
// allowance are taken from here.
struct CuratedModelRuntimeProfile {
    enum class MeasurementState { measured, provisional };

    // A request's allowance on top of the loaded model when the profile names none: 2 GiB.
    static constexpr std::uint64_t defaultTransientRequestAllowanceBytes = std::uint64_t{1} << 31;
    static constexpr std::string_view provisionalEvidencePrefix = "PLOVEN-PROVISIONAL-";

    std::uint64_t requiredBytes = 0;
    std::string evidenceID;
    std::optional<MeasurementState> measurementState;
    bool protectsFallback = false;
    std::optional<std::uint64_t> observedLoadedIdleBytes;
    std::optional<std::string> observedLoadedIdleEvidenceID;
    std::optional<std::uint64_t> transientRequestAllowanceBytes;
    std::optional<std::uint64_t> recommendationRequestReservationBytes;

    // A stored 0 stays 0.
    std::uint64_t resolvedTransientRequestAllowanceBytes() const;
    // Without a stored state, the evidence id's prefix (case-sensitive) marks a provisional figure.
    MeasurementState resolvedMeasurementState() const;
    // The idle bytes and their evidence id come together or not at all.
    bool hasConsistentObservedLoadedIdleEvidence() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static CuratedModelRuntimeProfile fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const CuratedModelRuntimeProfile&, const CuratedModelRuntimeProfile&) = default;
};

template <>
struct EnumNames<CuratedModelRuntimeProfile::MeasurementState> {
    static constexpr std::array<std::string_view, 2> names{"measured", "provisional"};
};

}  // namespace ploven

template <>
struct std::hash<ploven::CuratedModelRuntimeProfile> : ploven::RecordHash<ploven::CuratedModelRuntimeProfile> {};
