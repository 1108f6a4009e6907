#pragma once

#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"

#include <stdexcept>
#include <string_view>

namespace ploven {

// A request whose output budget is 0 for a reason that waiting cannot change: its prompt fills
// the model's context, or it cannot fit the memory budget even with no other work running. It is
// answered as a failure instead of being queued; `what()` is the user-facing sentence and
// `budget()` carries the reason codes.
class LocalRequestAdmissionRefusal : public std::runtime_error {
public:
    explicit LocalRequestAdmissionRefusal(PLOVENOutputBudgetResolution budget);

    const PLOVENOutputBudgetResolution& budget() const { return budget_; }

    // Whether a budget of 0 output tokens is caused by the context alone.
    static bool exhaustsContext(const PLOVENOutputBudgetResolution& budget);
    static std::string_view sentence(const PLOVENOutputBudgetResolution& budget);

private:
    PLOVENOutputBudgetResolution budget_;
};

}  // namespace ploven
