#pragma once

// The machine's memory as the settings show it: physical memory and roughly what is available now
// (free, inactive and speculative pages).

#include <cstdint>

namespace ploven {

class LocalHostMemoryProbe;

struct SystemMemorySnapshot {
    std::uint64_t physicalBytes = 0;
    std::uint64_t availableBytes = 0;

    // Reads the host. The available figure is the physical one when the pages would exceed it, and 0
    // when the page size or the page statistics cannot be read.
    static SystemMemorySnapshot current();
    static SystemMemorySnapshot from(const LocalHostMemoryProbe& probe);

    friend bool operator==(const SystemMemorySnapshot&, const SystemMemorySnapshot&) = default;
};

}  // namespace ploven
