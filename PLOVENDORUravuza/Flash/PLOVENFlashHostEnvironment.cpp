/*
 * Supplies the memory guards with readings of the real machine, taken from kernel text files, the
 * host sampler and the tensor allocator. Each function in the system environment captures what it
 * needs by shared pointer, so copies of the environment share the same readers. Text parsing is
 * kept apart from file reading, which lets the swap and footprint sums be checked on plain
 * strings. A value that is missing or malformed becomes an absent result, not zero.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"

#include "Libraries/Tensor/Allocator.hpp"
#include "PLOVENCore/Foundation/KernelTextFile.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ploven {

namespace {

// The whole text, or nothing when it cannot be read.
std::optional<std::string> wholeText(const KernelTextFile& file) {
    KernelTextFile::Reading reading = file.read();
    if (reading.errorNumber != 0) return std::nullopt;
    return std::move(reading.text);
}

// The value of a "Name:   1234 kB" line, in bytes.
std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view name) {
    // Scans line by line. For the last line without a newline, end is the text size and the next
    // position lies past it, which ends the loop.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The colon must follow the name directly, so a longer field name that starts the same way
        // does not match.
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        // Blanks are stripped by hand because from_chars does not skip leading whitespace.
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kilobytes = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
        if (error != std::errc() || rest == line.data()) return std::nullopt;
        // The unit must be exactly " kB" with nothing after it; any other ending makes the field
        // absent instead of wrongly scaled.
        if (std::string_view(rest, line.data() + line.size() - rest) != " kB") return std::nullopt;
        // Checked before multiplying, so the result cannot wrap. A line with 2048 kB gives
        // 2097152.
        if (kilobytes > UINT64_MAX / 1024) return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

// Reads the leading integer and ignores what follows, so "45000\n" gives 45000. Absent text passes
// through as absent.
std::optional<std::int64_t> integerText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto [rest, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || rest == text->data()) return std::nullopt;
    return value;
}

// A thermal zone at or past a trip point where the kernel throttles (passive) or shuts down (hot,
// critical) counts as serious; no zones, or zones that cannot be read, count as nominal. The zones and
// their trip types are fixed by the firmware, so they are found once; temperatures and trip temperatures
// are read at every call.
class ThermalZones {
public:
    ThermalZones() {
        std::error_code error;
        // With the error code, a directory that cannot be opened gives an empty loop, which leaves
        // no zones and so no pressure.
        for (const auto& entry : std::filesystem::directory_iterator("/sys/class/thermal", error)) {
            if (!entry.path().filename().string().starts_with("thermal_zone")) continue;
            Zone zone{KernelTextFile(entry.path() / "temp"), {}};
            // A zone whose temperature cannot be read now is dropped for good, as the search is
            // not repeated.
            if (!wholeText(zone.temperature)) continue;
            // Trip points are numbered from zero, so the first unreadable type ends the search; 64
            // bounds it in any case.
            for (int trip = 0; trip < 64; ++trip) {
                const std::string prefix = "trip_point_" + std::to_string(trip);
                const auto type = wholeText(KernelTextFile(entry.path() / (prefix + "_type")));
                if (!type) break;
                if (type->starts_with("passive") || type->starts_with("hot") || type->starts_with("critical")) {
                    zone.throttlingLimits.emplace_back(entry.path() / (prefix + "_temp"));
                }
            }
            // Zones without a throttling, hot or critical trip point could not report pressure and
            // are not kept.
            if (!zone.throttlingLimits.empty()) zones_.push_back(std::move(zone));
        }
    }

    bool pressure() const {
        for (const Zone& zone : zones_) {
            const auto temperature = integerText(wholeText(zone.temperature));
            // A failed reading skips this zone for this call only; it is tried again at the next.
            if (!temperature) continue;
            for (const KernelTextFile& file : zone.throttlingLimits) {
                const auto limit = integerText(wholeText(file));
                // Reaching the limit is enough: 95000 against a limit of 95000 reports pressure.
                // Trip temperatures of zero or below are ignored, since nearly any reading would
                // pass them.
                if (limit && *limit > 0 && *temperature >= *limit) return true;
            }
        }
        return false;
    }

private:
    struct Zone {
        KernelTextFile temperature;
        std::vector<KernelTextFile> throttlingLimits;
    };
    std::vector<Zone> zones_;
};

PLOVENFlashHostEnvironment makeSystemEnvironment() {
    // One sampler serves both functions, so snapshots and uptime come from the same object.
    auto sampler = std::make_shared<const LocalHostMemorySampler>();
    PLOVENFlashHostEnvironment environment;
    environment.sampleHost = [sampler] { return sampler->captureWithDiagnostics(); };
    environment.uptime = [sampler] { return sampler->uptimeSeconds(); };
    auto zones = std::make_shared<const ThermalZones>();
    environment.thermalPressure = [zones] { return zones->pressure(); };
    auto meminfo = std::make_shared<const KernelTextFile>("/proc/meminfo");
    environment.swapUsedBytes = [meminfo]() -> std::optional<std::uint64_t> {
        const auto text = wholeText(*meminfo);
        return text ? PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo(*text) : std::nullopt;
    };
    // Opened by this process, so it stays this process's own status.
    auto status = std::make_shared<const KernelTextFile>("/proc/self/status");
    // Reads the file afresh at every call, and an unreadable file gives an absent footprint.
    environment.physicalFootprintBytes = [status]() -> std::optional<std::uint64_t> {
        const auto text = wholeText(*status);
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
    // Built once, at the first call, and shared from then on. Its cancellation token is empty, so
    // a caller that wants cancellation sets one on its own copy.
    static const PLOVENFlashHostEnvironment environment = makeSystemEnvironment();
    return environment;
}

void PLOVENFlashHostEnvironment::checkCancellation() const { PLOVENFlashJSONGrammar::checkCancellation(cancellation); }

std::optional<std::uint64_t> PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo(std::string_view meminfo) {
    const auto total = kilobyteField(meminfo, "SwapTotal");
    const auto free = kilobyteField(meminfo, "SwapFree");
    // Free above total would wrap the unsigned subtraction to a huge number, so it counts as
    // unreadable. A total of 2048 kB with 1536 kB free gives 524288 bytes.
    if (!total || !free || *free > *total) return std::nullopt;
    return *total - *free;
}

// What the process itself holds in memory: anonymous and shared resident pages plus what was
// swapped out; clean file pages (mapped weights) are left out, as the kernel can drop them.
std::optional<std::uint64_t> PLOVENFlashHostEnvironment::footprintBytesFromProcessStatus(std::string_view processStatus) {
    const auto anonymous = kilobyteField(processStatus, "RssAnon");
    const auto shared = kilobyteField(processStatus, "RssShmem");
    const auto swapped = kilobyteField(processStatus, "VmSwap");
    // All three fields are required, because a partial sum would understate the footprint.
    if (!anonymous || !shared || !swapped) return std::nullopt;
    // The first test proves that anonymous plus shared fits, which the second test relies on when
    // it adds them. For 300, 20 and 80 kB the result is 409600 bytes.
    if (*anonymous > UINT64_MAX - *shared || *anonymous + *shared > UINT64_MAX - *swapped) return std::nullopt;
    return *anonymous + *shared + *swapped;
}

}  // namespace ploven
