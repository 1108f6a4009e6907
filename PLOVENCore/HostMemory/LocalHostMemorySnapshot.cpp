/*
 * Derives the available-memory figures of a host reading from its page counts and gives the result
 * its JSON form and hash. The accounting first rejects inconsistent input, then adds in pages and
 * converts to bytes with overflow checks, and yields no snapshot if a step fails. JSON and hashing
 * share one field table; decoding goes through that table and does not repeat the accounting.
 */
#include "PLOVENCore/HostMemory/LocalHostMemorySnapshot.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"

#include <algorithm>
#include <bit>

namespace ploven {

std::optional<LocalHostMemorySnapshot> LocalHostMemorySnapshot::fromPageCounts(double capturedAtUptime,
                                                                               std::uint64_t physicalMemoryBytes,
                                                                               std::uint64_t pageSize,
                                                                               const LocalHostMemoryPageCounts& pages,
                                                                               LocalMemoryPressure pressure) {
    // Zero has no set bit, so this also refuses a page size of 0. The last test keeps
    // `internalPages - purgeable` below from wrapping around.
    if (!std::has_single_bit(pageSize) || physicalMemoryBytes == 0 || pages.internalPages < pages.purgeable) {
        return std::nullopt;
    }
    const auto reclaimablePages = checkedAdd(pages.free, pages.inactive);
    auto unavailablePages = checkedAdd(pages.internalPages - pages.purgeable, pages.wired);
    if (unavailablePages) unavailablePages = checkedAdd(*unavailablePages, pages.compressor);
    if (!reclaimablePages || !unavailablePages) return std::nullopt;

    const auto reclaimableBytes = checkedMultiply(*reclaimablePages, pageSize);
    const auto unavailableBytes = checkedMultiply(*unavailablePages, pageSize);
    if (!reclaimableBytes || !unavailableBytes) return std::nullopt;
    // Needed before the subtraction below, which would wrap if the unavailable bytes exceeded
    // physical memory.
    if (physicalMemoryBytes < *reclaimableBytes || physicalMemoryBytes < *unavailableBytes) return std::nullopt;

    // With 1000 physical pages, free 100, inactive 200, internal 500, purgeable 50, wired 150 and
    // compressor 50, 650 pages are unavailable and 350 remain with the cache. The available figure
    // is min(350, 300) = 300 pages, so it cannot exceed the cache-inclusive one.
    const std::uint64_t cacheInclusive = physicalMemoryBytes - *unavailableBytes;
    return LocalHostMemorySnapshot{
        .capturedAtUptime = capturedAtUptime,
        .physicalMemoryBytes = physicalMemoryBytes,
        .availableMemoryBytes = std::min(cacheInclusive, *reclaimableBytes),
        .pressure = pressure,
        .cacheInclusiveAvailableMemoryBytes = cacheInclusive,
    };
}

constexpr auto localHostMemorySnapshotFields = jsonFields(
    jsonField("capturedAtUptime", &LocalHostMemorySnapshot::capturedAtUptime),
    jsonField("physicalMemoryBytes", &LocalHostMemorySnapshot::physicalMemoryBytes),
    jsonField("availableMemoryBytes", &LocalHostMemorySnapshot::availableMemoryBytes),
    jsonField("pressure", &LocalHostMemorySnapshot::pressure),
    jsonField("cacheInclusiveAvailableMemoryBytes", &LocalHostMemorySnapshot::cacheInclusiveAvailableMemoryBytes));

Json LocalHostMemorySnapshot::toJSON(JSONForm form) const {
    return localHostMemorySnapshotFields.encode(*this, form);
}

LocalHostMemorySnapshot LocalHostMemorySnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return localHostMemorySnapshotFields.decode(json, context);
}

void LocalHostMemorySnapshot::hash(Hasher& hasher) const { localHostMemorySnapshotFields.hash(*this, hasher); }

}  // namespace ploven
