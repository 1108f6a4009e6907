/*
 * Turns a probe's physical memory, page size and page statistics into two byte counts, returning
 * early with the available figure still 0 when a later reading fails.
 */
#include "PLOVENFaldimere/Settings/SystemMemorySnapshot.hpp"

#include "PLOVENCore/MemoryAdmission/LocalHostMemorySystemProbe.hpp"

#include <variant>

namespace ploven {

SystemMemorySnapshot SystemMemorySnapshot::current() { return from(LocalHostMemorySystemProbe()); }

SystemMemorySnapshot SystemMemorySnapshot::from(const LocalHostMemoryProbe& probe) {
    SystemMemorySnapshot snapshot;
    snapshot.physicalBytes = probe.physicalMemoryBytes();
    const auto pageSize = probe.pageSize();
    const auto* size = std::get_if<std::uint64_t>(&pageSize);
    if (!size || *size == 0) return snapshot;
    const auto statistics = probe.pageStatistics(*size);
    const auto* read = std::get_if<LocalHostMemoryProbe::PageStatistics>(&statistics);
    if (!read || !read->pages) return snapshot;
    std::uint64_t pages = 0;
    std::uint64_t bytes = 0;
    // The || chain stops at the first overflow. With 16384-byte pages, 1000 free, 500 inactive and
    // 100 speculative pages make 1600 pages, or 26214400 bytes.
    const bool overflows = __builtin_add_overflow(read->pages->free, read->pages->inactive, &pages) ||
                           __builtin_add_overflow(pages, read->pages->speculative, &pages) ||
                           __builtin_mul_overflow(pages, *size, &bytes);
    snapshot.availableBytes = overflows || bytes >= snapshot.physicalBytes ? snapshot.physicalBytes : bytes;
    return snapshot;
}

}  // namespace ploven
