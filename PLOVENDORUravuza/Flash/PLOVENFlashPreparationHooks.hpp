#pragma once

#include "PLOVENDORUravuza/Flash/PLOVENFlashCancellation.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashMediaBudget.hpp"

#include <cstdint>

namespace ploven {

// The checks every step of one request preparation runs before its work and before each budgeted
// allocation: the caller's cancellation token, the task's own cancellation and the resource guard, then
// the preparation's 1 GiB media budget. One preparation, one thread.
class PLOVENFlashPreparationHooks {
public:
    // `cancellation` may be null; both it and `environment` must outlive the hooks.
    PLOVENFlashPreparationHooks(const PLOVENFlashCancellation* cancellation, const PLOVENFlashHostEnvironment& environment);

    // Throws the cancellation error (std::system_error, operation_canceled) or the resource guard's
    // "thermal_pressure", "host_memory_unavailable" or "worker_allocation_limit".
    void check() const;
    // A transient need of `bytes`: `check()`, then the budget's test and allocation check.
    void mediaPeak(std::uint64_t bytes);
    // The same, and the bytes stay counted until released.
    void retainMedia(std::uint64_t bytes);
    void release(std::uint64_t bytes) { budget_.release(bytes); }

    const PLOVENFlashMediaBudget& budget() const { return budget_; }

private:
    const PLOVENFlashCancellation* cancellation_;
    const PLOVENFlashHostEnvironment& environment_;
    PLOVENFlashMediaBudget budget_;
};

}  // namespace ploven
