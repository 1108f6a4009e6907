/*
 * Puts one gate in front of media work: cancellation, then the resource guard, then the byte
 * budget. The guard and the budget's allocation hook use the same host environment.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashPreparationHooks.hpp"

#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <system_error>

namespace ploven {

PLOVENFlashPreparationHooks::PLOVENFlashPreparationHooks(const PLOVENFlashCancellation* cancellation,
                                                         const PLOVENFlashHostEnvironment& environment)
    : cancellation_(cancellation),
      environment_(environment),
      budget_(PLOVENFlashMediaBudget::defaultLimit, PLOVENFlashResourceGuard::hook(environment)) {}

void PLOVENFlashPreparationHooks::check() const {
    // Tested before the guard, so a cancelled request reports cancellation even when the host is
    // also short of memory.
    if (cancellation_ != nullptr && cancellation_->cancelled()) {
        throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    }
    // Zero bytes asks about the host's present state without a planned allocation.
    PLOVENFlashResourceGuard::require(0, environment_);
}

void PLOVENFlashPreparationHooks::mediaPeak(std::uint64_t bytes) {
    // Runs before the budget is touched, so a cancelled request is neither tested nor counted
    // there.
    check();
    budget_.mediaPeak(bytes);
}

void PLOVENFlashPreparationHooks::retainMedia(std::uint64_t bytes) {
    check();
    budget_.retainMedia(bytes);
}

}  // namespace ploven
