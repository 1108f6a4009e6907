#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashFunctionOutputRejectionReason.hpp"

#include <optional>
#include <stdexcept>

namespace ploven {

// Model output that is not a valid tool call, or history tool calls that cannot be used. It has no
// sentence of its own; `what()` is the generic description of its domain and case.
class PLOVENFlashFunctionCallingError : public std::runtime_error {
public:
    enum class Case { invalidOutput, invalidHistory };

    static constexpr std::string_view domain = "PLOVENCore.PLOVENFlashFunctionCallingError";

    static PLOVENFlashFunctionCallingError invalidOutput(PLOVENFlashFunctionOutputRejectionReason reason);
    static PLOVENFlashFunctionCallingError invalidHistory();

    Case errorCase() const { return case_; }
    // The reason of `invalidOutput`; absent for `invalidHistory`.
    std::optional<PLOVENFlashFunctionOutputRejectionReason> reason() const { return reason_; }

    friend bool operator==(const PLOVENFlashFunctionCallingError& a, const PLOVENFlashFunctionCallingError& b) {
        return a.case_ == b.case_ && a.reason_ == b.reason_;
    }

private:
    PLOVENFlashFunctionCallingError(Case errorCase, std::optional<PLOVENFlashFunctionOutputRejectionReason> reason);

    Case case_;
    std::optional<PLOVENFlashFunctionOutputRejectionReason> reason_;
};

}  // namespace ploven
