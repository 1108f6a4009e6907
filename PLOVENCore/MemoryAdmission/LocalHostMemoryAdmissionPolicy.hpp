#pragma once

#include "PLOVENCore/HostMemory/LocalHostMemorySnapshot.hpp"
#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmission.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// Whether one incremental allocation fits a fresh host reading after a protected headroom for the
// rest of the system and the caller's own claims the reading cannot show yet. Pure: callable from
// any thread. Every problem is a rejection reason; nothing throws and no figure wraps.
struct LocalHostMemoryAdmissionPolicy {
    LocalHostMemoryAdmissionPolicy() = delete;

    // Seconds after which a reading no longer describes the machine.
    static constexpr double maximumSnapshotAge = 2.0;

    struct Inputs {
        std::optional<LocalHostMemorySnapshot> snapshot{};
        // Current uptime, on the clock of the snapshot's `capturedAtUptime`.
        double nowUptime = 0;
        std::uint64_t requiredBytes = 0;
        // Absent when the caller cannot total its pending claims; that is refused.
        std::optional<std::uint64_t> pendingUnobservedBytes{};
        std::uint64_t protectedHeadroomBytes = 0;
        // Whether file cache the kernel can reclaim may count as available.
        bool useReclaimableFileCache = false;
    };

    static LocalHostMemoryAdmission evaluate(const Inputs& inputs);
};

}  // namespace ploven
