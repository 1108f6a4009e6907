#include "PLOVENCore/MemoryAdmission/LocalRequestOutputBudgetAdmission.hpp"

namespace ploven {

Json LocalRequestOutputBudgetAdmission::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("requestID", requestID)
        .set("modelID", modelID)
        .set("revision", revision)
        .set("transmittedTextSHA256", transmittedTextSHA256)
        .set("budget", budget)
        .set("calculation", calculation)
        .set("decision", decision)
        .set("reasonCode", reasonCode)
        .set("timestamp", timestamp)
        .take();
}

LocalRequestOutputBudgetAdmission LocalRequestOutputBudgetAdmission::fromJSON(const Json& json,
                                                                              const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return LocalRequestOutputBudgetAdmission{
        .requestID = reader.required<UUID>("requestID"),
        .modelID = reader.required<std::string>("modelID"),
        .revision = reader.required<std::string>("revision"),
        .transmittedTextSHA256 = reader.required<std::string>("transmittedTextSHA256"),
        .budget = reader.required<PLOVENOutputBudgetResolution>("budget"),
        .calculation = reader.required<LocalRequestMemoryCalculation>("calculation"),
        .decision = reader.required<LocalMemoryAdmissionDecision>("decision"),
        .reasonCode = reader.required<LocalRequestMemoryReasonCode>("reasonCode"),
        .timestamp = reader.required<Date>("timestamp"),
    };
}

void LocalRequestOutputBudgetAdmission::hash(Hasher& hasher) const {
    hasher.combine(requestID)
        .combine(modelID)
        .combine(revision)
        .combine(transmittedTextSHA256)
        .combine(budget)
        .combine(calculation)
        .combine(decision)
        .combine(reasonCode)
        .combine(timestamp);
}

}  // namespace ploven
