#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionDecision.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryReasonCode.hpp"
#include "PLOVENCore/RequestAssembly/LocalRequestMemoryCalculation.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"

#include <string>

namespace ploven {

// One decision on a generation request's output budget, bound to the digest of the exact text
// that was measured: generation may only activate the reservation with that digest. Made by the
// memory safety manager; never changed afterwards.
struct LocalRequestOutputBudgetAdmission {
    UUID requestID;
    std::string modelID;
    std::string revision;
    // Always 64 lower-case hexadecimal digits.
    std::string transmittedTextSHA256;
    // Its memory calculation equals `calculation`.
    PLOVENOutputBudgetResolution budget;
    LocalRequestMemoryCalculation calculation;
    // `admit` exactly when the budget's effective output tokens are at least 1.
    LocalMemoryAdmissionDecision decision = LocalMemoryAdmissionDecision::rejectUnsafe;
    LocalRequestMemoryReasonCode reasonCode = LocalRequestMemoryReasonCode::insufficientEffectiveBudget;
    Date timestamp;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalRequestOutputBudgetAdmission fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalRequestOutputBudgetAdmission&, const LocalRequestOutputBudgetAdmission&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalRequestOutputBudgetAdmission>
    : ploven::RecordHash<ploven::LocalRequestOutputBudgetAdmission> {};
