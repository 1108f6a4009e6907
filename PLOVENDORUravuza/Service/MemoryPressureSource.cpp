/*
 * Polls a Linux pressure-stall file on its own thread and reports changes of level to a handler.
 * locatePressureFile() picks the file, resume() starts run(), and run() reads the text and has
 * eventFromReading() grade it by its ten-second averages. The destructor sets stopping_ under the
 * mutex, wakes the wait and joins, so no handler call outlives the object.
 */
#include "PLOVENDORUravuza/Service/MemoryPressureSource.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace ploven {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> readText(const fs::path& path) {
    std::ifstream stream(path);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The avg10 figure of the line that starts with `prefix` ("some" or "full").
std::optional<double> average10(std::string_view reading, std::string_view prefix) {
    std::size_t start = 0;
    while (start < reading.size()) {
        std::size_t end = reading.find('\n', start);
        if (end == std::string_view::npos) end = reading.size();
        const std::string_view line = reading.substr(start, end - start);
        start = end + 1;
        // The space after the prefix must match too, so a longer word that merely begins with it
        // is passed over.
        if (!line.starts_with(prefix) || line.size() == prefix.size() || line[prefix.size()] != ' ') continue;
        constexpr std::string_view key = "avg10=";
        const std::size_t at = line.find(key);
        if (at == std::string_view::npos) return std::nullopt;
        // In "some avg10=12.34 avg60=5.00" parsing starts at the 1 and stops at the space, giving
        // 12.34.
        const char* first = line.data() + at + key.size();
        double value = 0;
        const auto [next, error] = std::from_chars(first, line.data() + line.size(), value);
        if (error != std::errc() || next == first) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

PSIMemoryPressureSource::PSIMemoryPressureSource(std::optional<fs::path> pressureFile)
    : pressureFile_(std::move(pressureFile)) {}

PSIMemoryPressureSource::~PSIMemoryPressureSource() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::optional<fs::path> PSIMemoryPressureSource::locatePressureFile() {
    // A unified-hierarchy member line reads "0::/path/of/the/cgroup".
    if (const auto membership = readText("/proc/self/cgroup")) {
        const std::size_t at = membership->find("0::");
        if (at != std::string::npos) {
            std::string relative = membership->substr(at + 3);
            relative = relative.substr(0, relative.find('\n'));
            // relative_path() drops the leading slash, since joining an absolute path would
            // discard /sys/fs/cgroup: "/a/b" becomes /sys/fs/cgroup/a/b/memory.pressure.
            const fs::path candidate = fs::path("/sys/fs/cgroup") / fs::path(relative).relative_path() / "memory.pressure";
            if (readText(candidate)) return candidate;
        }
    }
    if (readText("/proc/pressure/memory")) return fs::path("/proc/pressure/memory");
    return std::nullopt;
}

std::optional<MemoryPressureEvent> PSIMemoryPressureSource::eventFromReading(std::string_view reading) {
    const auto some = average10(reading, "some");
    if (!some) return std::nullopt;
    const auto full = average10(reading, "full");
    // The graver level is tested first and both limits are inclusive: some 12 with full 6 is
    // critical, some 12 with full 1 is warning. A missing full line only rules out critical.
    if (full && *full >= criticalFullAverage10) return MemoryPressureEvent::critical;
    if (*some >= warningSomeAverage10) return MemoryPressureEvent::warning;
    return MemoryPressureEvent::normal;
}

void PSIMemoryPressureSource::resume(Handler handler) {
    if (!pressureFile_) return;
    // Assigning over a thread that is still joinable would terminate the process, hence one call
    // per object.
    thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
}

void PSIMemoryPressureSource::run(Handler handler) {
    MemoryPressureEvent current = MemoryPressureEvent::normal;
    std::unique_lock lock(mutex_);
    while (!stopRequested_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
        lock.unlock();
        const auto reading = readText(*pressureFile_);
        const auto event = reading ? eventFromReading(*reading) : std::nullopt;
        // A reading that fails or does not parse keeps the current level. Starting from normal,
        // the readings normal, warning, warning, critical, normal deliver warning, critical,
        // normal.
        if (event && *event != current) {
            current = *event;
            handler(current);
        }
        lock.lock();
    }
}

}  // namespace ploven
