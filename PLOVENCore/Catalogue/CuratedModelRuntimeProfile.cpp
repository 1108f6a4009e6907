#include "PLOVENCore/Catalogue/CuratedModelRuntimeProfile.hpp"

namespace ploven {

std::uint64_t CuratedModelRuntimeProfile::resolvedTransientRequestAllowanceBytes() const {
    return transientRequestAllowanceBytes.value_or(defaultTransientRequestAllowanceBytes);
}

CuratedModelRuntimeProfile::MeasurementState CuratedModelRuntimeProfile::resolvedMeasurementState() const {
    if (measurementState) return *measurementState;
    return evidenceID.starts_with(provisionalEvidencePrefix) ? MeasurementState::provisional
                                                             : MeasurementState::measured;
}

bool CuratedModelRuntimeProfile::hasConsistentObservedLoadedIdleEvidence() const {
    return observedLoadedIdleBytes.has_value() == observedLoadedIdleEvidenceID.has_value();
}

Json CuratedModelRuntimeProfile::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("requiredBytes", requiredBytes)
        .set("evidenceID", evidenceID)
        .set("measurementState", measurementState)
        .set("protectsFallback", protectsFallback)
        .set("observedLoadedIdleBytes", observedLoadedIdleBytes)
        .set("observedLoadedIdleEvidenceID", observedLoadedIdleEvidenceID)
        .set("transientRequestAllowanceBytes", transientRequestAllowanceBytes)
        .set("recommendationRequestReservationBytes", recommendationRequestReservationBytes)
        .take();
}

CuratedModelRuntimeProfile CuratedModelRuntimeProfile::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return CuratedModelRuntimeProfile{
        .requiredBytes = reader.required<std::uint64_t>("requiredBytes"),
        .evidenceID = reader.required<std::string>("evidenceID"),
        .measurementState = reader.optional<MeasurementState>("measurementState"),
        .protectsFallback = reader.required<bool>("protectsFallback"),
        .observedLoadedIdleBytes = reader.optional<std::uint64_t>("observedLoadedIdleBytes"),
        .observedLoadedIdleEvidenceID = reader.optional<std::string>("observedLoadedIdleEvidenceID"),
        .transientRequestAllowanceBytes = reader.optional<std::uint64_t>("transientRequestAllowanceBytes"),
        .recommendationRequestReservationBytes =
            reader.optional<std::uint64_t>("recommendationRequestReservationBytes"),
    };
}

void CuratedModelRuntimeProfile::hash(Hasher& hasher) const {
    hasher.combine(requiredBytes)
        .combine(evidenceID)
        .combine(measurementState)
        .combine(protectsFallback)
        .combine(observedLoadedIdleBytes)
        .combine(observedLoadedIdleEvidenceID)
        .combine(transientRequestAllowanceBytes)
        .combine(recommendationRequestReservationBytes);
}

}  // namespace ploven
