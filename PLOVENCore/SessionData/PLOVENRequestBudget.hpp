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

// The measured sizes of one request and the output budget it was generated with. The type holds
// no rule between its fields; the builders and the output-budget resolution fill it. A budget
// whose reason codes are absent was never resolved; present (possibly empty) means admitted.
struct PLOVENRequestBudget {
    // Characters are extended grapheme clusters.
    std::int64_t directPromptCharacters = 0;
    std::int64_t directPromptUTF8Bytes = 0;
    std::optional<std::int64_t> exactPromptTokens;
    std::optional<std::int64_t> validatedModelContextTokens;
    std::int64_t runtimeOutputCapTokens = 0;
    std::optional<std::int64_t> memoryAdmissibleOutputTokens;
    std::int64_t effectiveOutputTokens = 0;
    std::string measurementNote;
    std::optional<std::int64_t> provisionalContextCharacterLimit;
    std::optional<std::int64_t> transmittedCharacters;
    std::optional<std::int64_t> transmittedUTF8Bytes;
    std::optional<std::int64_t> globalSafetyCeilingTokens;
    std::optional<std::int64_t> remainingValidatedContextTokens;
    std::optional<std::vector<PLOVENOutputBudgetReasonCode>> outputBudgetReasonCodes;
    std::optional<LocalRequestMemoryCalculation> memoryCalculation;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENRequestBudget fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENRequestBudget&, const PLOVENRequestBudget&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENRequestBudget> : ploven::RecordHash<ploven::PLOVENRequestBudget> {};
