#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RequestAssembly/LocalRequestMemoryCalculation.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetReasonCode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

// One request's output-token budget with every input that shaped it. Made by
// `PLOVENOutputBudgetPolicy::resolve`; sent with a preflight and stored with the request.
struct PLOVENOutputBudgetResolution {
    // The finite ceiling of every budget, whatever the model and the request.
    static constexpr std::int64_t globalSafetyCeiling = 262144;

    // 0 means automatic.
    std::int64_t requestedMaxOutputTokens = 0;
    bool isAutomatic = true;
    std::int64_t configuredOutputCapTokens = 0;
    std::int64_t globalSafetyCeilingTokens = globalSafetyCeiling;
    std::optional<std::int64_t> exactPromptTokens;
    std::optional<std::int64_t> validatedModelContextTokens;
    // Context left after the prompt, never below 0; only when both of the above are known.
    std::optional<std::int64_t> remainingValidatedContextTokens;
    std::int64_t runtimeOutputCapTokens = 0;
    std::optional<std::int64_t> memoryAdmissibleOutputTokens;
    std::optional<LocalRequestMemoryCalculation> memoryCalculation;
    std::int64_t effectiveOutputTokens = 0;
    std::vector<PLOVENOutputBudgetReasonCode> reasonCodes;

    bool isAdmitted() const { return effectiveOutputTokens > 0; }
    // Six sentences explaining the budget, for the inspector and exports.
    std::string measurementNote() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENOutputBudgetResolution fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENOutputBudgetResolution&, const PLOVENOutputBudgetResolution&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENOutputBudgetResolution> : ploven::RecordHash<ploven::PLOVENOutputBudgetResolution> {};
