#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPolicy.hpp"

#include <algorithm>
#include <utility>

namespace ploven {

PLOVENOutputBudgetResolution PLOVENOutputBudgetPolicy::resolve(
    std::int64_t requestedMaxOutputTokens, std::optional<std::int64_t> exactPromptTokens,
    std::optional<std::int64_t> validatedModelContextTokens, std::int64_t runtimeOutputCapTokens,
    std::optional<std::int64_t> memoryAdmissibleOutputTokens,
    std::optional<LocalRequestMemoryCalculation> memoryCalculation) {
    using Code = PLOVENOutputBudgetError::Code;
    using Reason = PLOVENOutputBudgetReasonCode;
    constexpr std::int64_t ceiling = PLOVENOutputBudgetResolution::globalSafetyCeiling;

    if (requestedMaxOutputTokens < 0) throw PLOVENOutputBudgetError(Code::invalidRequestedMaximum);
    if (exactPromptTokens && *exactPromptTokens < 0) throw PLOVENOutputBudgetError(Code::invalidExactPromptTokens);
    if (validatedModelContextTokens && *validatedModelContextTokens < 1) {
        throw PLOVENOutputBudgetError(Code::invalidModelContext);
    }
    if (runtimeOutputCapTokens < 1) throw PLOVENOutputBudgetError(Code::invalidRuntimeCap);
    if (memoryAdmissibleOutputTokens && *memoryAdmissibleOutputTokens < 0) {
        throw PLOVENOutputBudgetError(Code::invalidMemoryCap);
    }

    const bool isAutomatic = requestedMaxOutputTokens == 0;
    // An automatic request follows the model's context; a context above the ceiling is held to it
    // silently, since the user asked for nothing larger.
    const std::int64_t configuredCap = isAutomatic ? std::min(validatedModelContextTokens.value_or(ceiling), ceiling)
                                                   : std::min(requestedMaxOutputTokens, ceiling);

    std::vector<Reason> reasons{isAutomatic ? Reason::automaticMaximum : Reason::explicitMaximum};
    if (requestedMaxOutputTokens > ceiling) reasons.push_back(Reason::globalSafetyCeilingApplied);

    // Every cap applies only when strictly smaller than the running value.
    std::int64_t value = configuredCap;
    std::optional<std::int64_t> remaining;
    if (!exactPromptTokens || !validatedModelContextTokens) {
        reasons.push_back(Reason::unknownContextFallback);
    } else {
        remaining = std::max<std::int64_t>(*validatedModelContextTokens - *exactPromptTokens, 0);
        if (*remaining < value) {
            value = *remaining;
            reasons.push_back(Reason::validatedContextRemainderApplied);
        }
    }
    if (runtimeOutputCapTokens < value) {
        value = runtimeOutputCapTokens;
        reasons.push_back(Reason::runtimeCapApplied);
    }
    if (memoryAdmissibleOutputTokens && *memoryAdmissibleOutputTokens < value) {
        value = *memoryAdmissibleOutputTokens;
        reasons.push_back(Reason::memoryCapApplied);
    }
    if (remaining == 0) reasons.push_back(Reason::contextExhausted);
    if (memoryAdmissibleOutputTokens == 0) reasons.push_back(Reason::memoryExhausted);

    return {
        .requestedMaxOutputTokens = requestedMaxOutputTokens,
        .isAutomatic = isAutomatic,
        .configuredOutputCapTokens = configuredCap,
        .globalSafetyCeilingTokens = ceiling,
        .exactPromptTokens = exactPromptTokens,
        .validatedModelContextTokens = validatedModelContextTokens,
        .remainingValidatedContextTokens = remaining,
        .runtimeOutputCapTokens = runtimeOutputCapTokens,
        .memoryAdmissibleOutputTokens = memoryAdmissibleOutputTokens,
        .memoryCalculation = std::move(memoryCalculation),
        .effectiveOutputTokens = value,
        .reasonCodes = std::move(reasons),
    };
}

}  // namespace ploven
