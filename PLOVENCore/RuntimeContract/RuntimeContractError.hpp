#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// A broken rule of the runtime contract. The cases carry no value and no sentence of their own:
// across a process boundary an error travels as its domain and case number, and its user-facing
// text is the generic description of that pair.
class RuntimeContractError : public std::runtime_error {
public:
    enum class Code {
        incompatibleProtocol,
        invalidCommand,
        invalidEventSequence,
        eventAfterTerminalState,
        missingTerminalState,
        invalidGenerationMetrics,
        invalidQueueRecord,
        invalidMediaReference,
        invalidReasoningUpdate,
        invalidRequestProgress,
    };

    static constexpr std::string_view domain = "PLOVENCore.RuntimeContractError";

    explicit RuntimeContractError(Code code);

    Code code() const { return code_; }
    // The case number, the error's code across a process boundary.
    std::int64_t number() const { return static_cast<std::int64_t>(code_); }

    friend bool operator==(const RuntimeContractError& a, const RuntimeContractError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

template <>
struct EnumNames<RuntimeContractError::Code> {
    static constexpr std::array<std::string_view, 10> names{
        "incompatibleProtocol",     "invalidCommand",     "invalidEventSequence",  "eventAfterTerminalState",
        "missingTerminalState",     "invalidGenerationMetrics", "invalidQueueRecord", "invalidMediaReference",
        "invalidReasoningUpdate",   "invalidRequestProgress"};
};

namespace contractError {

// Throws the error for `code` unless `condition` holds.
inline void require(bool condition, RuntimeContractError::Code code) {
    if (!condition) throw RuntimeContractError(code);
}

}  // namespace contractError

}  // namespace ploven
