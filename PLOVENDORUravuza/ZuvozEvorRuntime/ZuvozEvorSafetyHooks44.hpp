#pragma once

// The two hooks every long operation of the runtime and the vision path takes from its caller, and the
// task's cancellation it checks at the same points. Errors of either hook pass on unchanged.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"

#include <functional>
#include <stop_token>

namespace ploven {

// Takes the bytes an allocation is about to take (0: only a re-check); throws to refuse it.
using ZuvozEvorAllocationHook44 = Qwen4ExpAllocationHook;
// Throws to stop the work between two of its units (cancellation, memory, thermal state).
using ZuvozEvorSafetyCheck44 = std::function<void()>;

// Throws the task's cancellation error (std::system_error, operation_canceled) once a stop is requested.
void zuvozEvorCheckCancellation(const std::stop_token& cancellation);

// Calls the hook when one is given.
inline void zuvozEvorRunSafetyCheck(const ZuvozEvorSafetyCheck44& safetyCheck) {
    if (safetyCheck) safetyCheck();
}
inline void zuvozEvorAnnounceAllocation(const ZuvozEvorAllocationHook44& beforeAllocation, std::uint64_t bytes) {
    if (beforeAllocation) beforeAllocation(bytes);
}

}  // namespace ploven
