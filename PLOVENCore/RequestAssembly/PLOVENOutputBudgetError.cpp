#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetError.hpp"

#include <string>

namespace ploven {

PLOVENOutputBudgetError::PLOVENOutputBudgetError(Code code) : std::runtime_error(std::string(sentence(code))), code_(code) {}

std::string_view PLOVENOutputBudgetError::sentence(Code code) {
    switch (code) {
        case Code::invalidRequestedMaximum: return "The requested maximum output token value cannot be negative.";
        case Code::invalidExactPromptTokens: return "The exact prompt-token count is invalid.";
        case Code::invalidModelContext: return "The selected model context-window value is invalid.";
        case Code::invalidRuntimeCap: return "The Local runtime output cap is invalid.";
        case Code::invalidMemoryCap: return "The request-specific memory output cap is invalid.";
    }
    return {};
}

}  // namespace ploven
