#pragma once

#include "PLOVENCore/RequestAssembly/LocalRequestMemoryCalculation.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetError.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

class PLOVENOutputBudgetPolicy {
public:
    PLOVENOutputBudgetPolicy() = delete;

    // The largest output the request may generate: the user's maximum (0 = automatic), held under
    // the global ceiling, the context left after the prompt, the runtime's cap and the memory cap.
    // An exhausted context or memory gives a valid budget of 0; only malformed inputs throw
    // `PLOVENOutputBudgetError`. Pure; safe from any thread.
    static PLOVENOutputBudgetResolution resolve(std::int64_t requestedMaxOutputTokens,
                                                std::optional<std::int64_t> exactPromptTokens,
                                                std::optional<std::int64_t> validatedModelContextTokens,
                                                std::int64_t runtimeOutputCapTokens,
                                                std::optional<std::int64_t> memoryAdmissibleOutputTokens,
                                                std::optional<LocalRequestMemoryCalculation> memoryCalculation);
};

}  // namespace ploven
