#pragma once

#include "PLOVENCore/MemoryAdmission/LocalRequestOutputBudgetAdmission.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueRecord.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"

#include <variant>

namespace ploven {

// The scheduler's answer for one request: it may start, it waits, or it can never be admitted
// as it stands (its output budget is 0 for a reason that waiting cannot change).
class LocalRequestSchedulingOutcome {
public:
    enum class Kind { admitted, waiting, refused };

    static LocalRequestSchedulingOutcome admitted(LocalRequestOutputBudgetAdmission admission) {
        return LocalRequestSchedulingOutcome(std::move(admission));
    }
    static LocalRequestSchedulingOutcome waiting(LocalRequestQueueRecord record) {
        return LocalRequestSchedulingOutcome(std::move(record));
    }
    // The budget carries the reason codes of the refusal.
    static LocalRequestSchedulingOutcome refused(PLOVENOutputBudgetResolution budget) {
        return LocalRequestSchedulingOutcome(std::move(budget));
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // Each accessor requires its kind.
    const LocalRequestOutputBudgetAdmission& admission() const {
        return std::get<LocalRequestOutputBudgetAdmission>(value_);
    }
    const LocalRequestQueueRecord& record() const { return std::get<LocalRequestQueueRecord>(value_); }
    const PLOVENOutputBudgetResolution& refusedBudget() const { return std::get<PLOVENOutputBudgetResolution>(value_); }

private:
    template <class T>
    explicit LocalRequestSchedulingOutcome(T value) : value_(std::move(value)) {}

    std::variant<LocalRequestOutputBudgetAdmission, LocalRequestQueueRecord, PLOVENOutputBudgetResolution> value_;
};

}  // namespace ploven
