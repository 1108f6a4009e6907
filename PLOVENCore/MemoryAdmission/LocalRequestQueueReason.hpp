#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Why a generation request waits in its model's queue.
enum class LocalRequestQueueReason {
    // Another request of the model stands ahead, or an admitted one is not yet released.
    waitingForEarlierRequest,
    // The memory manager refused the reservation for a reason other than pressure.
    waitingForMemory,
    // The current memory pressure blocks new work.
    waitingForPressureRecovery,
};

inline constexpr std::array<LocalRequestQueueReason, 3> allRequestQueueReasons{
    LocalRequestQueueReason::waitingForEarlierRequest, LocalRequestQueueReason::waitingForMemory,
    LocalRequestQueueReason::waitingForPressureRecovery};

template <>
struct EnumNames<LocalRequestQueueReason> {
    static constexpr std::array<std::string_view, 3> names{"waitingForEarlierRequest", "waitingForMemory",
                                                           "waitingForPressureRecovery"};
};

}  // namespace ploven
