/*
 * Converts the record of one memory calculation to JSON, rebuilds it from JSON and feeds it to a
 * hasher. All three functions walk the same ten members in the same order, and the reader looks up
 * the very keys that the writer sets, so a renamed key must change in both places. The functions
 * keep no state of their own.
 */
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryCalculation.hpp"

namespace ploven {

Json LocalRequestMemoryCalculation::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("policyVersion", policyVersion)
        .set("availableBytesBeforeReservation", availableBytesBeforeReservation)
        .set("reservedBytes", reservedBytes)
        .set("bytesPerTokenUpperBound", bytesPerTokenUpperBound)
        .set("bytesPerAllocationBlockUpperBound", bytesPerAllocationBlockUpperBound)
        .set("allocationStepTokens", allocationStepTokens)
        .set("memoryAdmissibleOutputTokens", memoryAdmissibleOutputTokens)
        .set("fixedBytesUpperBound", fixedBytesUpperBound)
        .set("evidenceID", evidenceID)
        .set("calculationMethod", calculationMethod)
        .take();
}

LocalRequestMemoryCalculation LocalRequestMemoryCalculation::fromJSON(const Json& json,
                                                                     const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    // Only `fixedBytesUpperBound` is read as optional; the other nine keys are required. The
    // initializers run in the order written, so the keys are read from top to bottom. No relation
    // between the numbers is checked here.
    return LocalRequestMemoryCalculation{
        .policyVersion = reader.required<std::int64_t>("policyVersion"),
        .availableBytesBeforeReservation = reader.required<std::uint64_t>("availableBytesBeforeReservation"),
        .reservedBytes = reader.required<std::uint64_t>("reservedBytes"),
        .bytesPerTokenUpperBound = reader.required<std::uint64_t>("bytesPerTokenUpperBound"),
        .bytesPerAllocationBlockUpperBound = reader.required<std::uint64_t>("bytesPerAllocationBlockUpperBound"),
        .allocationStepTokens = reader.required<std::int64_t>("allocationStepTokens"),
        .memoryAdmissibleOutputTokens = reader.required<std::int64_t>("memoryAdmissibleOutputTokens"),
        .fixedBytesUpperBound = reader.optional<std::uint64_t>("fixedBytesUpperBound"),
        .evidenceID = reader.required<std::string>("evidenceID"),
        .calculationMethod = reader.required<std::string>("calculationMethod"),
    };
}

void LocalRequestMemoryCalculation::hash(Hasher& hasher) const {
    // Two records that differ only in `evidenceID` or `calculationMethod` still feed different
    // input to the hasher. A new member belongs here as well as in the two JSON functions.
    hasher.combine(policyVersion)
        .combine(availableBytesBeforeReservation)
        .combine(reservedBytes)
        .combine(bytesPerTokenUpperBound)
        .combine(bytesPerAllocationBlockUpperBound)
        .combine(allocationStepTokens)
        .combine(memoryAdmissibleOutputTokens)
        .combine(fixedBytesUpperBound)
        .combine(evidenceID)
        .combine(calculationMethod);
}

}  // namespace ploven
