#pragma once

#include "PLOVENCore/HostMemory/LocalHostMemoryProbe.hpp"

namespace ploven {

// A probe that answers fixed values, for tests of code that samples host memory. Set the answers
// before the probe is shared with a sampler; it does not guard them against concurrent changes.
// The defaults are a healthy 16 GiB machine with 16 KiB pages.
class LocalHostMemoryFakeProbe final : public LocalHostMemoryProbe {
public:
    double uptimeAnswer = 1000;
    std::uint64_t physicalMemoryAnswer = 17179869184;
    Answer<std::int32_t> pressureAnswer = 1;
    Answer<std::uint64_t> pageSizeAnswer = std::uint64_t{16384};
    Answer<PageStatistics> statisticsAnswer = PageStatistics{
        .returnedCount = 38,
        .pages = LocalHostMemoryPageCounts{
            .free = 100000, .inactive = 50000, .internalPages = 300000, .purgeable = 10000, .wired = 200000,
            .compressor = 40000}};

    double uptimeSeconds() const override { return uptimeAnswer; }
    std::uint64_t physicalMemoryBytes() const override { return physicalMemoryAnswer; }
    Answer<std::int32_t> pressureLevel() const override { return pressureAnswer; }
    Answer<std::uint64_t> pageSize() const override { return pageSizeAnswer; }
    Answer<PageStatistics> pageStatistics(std::uint64_t) const override { return statisticsAnswer; }
};

}  // namespace ploven
