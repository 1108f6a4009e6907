#include "PLOVENFaldimere/Workspace/SystemMemorySnapshot.hpp"

#include "PLOVENCore/Foundation/KernelTextFile.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySystemProbe.hpp"

#include <algorithm>
#include <charconv>

namespace ploven {

SystemMemorySnapshot SystemMemorySnapshot::current() {
    static KernelTextFile meminfo("/proc/meminfo");
    const auto reading = meminfo.read();
    return from(LocalHostMemorySystemProbe().physicalMemoryBytes(), reading.errorNumber == 0 ? reading.text : "");
}

SystemMemorySnapshot SystemMemorySnapshot::from(std::uint64_t physicalBytes, std::string_view meminfo) {
    SystemMemorySnapshot snapshot{physicalBytes, 0};
    constexpr std::string_view key = "MemAvailable:";
    std::size_t start = 0;
    while (start < meminfo.size()) {
        const std::size_t end = std::min(meminfo.find('\n', start), meminfo.size());
        std::string_view line = meminfo.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        std::uint64_t kibibytes = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kibibytes);
        if (error != std::errc() || std::string_view(rest, line.data() + line.size() - rest) != " kB") return snapshot;
        std::uint64_t bytes = 0;
        // Past the 64-bit range, or past the machine, the machine's memory is the bound.
        if (__builtin_mul_overflow(kibibytes, std::uint64_t{1024}, &bytes) || bytes > physicalBytes) bytes = physicalBytes;
        snapshot.availableBytes = bytes;
        return snapshot;
    }
    return snapshot;
}

}  // namespace ploven
