#pragma once

// The machine's memory as the settings show it: physical memory and the kernel's estimate of what it
// could hand out now without swapping (MemAvailable).

#include <cstdint>
#include <string_view>

namespace ploven {

struct SystemMemorySnapshot {
    std::uint64_t physicalBytes = 0;
    // Never more than `physicalBytes`.
    std::uint64_t availableBytes = 0;

    // Physical memory from sysconf, MemAvailable from /proc/meminfo; an unreadable figure gives 0.
    static SystemMemorySnapshot current();
    // `meminfo` is /proc/meminfo's text.
    static SystemMemorySnapshot from(std::uint64_t physicalBytes, std::string_view meminfo);

    friend bool operator==(const SystemMemorySnapshot&, const SystemMemorySnapshot&) = default;
};

}  // namespace ploven
