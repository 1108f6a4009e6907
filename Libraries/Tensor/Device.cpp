/*
 * Finds the machine's architecture and how much memory the process may use. deviceInfo() gathers
 * both on its first call and keeps the result: it asks the system for physical memory, then lowers
 * the working-set figure to a control group limit if one can be read. That limit comes from the
 * first candidate file that opens, parsed by parseCgroupMemoryLimit().
 */
#include "Libraries/Tensor/Device.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace tensor {
namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The unified hierarchy names the process's group in /proc/self/cgroup as "0::/path".
std::optional<std::uint64_t> cgroupMemoryLimit() {
    std::vector<std::string> candidates;
    if (const auto membership = readSmallFile("/proc/self/cgroup")) {
        std::istringstream lines(*membership);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("0::", 0) == 0) {
                std::string path = line.substr(3);
                // A path with ".." leads outside the visible hierarchy, so only the fixed
                // candidates below are tried for it.
                if (path.find("..") == std::string::npos) {
                    candidates.push_back("/sys/fs/cgroup" + path + "/memory.max");
                }
            }
        }
    }
    candidates.push_back("/sys/fs/cgroup/memory.max");
    candidates.push_back("/sys/fs/cgroup/memory/memory.limit_in_bytes");
    for (const std::string& path : candidates) {
        if (const auto text = readSmallFile(path)) {
            // The first file that opens decides: if it says "max", the result is nullopt and later
            // candidates are not read.
            return parseCgroupMemoryLimit(*text);
        }
    }
    return std::nullopt;
}

} // namespace

Device defaultDevice() { return Device::cpu(); }

std::optional<std::uint64_t> parseCgroupMemoryLimit(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number: "1073741824\n" gives 1 GiB, while "max", "12x", empty
    // text and a value past uint64 give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

const DeviceInfo& deviceInfo() {
    static const DeviceInfo info = [] {
        DeviceInfo result;
        utsname name{};
        result.architecture = uname(&name) == 0 ? std::string(name.machine) : std::string("cpu");
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // sysconf returns -1 when it has no value, which leaves the size at 0. The factors are
        // widened first because their product can exceed a 32-bit long.
        result.memorySize = pages > 0 && pageSize > 0
                                ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                : 0;
        result.maxRecommendedWorkingSetSize = result.memorySize;
        if (const auto limit = cgroupMemoryLimit()) {
            // A version 1 control group without a limit reports a huge number, which the minimum
            // brings back to physical memory.
            result.maxRecommendedWorkingSetSize = std::min(result.memorySize, *limit);
        }
        return result;
    }();
    return info;
}

} // namespace tensor
