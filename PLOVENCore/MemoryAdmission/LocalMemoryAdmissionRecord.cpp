/*
 * Gives the admission record its JSON form and its hash from one table that pairs each key with a
 * private member. Encoding, decoding and hashing all walk that table, so they cover the same
 * fields and cannot drift apart. A member added to the record needs an entry here as well, or it
 * would be lost in JSON and ignored by the hash while still counting in the defaulted equality.
 */
#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionRecord.hpp"

namespace ploven {

// The record's friend, so that the table can name its private members.
struct LocalMemoryAdmissionRecordFields {
    // The strings are the stored keys: renaming one changes the format and stops older JSON from
    // matching, whereas renaming a member does not.
    static constexpr auto table = jsonFields(
        jsonField("policyVersion", &LocalMemoryAdmissionRecord::policyVersion_),
        jsonField("reservationID", &LocalMemoryAdmissionRecord::reservationID_),
        jsonField("modelID", &LocalMemoryAdmissionRecord::modelID_),
        jsonField("revision", &LocalMemoryAdmissionRecord::revision_),
        jsonField("machineMemoryBytes", &LocalMemoryAdmissionRecord::machineMemoryBytes_),
        jsonField("configuredMaxBytes", &LocalMemoryAdmissionRecord::configuredMaxBytes_),
        jsonField("protectedSystemReserveBytes", &LocalMemoryAdmissionRecord::protectedSystemReserveBytes_),
        jsonField("effectiveBudgetBytes", &LocalMemoryAdmissionRecord::effectiveBudgetBytes_),
        jsonField("committedBytes", &LocalMemoryAdmissionRecord::committedBytes_),
        jsonField("fallbackReservationBytes", &LocalMemoryAdmissionRecord::fallbackReservationBytes_),
        jsonField("pendingReservationBytes", &LocalMemoryAdmissionRecord::pendingReservationBytes_),
        jsonField("requiredBytes", &LocalMemoryAdmissionRecord::requiredBytes_),
        jsonField("availableBytes", &LocalMemoryAdmissionRecord::availableBytes_),
        jsonField("pressure", &LocalMemoryAdmissionRecord::pressure_),
        jsonField("decision", &LocalMemoryAdmissionRecord::decision_),
        jsonField("reasonCode", &LocalMemoryAdmissionRecord::reasonCode_),
        jsonField("evidenceID", &LocalMemoryAdmissionRecord::evidenceID_),
        jsonField("timestamp", &LocalMemoryAdmissionRecord::timestamp_));
};

Json LocalMemoryAdmissionRecord::toJSON(JSONForm form) const {
    return LocalMemoryAdmissionRecordFields::table.encode(*this, form);
}

LocalMemoryAdmissionRecord LocalMemoryAdmissionRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    // The default constructor is private but reachable from this static member; the table then
    // fills the record in place.
    LocalMemoryAdmissionRecord record;
    LocalMemoryAdmissionRecordFields::table.read(JSONObjectReader(json, context), record);
    return record;
}

void LocalMemoryAdmissionRecord::hash(Hasher& hasher) const {
    LocalMemoryAdmissionRecordFields::table.hash(*this, hasher);
}

}  // namespace ploven
