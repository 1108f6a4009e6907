#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionRecord.hpp"

namespace ploven {

Json LocalMemoryAdmissionRecord::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("policyVersion", policyVersion_)
        .set("reservationID", reservationID_)
        .set("modelID", modelID_)
        .set("revision", revision_)
        .set("machineMemoryBytes", machineMemoryBytes_)
        .set("configuredMaxBytes", configuredMaxBytes_)
        .set("protectedSystemReserveBytes", protectedSystemReserveBytes_)
        .set("effectiveBudgetBytes", effectiveBudgetBytes_)
        .set("committedBytes", committedBytes_)
        .set("fallbackReservationBytes", fallbackReservationBytes_)
        .set("pendingReservationBytes", pendingReservationBytes_)
        .set("requiredBytes", requiredBytes_)
        .set("availableBytes", availableBytes_)
        .set("pressure", pressure_)
        .set("decision", decision_)
        .set("reasonCode", reasonCode_)
        .set("evidenceID", evidenceID_)
        .set("timestamp", timestamp_)
        .take();
}

LocalMemoryAdmissionRecord LocalMemoryAdmissionRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    LocalMemoryAdmissionRecord record;
    record.policyVersion_ = reader.required<std::int64_t>("policyVersion");
    record.reservationID_ = reader.optional<UUID>("reservationID");
    record.modelID_ = reader.required<std::string>("modelID");
    record.revision_ = reader.required<std::string>("revision");
    record.machineMemoryBytes_ = reader.required<std::uint64_t>("machineMemoryBytes");
    record.configuredMaxBytes_ = reader.required<std::uint64_t>("configuredMaxBytes");
    record.protectedSystemReserveBytes_ = reader.required<std::uint64_t>("protectedSystemReserveBytes");
    record.effectiveBudgetBytes_ = reader.required<std::uint64_t>("effectiveBudgetBytes");
    record.committedBytes_ = reader.required<std::uint64_t>("committedBytes");
    record.fallbackReservationBytes_ = reader.required<std::uint64_t>("fallbackReservationBytes");
    record.pendingReservationBytes_ = reader.required<std::uint64_t>("pendingReservationBytes");
    record.requiredBytes_ = reader.optional<std::uint64_t>("requiredBytes");
    record.availableBytes_ = reader.required<std::uint64_t>("availableBytes");
    record.pressure_ = reader.required<LocalMemoryPressure>("pressure");
    record.decision_ = reader.required<LocalMemoryAdmissionDecision>("decision");
    record.reasonCode_ = reader.required<LocalMemoryReasonCode>("reasonCode");
    record.evidenceID_ = reader.optional<std::string>("evidenceID");
    record.timestamp_ = reader.required<Date>("timestamp");
    return record;
}

void LocalMemoryAdmissionRecord::hash(Hasher& hasher) const {
    hasher.combine(policyVersion_)
        .combine(reservationID_)
        .combine(modelID_)
        .combine(revision_)
        .combine(machineMemoryBytes_)
        .combine(configuredMaxBytes_)
        .combine(protectedSystemReserveBytes_)
        .combine(effectiveBudgetBytes_)
        .combine(committedBytes_)
        .combine(fallbackReservationBytes_)
        .combine(pendingReservationBytes_)
        .combine(requiredBytes_)
        .combine(availableBytes_)
        .combine(pressure_)
        .combine(decision_)
        .combine(reasonCode_)
        .combine(evidenceID_)
        .combine(timestamp_);
}

}  // namespace ploven
