#pragma once

// Host memory of the running Linux system.
//
// Physical memory is sysconf(_SC_PHYS_PAGES) x sysconf(_SC_PAGESIZE); uptime is CLOCK_BOOTTIME
// (the clock of /proc/uptime).
//
// Page statistics come from /proc/meminfo. The statistics record is the list of its "Key: value"
// entries, at most `statisticsBufferCapacityCount` of them are kept, and `returnedCount` is the
// number kept. With T = MemTotal, A = MemAvailable, F = Active(file) + Inactive(file) (the file
// page cache), N = Active(anon) + Inactive(anon) and Z = Zswap (0 when the kernel has none), and
// a ⊖ b = max(a - b, 0):
//
//   free         = min(MemFree, A ⊖ F)           rounded down to pages
//   inactive     = (A ⊖ F) - min(MemFree, A ⊖ F)  rounded down: reclaimable kernel memory
//   speculative  = 0
//   internal     = N                             rounded up: anonymous and shared memory
//   purgeable    = 0                             (Linux reports no purgeable memory)
//   compressor   = Z                             rounded up: the compressed swap pool
//   wired        = (T ⊖ A) ⊖ (N + Z)             rounded up: kernel, locked and other memory
//
// so the accounting's available figure (free + inactive) is MemAvailable without the file cache,
// and its cache-inclusive figure (physical - internal - wired - compressor) is MemAvailable, the
// reclaimable file cache included. Figures that round count against what can be claimed. A
// missing entry among MemTotal, MemFree, MemAvailable and the four LRU lists leaves the record
// without page counts, which the sampler reports as `pageAccounting`.
//
// Pressure comes from pressure-stall information, /proc/pressure/memory, by the share of the
// last ten seconds in which tasks stalled on memory: level 4 (critical) when all tasks stalled for
// at least `criticalFullStallPercent`, else level 2 (high) when some task stalled for at least
// `highSomeStallPercent`, else level 1 (normal). A kernel without pressure-stall information
// reports level 1.
//
// Both files are kept open from construction and read again from their start at every reading: a
// reading is the kernel's figures of that moment.
//
// Failures map to the sampler's stages: an unreadable pressure file is `pressureQuery` (status -1,
// errno, bytes read), one that does not hold the "some avg10=" figure `pressureSize` (bytes read);
// a failing sysconf(_SC_PAGESIZE) is `pageSizeQuery` (status -1, errno); an unreadable
// /proc/meminfo is `statisticsQuery` (status -1, errno, no entries). The C library's status of
// these calls is always -1, so their errno is recorded with it.

#include "PLOVENCore/Foundation/KernelTextFile.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemoryProbe.hpp"

#include <filesystem>

namespace ploven {

class LocalHostMemorySystemProbe final : public LocalHostMemoryProbe {
public:
    static constexpr double highSomeStallPercent = 10.0;
    static constexpr double criticalFullStallPercent = 40.0;

    // The paths may point elsewhere so that tests can read prepared files.
    explicit LocalHostMemorySystemProbe(std::filesystem::path meminfoPath = "/proc/meminfo",
                                        std::filesystem::path pressurePath = "/proc/pressure/memory");

    double uptimeSeconds() const override;
    std::uint64_t physicalMemoryBytes() const override;
    Answer<std::int32_t> pressureLevel() const override;
    Answer<std::uint64_t> pageSize() const override;
    Answer<PageStatistics> pageStatistics(std::uint64_t pageSize) const override;

private:
    KernelTextFile meminfo_;
    KernelTextFile pressure_;
};

}  // namespace ploven
