/*
 * Fills in the values a profile leaves out and converts it to and from JSON. The `resolved...`
 * methods work out defaults on each call and never write them back, so encoding, hashing and
 * equality see only what was stored.
 */
#include "PLOVENCore/Catalogue/CuratedModelRuntimeProfile.hpp"

namespace ploven {

std::uint64_t CuratedModelRuntimeProfile::resolvedTransientRequestAllowanceBytes() const {
    return transientRequestAllowanceBytes.value_or(defaultTransientRequestAllowanceBytes);
}

// A stored state wins even when the evidence id carries the provisional prefix; the prefix is
// consulted only when no state is stored.
CuratedModelRuntimeProfile::MeasurementState CuratedModelRuntimeProfile::resolvedMeasurementState() const {
    if (measurementState) return *measurementState;
    return evidenceID.starts_with(provisionalEvidencePrefix) ? MeasurementState::provisional
                                                             : MeasurementState::measured;
}

// Compares presence only: both set or both absent passes, whatever the values are.
bool CuratedModelRuntimeProfile::hasConsistentObservedLoadedIdleEvidence() const {
    return observedLoadedIdleBytes.has_value() == observedLoadedIdleEvidenceID.has_value();
}

// The same table drives encoding, decoding and hashing, so a new member has to be added here too.
constexpr auto curatedModelRuntimeProfileFields = jsonFields(
    jsonField("requiredBytes", &CuratedModelRuntimeProfile::requiredBytes),
    jsonField("evidenceID", &CuratedModelRuntimeProfile::evidenceID),
    jsonField("measurementState", &CuratedModelRuntimeProfile::measurementState),
    jsonField("protectsFallback", &CuratedModelRuntimeProfile::protectsFallback),
    jsonField("observedLoadedIdleBytes", &CuratedModelRuntimeProfile::observedLoadedIdleBytes),
    jsonField("observedLoadedIdleEvidenceID", &CuratedModelRuntimeProfile::observedLoadedIdleEvidenceID),
    jsonField("transientRequestAllowanceBytes", &CuratedModelRuntimeProfile::transientRequestAllowanceBytes),
    jsonField("recommendationRequestReservationBytes", &CuratedModelRuntimeProfile::recommendationRequestReservationBytes));

Json CuratedModelRuntimeProfile::toJSON(JSONForm form) const {
    return curatedModelRuntimeProfileFields.encode(*this, form);
}

CuratedModelRuntimeProfile CuratedModelRuntimeProfile::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return curatedModelRuntimeProfileFields.decode(json, context);
}

// Hashes the stored fields, so a profile without an allowance differs from one that stores 2 GiB,
// although both resolve to the same figure.
void CuratedModelRuntimeProfile::hash(Hasher& hasher) const { curatedModelRuntimeProfileFields.hash(*this, hasher); }

}  // namespace ploven
