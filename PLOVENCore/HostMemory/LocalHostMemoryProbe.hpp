#pragma once

#include "PLOVENCore/HostMemory/LocalHostMemorySamplingFailure.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySnapshot.hpp"

#include <cstdint>
#include <optional>
#include <variant>

namespace ploven {

// The operating-system side of a host-memory reading. Each query answers its raw value or the
// failure of that query; the sampler judges the values and applies the page accounting.
// Implementations must be callable from several threads at once.
class LocalHostMemoryProbe {
public:
    template <class T>
    using Answer = std::variant<T, LocalHostMemorySamplingFailure>;

    // The page statistics of one query. `returnedCount` is the length of the record the query
    // returned, in the units the sampler's required and capacity counts use; `pages` is absent when
    // the record lacks a figure the accounting needs.
    struct PageStatistics {
        std::uint32_t returnedCount = 0;
        std::optional<LocalHostMemoryPageCounts> pages{};
    };

    virtual ~LocalHostMemoryProbe() = default;

    // Seconds since boot, on the clock callers compare snapshot ages with.
    virtual double uptimeSeconds() const = 0;
    // 0 when it cannot be read.
    virtual std::uint64_t physicalMemoryBytes() const = 0;
    // The kernel's pressure level: 1 normal, 2 high, 4 critical.
    virtual Answer<std::int32_t> pressureLevel() const = 0;
    virtual Answer<std::uint64_t> pageSize() const = 0;
    virtual Answer<PageStatistics> pageStatistics(std::uint64_t pageSize) const = 0;
};

}  // namespace ploven
