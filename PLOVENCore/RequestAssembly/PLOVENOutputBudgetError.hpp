#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

namespace ploven {

// An input that output-budget resolution refuses; `what()` is the user-facing sentence.
class PLOVENOutputBudgetError : public std::runtime_error {
public:
    enum class Code {
        invalidRequestedMaximum,
        invalidExactPromptTokens,
        invalidModelContext,
        invalidRuntimeCap,
        invalidMemoryCap,
    };

    explicit PLOVENOutputBudgetError(Code code);

    Code code() const { return code_; }
    static std::string_view sentence(Code code);

    friend bool operator==(const PLOVENOutputBudgetError& a, const PLOVENOutputBudgetError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

template <>
struct EnumNames<PLOVENOutputBudgetError::Code> {
    static constexpr std::array<std::string_view, 5> names{"invalidRequestedMaximum", "invalidExactPromptTokens",
                                                           "invalidModelContext", "invalidRuntimeCap",
                                                           "invalidMemoryCap"};
};

}  // namespace ploven
