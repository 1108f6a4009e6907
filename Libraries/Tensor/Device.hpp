#pragma once

// Devices, and what the framework knows of the machine's memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tensor {

enum class DeviceType : std::uint8_t { cpu, gpu };

struct Device {
    DeviceType type = DeviceType::cpu;
    int index = 0;

    static Device cpu() { return {DeviceType::cpu, 0}; }
    friend bool operator==(const Device&, const Device&) = default;
};

// There is no accelerator here: the default device is the CPU.
Device defaultDevice();

struct DeviceInfo {
    std::string architecture;
    std::uint64_t memorySize = 0;
    // What the process may use: the smaller of physical memory and its control group's memory limit.
    std::uint64_t maxRecommendedWorkingSetSize = 0;
};

// Read once per process.
const DeviceInfo& deviceInfo();

// A control group's memory limit file ("memory.max" or "memory.limit_in_bytes"): "max" and unreadable text
// mean no limit.
std::optional<std::uint64_t> parseCgroupMemoryLimit(std::string_view text);

} // namespace tensor
