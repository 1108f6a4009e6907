#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"

#include "Libraries/Tensor/Allocator.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ploven {

namespace {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream stream(path);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad()) return std::nullopt;
    return text.str();
}

// The value of a "Name:   1234 kB" line, in bytes.
std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kilobytes = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
        if (error != std::errc() || rest == line.data()) return std::nullopt;
        if (std::string_view(rest, line.data() + line.size() - rest) != " kB") return std::nullopt;
        if (kilobytes > UINT64_MAX / 1024) return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerFile(const std::filesystem::path& path) {
    const auto text = readWholeFile(path);
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto [rest, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || rest == text->data()) return std::nullopt;
    return value;
}

// A thermal zone at or past a trip point where the kernel throttles (passive) or shuts down (hot,
// critical) counts as serious; no zones, or zones that cannot be read, count as nominal.
bool sysfsThermalPressure() {
    std::error_code error;
    const std::filesystem::path root = "/sys/class/thermal";
    for (const auto& zone : std::filesystem::directory_iterator(root, error)) {
        if (!zone.path().filename().string().starts_with("thermal_zone")) continue;
        const auto temperature = integerFile(zone.path() / "temp");
        if (!temperature) continue;
        for (int trip = 0; trip < 64; ++trip) {
            const std::string prefix = "trip_point_" + std::to_string(trip);
            const auto type = readWholeFile(zone.path() / (prefix + "_type"));
            if (!type) break;
            const bool throttling = type->starts_with("passive") || type->starts_with("hot") ||
                                    type->starts_with("critical");
            const auto limit = integerFile(zone.path() / (prefix + "_temp"));
            if (throttling && limit && *limit > 0 && *temperature >= *limit) return true;
        }
    }
    return false;
}

PLOVENFlashHostEnvironment makeSystemEnvironment() {
    auto sampler = std::make_shared<const LocalHostMemorySampler>();
    PLOVENFlashHostEnvironment environment;
    environment.sampleHost = [sampler] { return sampler->captureWithDiagnostics(); };
    environment.uptime = [sampler] { return sampler->uptimeSeconds(); };
    environment.thermalPressure = sysfsThermalPressure;
    environment.swapUsedBytes = []() -> std::optional<std::uint64_t> {
        const auto text = readWholeFile("/proc/meminfo");
        return text ? PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo(*text) : std::nullopt;
    };
    environment.physicalFootprintBytes = []() -> std::optional<std::uint64_t> {
        const auto text = readWholeFile("/proc/self/status");
        return text ? PLOVENFlashHostEnvironment::footprintBytesFromProcessStatus(*text) : std::nullopt;
    };
    environment.workerMemoryLimit = [] { return static_cast<std::uint64_t>(tensor::getMemoryLimit()); };
    environment.workerActiveMemory = [] { return static_cast<std::uint64_t>(tensor::getActiveMemory()); };
    environment.clearCache = [] { tensor::clearCache(); };
    environment.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    environment.now = [] { return Date::now(); };
    return environment;
}

}  // namespace

const PLOVENFlashHostEnvironment& PLOVENFlashHostEnvironment::system() {
    static const PLOVENFlashHostEnvironment environment = makeSystemEnvironment();
    return environment;
}

void PLOVENFlashHostEnvironment::checkCancellation() const { PLOVENFlashJSONGrammar::checkCancellation(cancellation); }

std::optional<std::uint64_t> PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo(std::string_view meminfo) {
    const auto total = kilobyteField(meminfo, "SwapTotal");
    const auto free = kilobyteField(meminfo, "SwapFree");
    if (!total || !free || *free > *total) return std::nullopt;
    return *total - *free;
}

// What the process itself holds in memory: anonymous and shared resident pages plus what was
// swapped out; clean file pages (mapped weights) are left out, as the kernel can drop them.
std::optional<std::uint64_t> PLOVENFlashHostEnvironment::footprintBytesFromProcessStatus(std::string_view processStatus) {
    const auto anonymous = kilobyteField(processStatus, "RssAnon");
    const auto shared = kilobyteField(processStatus, "RssShmem");
    const auto swapped = kilobyteField(processStatus, "VmSwap");
    if (!anonymous || !shared || !swapped) return std::nullopt;
    if (*anonymous > UINT64_MAX - *shared || *anonymous + *shared > UINT64_MAX - *swapped) return std::nullopt;
    return *anonymous + *shared + *swapped;
}

}  // namespace ploven
