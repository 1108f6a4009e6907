#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/HostMemory/LocalMemoryPressure.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// The page counts of one host reading, in pages of the host's page size.
struct LocalHostMemoryPageCounts {
    std::uint64_t free = 0;
    std::uint64_t inactive = 0;
    // Carried with the reading; the accounting does not count it as claimable.
    std::uint64_t speculative = 0;
    std::uint64_t internalPages = 0;
    std::uint64_t purgeable = 0;
    std::uint64_t wired = 0;
    std::uint64_t compressor = 0;

    friend bool operator==(const LocalHostMemoryPageCounts&, const LocalHostMemoryPageCounts&) = default;
};

// One reading of host memory. Decoding does not check the figures; the host-memory admission
// does. A sampler reading always carries the cache-inclusive figure, and then
// available <= cache-inclusive <= physical.
struct LocalHostMemorySnapshot {
    // Seconds of system uptime when the reading began.
    double capturedAtUptime = 0;
    std::uint64_t physicalMemoryBytes = 0;
    // What can be claimed without reclaiming file cache.
    std::uint64_t availableMemoryBytes = 0;
    LocalMemoryPressure pressure = LocalMemoryPressure::normal;
    // What can be claimed when reclaimable file cache is given up.
    std::optional<std::uint64_t> cacheInclusiveAvailableMemoryBytes{};

    // The page accounting of a reading; no value when a count is inconsistent or a figure
    // overflows 64 bits.
    static std::optional<LocalHostMemorySnapshot> fromPageCounts(double capturedAtUptime,
                                                                 std::uint64_t physicalMemoryBytes,
                                                                 std::uint64_t pageSize,
                                                                 const LocalHostMemoryPageCounts& pages,
                                                                 LocalMemoryPressure pressure);

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalHostMemorySnapshot fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalHostMemorySnapshot&, const LocalHostMemorySnapshot&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalHostMemorySnapshot> : ploven::RecordHash<ploven::LocalHostMemorySnapshot> {};
