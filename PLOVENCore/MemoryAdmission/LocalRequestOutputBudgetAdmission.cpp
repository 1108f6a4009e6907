/*
 * Converts an output-budget admission to JSON and back and feeds it to a hasher, all through one
 * constexpr field table. The three methods only hand the record or the JSON to that table, so the
 * keys and the members taking part are settled in one place.
 */
#include "PLOVENCore/MemoryAdmission/LocalRequestOutputBudgetAdmission.hpp"

namespace ploven {

// Equality is defaulted over the struct's members, not over this table: a member added to the
// struct but not here would still count in comparisons, yet be missing from the JSON and the hash.
constexpr auto localRequestOutputBudgetAdmissionFields = jsonFields(
    jsonField("requestID", &LocalRequestOutputBudgetAdmission::requestID),
    jsonField("modelID", &LocalRequestOutputBudgetAdmission::modelID),
    jsonField("revision", &LocalRequestOutputBudgetAdmission::revision),
    jsonField("transmittedTextSHA256", &LocalRequestOutputBudgetAdmission::transmittedTextSHA256),
    jsonField("budget", &LocalRequestOutputBudgetAdmission::budget),
    jsonField("calculation", &LocalRequestOutputBudgetAdmission::calculation),
    jsonField("decision", &LocalRequestOutputBudgetAdmission::decision),
    jsonField("reasonCode", &LocalRequestOutputBudgetAdmission::reasonCode),
    jsonField("timestamp", &LocalRequestOutputBudgetAdmission::timestamp));

Json LocalRequestOutputBudgetAdmission::toJSON(JSONForm form) const {
    return localRequestOutputBudgetAdmissionFields.encode(*this, form);
}

LocalRequestOutputBudgetAdmission LocalRequestOutputBudgetAdmission::fromJSON(const Json& json,
                                                                              const JSONDecodingContext& context) {
    return localRequestOutputBudgetAdmissionFields.decode(json, context);
}

void LocalRequestOutputBudgetAdmission::hash(Hasher& hasher) const {
    localRequestOutputBudgetAdmissionFields.hash(*this, hasher);
}

}  // namespace ploven
