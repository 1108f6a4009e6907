#pragma once

#include "PLOVENCore/HostMemory/LocalMemoryPressure.hpp"

#include <cstdint>

namespace ploven {

// The memory safety manager's detailed view of its budget; not encoded.
struct LocalMemorySafetySnapshot {
    std::uint64_t machineMemoryBytes = 0;
    std::uint64_t configuredMaxBytes = 0;
    std::uint64_t protectedSystemReserveBytes = 0;
    std::uint64_t effectiveBudgetBytes = 0;
    std::uint64_t committedModelBytes = 0;
    std::uint64_t fallbackReservationBytes = 0;
    std::uint64_t pendingLoadBytes = 0;
    // Request reservations plus external reservations.
    std::uint64_t requestReservationBytes = 0;
    std::uint64_t unreservedBytes = 0;
    LocalMemoryPressure pressure = LocalMemoryPressure::normal;

    friend bool operator==(const LocalMemorySafetySnapshot&, const LocalMemorySafetySnapshot&) = default;
};

// The budget totals and the pressure.
struct LocalMemorySafetyTotals {
    std::uint64_t effectiveBudgetBytes = 0;
    std::uint64_t committedBytes = 0;
    std::uint64_t fallbackReservationBytes = 0;
    std::uint64_t pendingReservationBytes = 0;
    std::uint64_t availableBytes = 0;
    LocalMemoryPressure pressure = LocalMemoryPressure::normal;

    friend bool operator==(const LocalMemorySafetyTotals&, const LocalMemorySafetyTotals&) = default;
};

}  // namespace ploven
