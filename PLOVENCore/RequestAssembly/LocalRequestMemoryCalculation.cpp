/*
 * Encodes, decodes and hashes one memory calculation through a single field table; it computes
 * none of the figures itself and does not check that they agree with each other.
 */
#include "PLOVENCore/RequestAssembly/LocalRequestMemoryCalculation.hpp"

namespace ploven {

// The quoted names are the keys of the stored form, so renaming one changes how existing records
// are read. The table has to list every member of the struct, as it does now.
constexpr auto localRequestMemoryCalculationFields = jsonFields(
    jsonField("policyVersion", &LocalRequestMemoryCalculation::policyVersion),
    jsonField("availableBytesBeforeReservation", &LocalRequestMemoryCalculation::availableBytesBeforeReservation),
    jsonField("reservedBytes", &LocalRequestMemoryCalculation::reservedBytes),
    jsonField("bytesPerTokenUpperBound", &LocalRequestMemoryCalculation::bytesPerTokenUpperBound),
    jsonField("bytesPerAllocationBlockUpperBound", &LocalRequestMemoryCalculation::bytesPerAllocationBlockUpperBound),
    jsonField("allocationStepTokens", &LocalRequestMemoryCalculation::allocationStepTokens),
    jsonField("memoryAdmissibleOutputTokens", &LocalRequestMemoryCalculation::memoryAdmissibleOutputTokens),
    jsonField("fixedBytesUpperBound", &LocalRequestMemoryCalculation::fixedBytesUpperBound),
    jsonField("evidenceID", &LocalRequestMemoryCalculation::evidenceID),
    jsonField("calculationMethod", &LocalRequestMemoryCalculation::calculationMethod));

Json LocalRequestMemoryCalculation::toJSON(JSONForm form) const {
    return localRequestMemoryCalculationFields.encode(*this, form);
}

LocalRequestMemoryCalculation LocalRequestMemoryCalculation::fromJSON(const Json& json,
                                                                     const JSONDecodingContext& context) {
    return localRequestMemoryCalculationFields.decode(json, context);
}

// The defaulted equality compares the same members that the table feeds to the hasher, so equal
// calculations hash alike.
void LocalRequestMemoryCalculation::hash(Hasher& hasher) const {
    localRequestMemoryCalculationFields.hash(*this, hasher);
}

}  // namespace ploven
