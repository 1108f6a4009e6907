/*
 * Turns an output budget that came out at 0 tokens into an exception whose text is one of two
 * fixed user-facing sentences, chosen by whether the reason codes contain `contextExhausted`.
 */
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionRefusal.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace ploven {

// The base class is initialised before `budget_`, so the sentence is chosen while `budget` is
// still intact and only then is it moved into the member.
LocalRequestAdmissionRefusal::LocalRequestAdmissionRefusal(PLOVENOutputBudgetResolution budget)
    : std::runtime_error(std::string(sentence(budget))), budget_(std::move(budget)) {}

bool LocalRequestAdmissionRefusal::exhaustsContext(const PLOVENOutputBudgetResolution& budget) {
    return std::ranges::find(budget.reasonCodes, PLOVENOutputBudgetReasonCode::contextExhausted) !=
           budget.reasonCodes.end();
}

std::string_view LocalRequestAdmissionRefusal::sentence(const PLOVENOutputBudgetResolution& budget) {
    if (exhaustsContext(budget)) {
        return "The transmitted context leaves no room for output in the selected Local model's context. Reduce the "
               "transmitted context or choose a model with a larger context, then try again.";
    }
    return "This request cannot fit the Local memory budget even with no other Local work running. Reduce the "
           "transmitted context, choose a smaller Local model, or increase the limit in Settings > Models.";
}

}  // namespace ploven
